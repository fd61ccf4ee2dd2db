/*
 * Shows the program's tray icon, redraws it each time MenuBarIconModel changes, and passes each
 * tray activation through routeTrayClick to open either the popover or a utility menu. render
 * draws an icon at two pixel ratios with a dark rim. makeUtilityMenu builds the command menu,
 * whose commands run queued once the menu has closed. showUtilityMenu keeps the open menu in menu_
 * and logs where its items lie on the next turn of the event loop. hostAvailable and
 * TrayHostRegistrations ask the StatusNotifierWatcher on the session bus whether a tray host is
 * there, and report when one registers.
 */
#include "ui/shell/TrayItem.h"

#include "core/shell/TrayClickRouting.h"
#include "ui/notices/SymbolIcons.h"
#include "ui/shell/ShellStyle.h"

#include <QAction>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QCursor>
#include <QApplication>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QMenu>
#include <QPainter>
#include <QTimer>

Q_LOGGING_CATEGORY(lcTray, "com.kelvara.MenuBarItem")
// Where the menu's commands land on screen: a layout category, off unless switched on and never
// part of a report.
Q_LOGGING_CATEGORY(lcTrayLayout, "com.kelvara.MenuBarItem.layout", QtInfoMsg)

namespace kelvara::ui {

namespace {

const QString watcherPath = QStringLiteral("/StatusNotifierWatcher");

// Reasons outside the switch fall through to unknown, the same as Unknown itself.
TrayClick clickOf(QSystemTrayIcon::ActivationReason reason)
{
    switch (reason) {
    case QSystemTrayIcon::Trigger: return TrayClick::primary;
    case QSystemTrayIcon::Context: return TrayClick::context;
    case QSystemTrayIcon::DoubleClick: return TrayClick::doubleClick;
    case QSystemTrayIcon::MiddleClick: return TrayClick::middle;
    case QSystemTrayIcon::Unknown: return TrayClick::unknown;
    }
    return TrayClick::unknown;
}

} // namespace

TrayItem::TrayItem(MenuBarIconModel& model, std::function<void(const QRect&)> openPopover, UtilityMenuCommands commands,
                   QObject* parent)
    : QObject(parent), model_(model), openPopover_(std::move(openPopover)), commands_(std::move(commands))
{
    // The icon is drawn once here and again on each iconChanged. model_ is a reference, so the
    // model must outlive this item.
    tray_.setToolTip(QStringLiteral("Kelvara"));
    tray_.setIcon(render(model_.icon()));
    connect(&model_, &MenuBarIconModel::iconChanged, this, [this] { tray_.setIcon(render(model_.icon())); });
    connect(&tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // activated carries only the reason, so Alt is read from the keyboard at the moment the
        // signal arrives.
        const bool alt = QGuiApplication::queryKeyboardModifiers() & Qt::AltModifier;
        switch (routeTrayClick(clickOf(reason), alt)) {
        case TrayClickAction::showUtilityMenu: showUtilityMenu(); break;
        case TrayClickAction::openPopover:
            // The tray's rectangle is passed so the popover can be placed against the icon; with
            // no callback set, the click does nothing.
            if (openPopover_)
                openPopover_(tray_.geometry());
            break;
        case TrayClickAction::none: break;
        }
    });
}

TrayItem::~TrayItem() = default;

QIcon TrayItem::render(const MenuBarIcon& icon)
{
    QColor color;
    switch (icon.tint) {
    case MenuBarIcon::Tint::blue: color = ShellStyle::color(ShellColor::blue); break;
    case MenuBarIcon::Tint::red: color = ShellStyle::color(ShellColor::red); break;
    case MenuBarIcon::Tint::none:
        // The tray protocol does not tell us the panel's colour, so the neutral glyph is light with
        // a dark rim below: the rim reads on a light panel, the glyph on a dark one.
        color = QColor(245, 245, 247);
        break;
    }
    // Assets are drawn at 16 and symbols at 14, and each gains 2 px for the rim.
    const int size = icon.isAsset ? 16 : 14; // 18 and 16 pixel boxes with the rim
    const QColor rim(20, 20, 24, 215);
    QIcon result;
    // One pixmap at ratio 1 and one at ratio 2 go into the icon, so the tray can pick the one that
    // matches its screen.
    for (qreal dpr : {1.0, 2.0}) {
        const QPixmap glyph = SymbolIcons::pixmap(icon.name, color, size, dpr);
        const QPixmap shadow = SymbolIcons::pixmap(icon.name, rim, size, dpr);
        // glyph.size() is in device pixels, so adding 2·dpr makes the canvas two logical pixels
        // larger, one on each side. A 28 × 28 glyph at ratio 2 gives a 32 × 32 canvas, which is 16
        // × 16 logical.
        QPixmap canvas(glyph.size() + QSize(2, 2) * dpr);
        canvas.setDevicePixelRatio(dpr);
        canvas.fill(Qt::transparent);
        QPainter painter(&canvas);
        // The rim is drawn at the eight offsets around (1,1), which makes a one-pixel outline. The
        // centre is skipped because the glyph covers it.
        for (int dx = 0; dx <= 2; ++dx)
            for (int dy = 0; dy <= 2; ++dy)
                if (dx != 1 || dy != 1)
                    painter.drawPixmap(QPointF(dx, dy), shadow);
        painter.drawPixmap(QPointF(1, 1), glyph);
        // Painting ends before the canvas goes into the icon, so the icon gets the finished image.
        painter.end();
        result.addPixmap(canvas);
    }
    return result;
}

QMenu* TrayItem::makeUtilityMenu(const UtilityMenuCommands& commands)
{
    // The menu has no parent; whoever calls this owns it, and showUtilityMenu keeps it in menu_.
    auto* menu = new QMenu(QStringLiteral("Kelvara"));
    const auto add = [menu](const QString& title, const std::function<void()>& command) {
        QAction* action = menu->addAction(title);
        // An action with an empty command is disabled and never fires, so the slot never calls an
        // empty function.
        action->setEnabled(bool(command));
        // Queued, so a modal question or the quit comes after the menu has gone.
        QObject::connect(action, &QAction::triggered, qApp, [command] {
            // Two steps: the trigger only queues the command, and the command runs on a later turn
            // of the event loop, after the menu has gone.
            QMetaObject::invokeMethod(qApp, [command] { command(); }, Qt::QueuedConnection);
        });
        return action;
    };
    add(QStringLiteral("Reset Layout"), commands.resetLayout);
    add(QStringLiteral("Redo Setup…"), commands.redoSetup);
    add(QStringLiteral("Check for Updates…"), commands.checkForUpdates);
    add(QStringLiteral("Report an Issue…"), commands.reportIssue);
    menu->addSeparator();
    add(QStringLiteral("Uninstall Kelvara…"), commands.uninstall);
    menu->addSeparator();
    // add returns the action, so the quit entry can take its Ctrl+Q shortcut.
    add(QStringLiteral("Quit Kelvara"), commands.quit)->setShortcut(QKeySequence(QStringLiteral("Ctrl+Q")));
    return menu;
}

bool TrayItem::hostAvailable()
{
    // On X11 Qt checks for a tray afresh each time, so it is asked directly.
    if (QGuiApplication::platformName() == QLatin1String("xcb"))
        return QSystemTrayIcon::isSystemTrayAvailable();
    QDBusMessage get = QDBusMessage::createMethodCall(watcherService, watcherPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    // The arguments are the interface, then the property name, both as Properties.Get expects
    // them.
    get << watcherService << QStringLiteral("IsStatusNotifierHostRegistered");
    // No watcher on the bus is an answer too: nothing is started for the question.
    get.setAutoStartService(false);
    // The call blocks the calling thread for up to 5 s.
    const QDBusMessage reply = QDBusConnection::sessionBus().call(get, QDBus::Block, 5000);
    // An error, a timeout or an empty reply all count as no host. Qt is asked only after the
    // watcher says yes.
    const bool hostRegistered = reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()
                                && reply.arguments().first().value<QDBusVariant>().variant().toBool();
    return hostRegistered && QSystemTrayIcon::isSystemTrayAvailable();
}

TrayHostRegistrations::TrayHostRegistrations(QObject* parent) : QObject(parent)
{
    // The slot is named by string, so onHostRegistered must stay declared as a slot.
    QDBusConnection::sessionBus().connect(TrayItem::watcherService, watcherPath, TrayItem::watcherService,
                                          QStringLiteral("StatusNotifierHostRegistered"), this, SLOT(onHostRegistered()));
}

void TrayHostRegistrations::onHostRegistered()
{
    qCInfo(lcTray) << "The tray's watcher has a host registered";
    emit hostRegistered();
}

void TrayItem::show()
{
    // "Tray icon shown" is the line the end-to-end tests wait for before they look for the icon.
    tray_.show();
    qCInfo(lcTray) << "Tray icon shown";
}

QRect TrayItem::geometry() const { return tray_.geometry(); }

void TrayItem::showUtilityMenu()
{
    // Resetting destroys any earlier menu before the new one is made, so at most one utility menu
    // exists. The menu pops up at the mouse pointer, not at the tray's rectangle.
    menu_.reset(makeUtilityMenu(commands_));
    menu_->popup(QCursor::pos());
    qCInfo(lcTray) << "Utility menu shown";
    // A zero-delay timer runs after popup() has returned, once the menu has its place. The check
    // on menu_ guards against it having been reset by then.
    QTimer::singleShot(0, this, [this] {
        if (menu_)
            logMenuItems(*menu_, lcTrayLayout());
    });
}

void TrayItem::logMenuItems(const QMenu& menu, const QLoggingCategory& category)
{
    // Nothing is logged for a hidden menu, or when debug is off for the category. lcTrayLayout
    // starts at info level, so it logs only when logging rules turn its debug on.
    if (!menu.isVisible() || !category.isDebugEnabled())
        return;
    for (QAction* action : menu.actions()) {
        if (action->isSeparator())
            continue;
        const QRect r = menu.actionGeometry(action);
        // actionGeometry is in the menu's own coordinates and is mapped to the screen. A line
        // reads like: menu item "Quit Kelvara" at 812,440 180x24.
        const QPoint at = menu.mapToGlobal(r.topLeft());
        qCDebug(category).noquote() << QStringLiteral("menu item \"%1\" at %2,%3 %4x%5")
                                          .arg(action->text()).arg(at.x()).arg(at.y()).arg(r.width()).arg(r.height());
    }
}

} // namespace kelvara::ui
