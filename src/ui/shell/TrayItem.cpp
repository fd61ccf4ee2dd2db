#include "ui/shell/TrayItem.h"

#include "ui/notices/SymbolIcons.h"
#include "ui/shell/ShellStyle.h"

#include <QAction>
#include <QCursor>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QMenu>

Q_LOGGING_CATEGORY(lcTray, "com.kelvara.MenuBarItem")

namespace kelvara::ui {

TrayItem::TrayItem(MenuBarIconModel& model, std::function<void(const QRect&)> openPopover, std::function<void()> quit,
                   QObject* parent)
    : QObject(parent), model_(model), openPopover_(std::move(openPopover)), quit_(std::move(quit))
{
    tray_.setToolTip(QStringLiteral("Kelvara"));
    tray_.setIcon(render(model_.icon()));
    connect(&model_, &MenuBarIconModel::iconChanged, this, [this] { tray_.setIcon(render(model_.icon())); });
    connect(&tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        const bool alt = QGuiApplication::queryKeyboardModifiers() & Qt::AltModifier;
        if (reason == QSystemTrayIcon::Context || (reason == QSystemTrayIcon::Trigger && alt)) {
            showUtilityMenu();
        } else if (reason == QSystemTrayIcon::Trigger) {
            if (openPopover_)
                openPopover_(tray_.geometry());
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
        // A template image: one neutral tone that reads on light and dark panels alike.
        color = QColor(150, 150, 155);
        break;
    }
    const int size = icon.isAsset ? 16 : 14; // 18 and 16 pixel boxes
    QIcon result;
    for (qreal dpr : {1.0, 2.0})
        result.addPixmap(SymbolIcons::pixmap(icon.name, color, size, dpr));
    return result;
}

QMenu* TrayItem::makeUtilityMenu(std::function<void()> quit)
{
    auto* menu = new QMenu(QStringLiteral("Kelvara"));
    const auto disabled = [menu](const QString& title) { menu->addAction(title)->setEnabled(false); };
    disabled(QStringLiteral("Reset Layout"));
    disabled(QStringLiteral("Redo Setup…"));
    disabled(QStringLiteral("Check for Updates…"));
    disabled(QStringLiteral("Report an Issue…"));
    menu->addSeparator();
    disabled(QStringLiteral("Uninstall Kelvara…"));
    menu->addSeparator();
    QAction* quitAction = menu->addAction(QStringLiteral("Quit Kelvara"));
    quitAction->setShortcut(QKeySequence(QStringLiteral("Ctrl+Q")));
    QObject::connect(quitAction, &QAction::triggered, menu, [quit] {
        if (quit)
            quit();
    });
    return menu;
}

void TrayItem::show()
{
    tray_.show();
    qCInfo(lcTray) << "Tray icon shown";
}

QRect TrayItem::geometry() const { return tray_.geometry(); }

void TrayItem::showUtilityMenu()
{
    menu_.reset(makeUtilityMenu(quit_));
    menu_->popup(QCursor::pos());
}

} // namespace kelvara::ui
