#include "ui/shell/PopoverWindow.h"

#include "core/shell/AppState.h"
#include "core/shell/ListenTabModel.h"
#include "core/shell/PopoverModel.h"
#include "core/shell/PopoverPlacement.h"
#include "core/shell/TrayClickRouting.h"
#include "ui/notices/SymbolIcons.h"
#include "ui/shell/LevelMeterWidget.h"
#include "ui/shell/ListenTabView.h"
#include "ui/shell/MarkdownLabel.h"
#include "ui/shell/ShellStyle.h"
#include "ui/shell/SmallViews.h"

#include <QAbstractButton>
#include <QAction>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QCoreApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLoggingCategory>
#include <QMenu>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include <tuple>

Q_LOGGING_CATEGORY(lcPopover, "com.kelvara.MenuBarContentView")
// Where controls land on screen, for scripted runs that click them; off unless switched on
// (QT_LOGGING_RULES="com.kelvara.MenuBarContentView.layout.debug=true", or "*.layout.debug=true" for
// every view's), since every layout pass writes a screenful.
Q_LOGGING_CATEGORY(lcPopoverLayout, "com.kelvara.MenuBarContentView.layout", QtInfoMsg)

namespace kelvara::ui {

using namespace ShellStyle;

namespace {

// One of the three tab buttons: an optional live meter and the title.
class TabButton : public QWidget {
public:
    TabButton(const PopoverModel::TabStyle& style, std::function<void()> onClick, QWidget* parent)
        : QWidget(parent), onClick_(std::move(onClick))
    {
        setAttribute(Qt::WA_StyledBackground);
        setObjectName(QStringLiteral("tabButton"));
        setStyleSheet(QStringLiteral("QWidget#tabButton { background-color: %1; }")
                          .arg(style.selected ? rgba(color(ShellColor::brandTeal, 0.15)) : QStringLiteral("transparent")));
        setCursor(Qt::PointingHandCursor);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(0, 8, 0, 8);
        row->setSpacing(4);
        row->addStretch();
        if (style.showsMeter)
            row->addWidget(LevelMeterWidget::microphone(4, 12, color(ShellColor::red), this));
        row->addWidget(label(style.title, TextStyle::callout, style.color, style.semibold ? QFont::DemiBold : QFont::Normal, this));
        row->addStretch();
        setAccessibleName(style.title);
        static const bool accessible = [] {
            QAccessible::installFactory(&TabButton::accessibleFor);
            return true;
        }();
        Q_UNUSED(accessible);
    }

    void click()
    {
        if (onClick_)
            onClick_();
    }

    // A tab as screen readers and other assistive tools see it: a page tab they can press.
    static QAccessibleInterface* accessibleFor(const QString&, QObject* object)
    {
        class Tab : public QAccessibleWidget {
        public:
            explicit Tab(QWidget* widget) : QAccessibleWidget(widget, QAccessible::PageTab) {}
            QStringList actionNames() const override { return {pressAction()}; }
            void doAction(const QString& name) override
            {
                if (name == pressAction())
                    static_cast<TabButton*>(widget())->click();
            }
        };
        auto* tab = object && object->isWidgetType() ? dynamic_cast<TabButton*>(object) : nullptr;
        return tab ? new Tab(tab) : nullptr;
    }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        if (rect().contains(event->position().toPoint()))
            click();
    }

private:
    std::function<void()> onClick_;
};

// A holder to build the chrome's part anew in, not shown yet: the parts added to it count in its
// size from the start, where in a shown holder each one would lay the page out again as it shows.
QWidget* newHolder(QWidget* old)
{
    auto* holder = new QWidget(old->parentWidget());
    holder->setSizePolicy(old->sizePolicy());
    return holder;
}

// The rebuilt holders take the old ones' places in one layout pass, so nothing below them (Start
// Listening) moves for a moment as the chrome changes. The old ones go later, as one of their
// widgets may be running the click that got here.
struct Rebuilt {
    QWidget*& holder;
    QWidget* replacement;
    bool visible = true;
};
void swapIn(QLayout* column, std::initializer_list<Rebuilt> parts)
{
    column->setEnabled(false);
    for (const Rebuilt& part : parts) {
        delete column->replaceWidget(part.holder, part.replacement);
        part.holder->hide();
        part.holder->deleteLater();
        part.replacement->setVisible(part.visible);
        part.holder = part.replacement;
    }
    column->setEnabled(true);
    column->activate();
}

// A banner: a full-width tinted row that starts with its symbol.
QHBoxLayout* bannerRow(QWidget* parent, QFrame** frame, ShellColor tint, double opacity, const QString& icon)
{
    *frame = tintedFrame(color(tint, opacity), 0, parent);
    auto* row = new QHBoxLayout(*frame);
    row->setContentsMargins(10, 6, 10, 6);
    row->setSpacing(6);
    row->addWidget(symbol(icon, tint, TextStyle::caption));
    return row;
}

// The banners' small caption-size buttons.
QPushButton* bannerButton(const QString& title, QObject* context, std::function<void()> action)
{
    QPushButton* b = button(title, ButtonKind::bordered, ShellColor::primary, TextStyle::caption);
    QObject::connect(b, &QPushButton::clicked, context, std::move(action));
    return b;
}

// Where each press and release in the popover went, for scripted runs (layout debug level): a
// click that changed nothing then shows whether it reached a control at all.
class PressLog : public QObject {
public:
    explicit PressLog(QWidget* window) : QObject(window), window_(window) { QCoreApplication::instance()->installEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        const bool press = event->type() == QEvent::MouseButtonPress;
        if (!press && event->type() != QEvent::MouseButtonRelease)
            return false;
        auto* widget = qobject_cast<QWidget*>(watched);
        if (!widget || widget->window() != window_)
            return false;
        const auto* mouse = static_cast<QMouseEvent*>(event);
        const QPoint at = mouse->globalPosition().toPoint();
        // A press a child leaves goes on to its parents: said once.
        const auto said = std::make_tuple(event->type(), mouse->timestamp(), at);
        if (said == lastSaid_)
            return false;
        lastSaid_ = said;
        const QWidget* control = widget;
        while (control && !qobject_cast<const QAbstractButton*>(control) && control->objectName() != QStringLiteral("tabButton"))
            control = control->parentWidget();
        const QString target = control ? QStringLiteral("\"%1\"").arg(controlName(control)) : QStringLiteral("no control");
        qCDebug(lcPopoverLayout, "pointer %s at %d,%d on %s", press ? "press" : "release", at.x(), at.y(), qUtf8Printable(target));
        return false;
    }

private:
    QWidget* window_;
    std::tuple<QEvent::Type, quint64, QPoint> lastSaid_{QEvent::None, 0, {}};
};

} // namespace

PopoverWindow::PopoverWindow(Mode mode, PopoverModel& model, ListenTabModel& listen, AppState& state, RecordsTabContext records,
                             SettingsTabContext settings, std::function<void()> onShown, QWidget* parent)
    : QWidget(parent, mode == Mode::popup ? Qt::Popup | Qt::FramelessWindowHint : Qt::Window), mode_(mode), model_(model),
      state_(state), records_(std::move(records)), settings_(std::move(settings)), onShown_(std::move(onShown))
{
    setWindowTitle(QStringLiteral("Kelvara"));
    setFixedSize(width, height);
    if (lcPopoverLayout().isDebugEnabled())
        new PressLog(this);
    setAttribute(Qt::WA_StyledBackground);
    setObjectName(QStringLiteral("popover"));
    applyPopoverLook(this);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    header_ = new QWidget(this);
    banners_ = new QWidget(this);
    tabBar_ = new QWidget(this);
    column->addWidget(header_);
    column->addWidget(banners_);
    column->addWidget(divider(this));
    column->addWidget(tabBar_);
    column->addWidget(divider(this));

    scroll_ = new QScrollArea(this);
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setMinimumHeight(340);
    scroll_->setMaximumHeight(480);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    content_ = new QWidget;
    content_->setObjectName(QStringLiteral("content"));
    content_->setStyleSheet(QStringLiteral("QWidget#content { background: transparent; }"));
    contentLayout_ = new QVBoxLayout(content_);
    contentLayout_->setContentsMargins(14, 14, 14, 14);
    listen_ = new ListenTabView(listen, state_, content_);
    contentLayout_->addWidget(listen_);
    scroll_->setWidget(content_);
    column->addWidget(scroll_, 1);
    column->addStretch(); // the room the scroll area may not take stays below it
    for (QWidget* fixed : {header_, tabBar_})
        fixed->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // A wrapped banner text needs the height its lines take at the popover's width, which can be
    // more than its size hint; the scroll area below gives way.
    banners_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);

    // The button moves with its own row and with the scroll area when banners come and go.
    listen_->recordButton()->installEventFilter(this);
    scroll_->installEventFilter(this);
    content_->installEventFilter(this);
    connect(scroll_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { logControls(); });
    connect(&model_, &PopoverModel::changed, this, &PopoverWindow::rebuildChrome);
    connect(&state_, &AppState::selectedTabChanged, this, [this](int tab) { showTab(tab); });
    rebuildChrome();
    showTab(state_.selectedTab());
}

PopoverWindow::~PopoverWindow() = default;

void PopoverWindow::rebuildChrome()
{
    // Header.
    QWidget* header = newHolder(header_);
    header->setAttribute(Qt::WA_StyledBackground);
    header->setObjectName(QStringLiteral("header"));
    header->setStyleSheet(QStringLiteral("QWidget#header { background-color: %1; }").arg(rgba(cardBackground())));
    auto* head = new QHBoxLayout(header);
    head->setContentsMargins(12, 8, 12, 8);
    head->setSpacing(8);
    const auto mic = model_.micBadge();
    const auto audio = model_.audioBadge();
    head->addWidget(makeStatusBadge(mic.icon, mic.label, mic.ok));
    head->addWidget(makeStatusBadge(audio.icon, audio.label, audio.ok));
    head->addStretch();
    // With no activity its line stays, hidden: it is taller than the badges, and would otherwise
    // push everything below down as a recording starts.
    const auto activity = model_.activity();
    const PopoverModel::Activity shown = activity.value_or(PopoverModel::Activity{QStringLiteral("Recording"), QStringLiteral("record.circle.fill"), ShellColor::red});
    for (QWidget* part : {static_cast<QWidget*>(symbol(shown.icon, shown.color, TextStyle::callout)),
                          static_cast<QWidget*>(label(shown.text, TextStyle::callout, shown.color))}) {
        QSizePolicy policy = part->sizePolicy();
        policy.setRetainSizeWhenHidden(true);
        part->setSizePolicy(policy);
        head->addWidget(part);
        part->setVisible(activity.has_value());
    }
    // Without a tray there is no right-click: the utility menu hangs off the window's header.
    if (mode_ == Mode::window && hasMenuCommands_) {
        QPushButton* more = button(QString(), ButtonKind::plain, ShellColor::secondary, TextStyle::callout);
        QIcon dots;
        for (qreal dpr : {1.0, 2.0})
            dots.addPixmap(SymbolIcons::pixmap(QStringLiteral("ellipsis.circle"), color(ShellColor::secondary), 18, dpr));
        more->setIcon(dots);
        more->setIconSize(QSize(18, 18));
        more->setAccessibleName(QStringLiteral("More"));
        more->setToolTip(QStringLiteral("More"));
        connect(more, &QPushButton::clicked, this, [this] { showUtilityMenu(); });
        head->addWidget(more);
        menuButton_ = more;
    }

    // Banners.
    QWidget* banners = newHolder(banners_);
    auto* list = new QVBoxLayout(banners);
    list->setContentsMargins(0, 0, 0, 0);
    list->setSpacing(0);
    for (const auto banner : model_.banners()) {
        QFrame* frame = nullptr;
        switch (banner) {
        case PopoverModel::Banner::database: {
            auto* row = bannerRow(banners, &frame, ShellColor::red, 0.1, QStringLiteral("exclamationmark.triangle.fill"));
            auto* texts = new QVBoxLayout;
            texts->setSpacing(2);
            texts->addWidget(label(model_.databaseBannerTitle(), TextStyle::caption, ShellColor::primary, QFont::DemiBold));
            QLabel* detail = label(model_.databaseBannerDetail(), TextStyle::caption2, ShellColor::secondary);
            detail->setWordWrap(true);
            texts->addWidget(detail);
            row->addLayout(texts, 1);
            row->addSpacing(4);
            if (model_.databaseBannerOffersRetry())
                row->addWidget(bannerButton(QStringLiteral("Retry"), this, [this] { model_.retryDatabase(); }));
            break;
        }
        case PopoverModel::Banner::notification: {
            auto* row = bannerRow(banners, &frame, ShellColor::orange, 0.1, QStringLiteral("bell.slash.fill"));
            // Our own text, with its one word of Markdown emphasis.
            auto* message = new QLabel(frame);
            setMarkdownText(message, model_.notificationMessage());
            message->setFont(ShellStyle::font(TextStyle::caption));
            message->setWordWrap(true);
            row->addWidget(message, 1);
            row->addSpacing(4);
            row->addWidget(bannerButton(model_.notificationButtonTitle(), this, [this] { model_.fixNotifications(); }));
            QPushButton* close = button(QString(), ButtonKind::plain, ShellColor::secondary, TextStyle::caption);
            close->setIcon(QIcon(SymbolIcons::pixmap(QStringLiteral("xmark"), color(ShellColor::secondary), pixelSize(TextStyle::caption), devicePixelRatioF())));
            close->setToolTip(QStringLiteral("Dismiss"));
            close->setAccessibleName(QStringLiteral("Dismiss"));
            connect(close, &QPushButton::clicked, this, [this] { model_.dismissNotificationNudge(); });
            row->addWidget(close);
            break;
        }
        case PopoverModel::Banner::systemAudioRestart: {
            auto* row = bannerRow(banners, &frame, ShellColor::orange, 0.1, QStringLiteral("exclamationmark.shield.fill"));
            row->addWidget(label(QStringLiteral("System Audio needs a restart to activate."), TextStyle::caption), 1);
            row->addWidget(bannerButton(QStringLiteral("Restart"), this, [this] { model_.restart(); }));
            break;
        }
        case PopoverModel::Banner::modelDownloading: {
            auto* row = bannerRow(banners, &frame, ShellColor::brandTeal, 0.08, QStringLiteral("arrow.down.circle"));
            row->addWidget(label(QStringLiteral("Downloading the speech model…"), TextStyle::caption), 1);
            auto* bar = new QProgressBar(frame);
            bar->setTextVisible(false);
            bar->setFixedSize(60, 6);
            bar->setStyleSheet(QStringLiteral("QProgressBar { background: rgba(255,255,255,0.15); border: none; border-radius: 3px; }"
                                              " QProgressBar::chunk { background: %1; border-radius: 3px; }")
                                   .arg(rgba(color(ShellColor::brandTeal))));
            if (const auto percent = model_.downloadPercentText()) {
                row->addWidget(label(*percent, TextStyle::caption, ShellColor::secondary));
                bar->setRange(0, 1000);
                bar->setValue(int(*model_.downloadState().fraction() * 1000));
            } else {
                bar->setRange(0, 0); // indeterminate
                bar->setFixedWidth(24);
            }
            row->addWidget(bar);
            break;
        }
        case PopoverModel::Banner::modelFailed: {
            auto* row = bannerRow(banners, &frame, ShellColor::orange, 0.1, QStringLiteral("exclamationmark.triangle.fill"));
            QLabel* text = label(QStringLiteral("Speech model download didn't finish. Transcription needs it."), TextStyle::caption);
            text->setWordWrap(true);
            row->addWidget(text, 1);
            row->addWidget(bannerButton(QStringLiteral("Retry"), this, [this] { model_.retryModelDownload(); }));
            break;
        }
        }
        list->addWidget(frame);
    }

    // Tab row.
    QWidget* tabBar = newHolder(tabBar_);
    tabBar->setAttribute(Qt::WA_StyledBackground);
    tabBar->setObjectName(QStringLiteral("tabBar"));
    tabBar->setStyleSheet(QStringLiteral("QWidget#tabBar { background-color: %1; }").arg(rgba(cardBackground())));
    auto* tabs = new QHBoxLayout(tabBar);
    tabs->setContentsMargins(0, 0, 0, 0);
    tabs->setSpacing(0);
    for (int i = 0; i < 3; ++i)
        tabs->addWidget(new TabButton(model_.tab(i), [this, i] { state_.setSelectedTab(i); }, tabBar), 1);

    swapIn(layout(), {{header_, header}, {banners_, banners, !model_.banners().empty()}, {tabBar_, tabBar}});
}

void PopoverWindow::showTab(int index)
{
    // Records and Settings are built afresh at each selection; Listen keeps its state.
    const int tab = (index == AppState::recordsTab || index == AppState::settingsTab) ? index : AppState::listenTab;
    if (otherTab_) {
        otherTab_->deleteLater();
        otherTab_->hide();
        otherTab_ = nullptr;
    }
    if (tab == AppState::recordsTab)
        otherTab_ = makeRecordsTab(records_, content_);
    else if (tab == AppState::settingsTab)
        otherTab_ = makeSettingsTab(settings_, content_);
    listen_->setVisible(tab == AppState::listenTab);
    if (otherTab_)
        contentLayout_->addWidget(otherTab_);
    shownTab_ = tab;
    rebuildChrome();
    QTimer::singleShot(0, this, [this] { logControls(); });
}

void PopoverWindow::showNear(const QRect& anchor)
{
    lastAnchor_ = anchor;
    if (mode_ == Mode::popup) {
        const QPoint reference = anchor.isValid() ? anchor.center() : QCursor::pos();
        QScreen* screen = QGuiApplication::screenAt(reference);
        if (!screen)
            screen = QGuiApplication::primaryScreen();
        const QRect whole = screen ? screen->geometry() : QRect(0, 0, 1920, 1080);
        move(PopoverPlacement::origin(screen ? screen->availableGeometry() : whole, whole, QSize(width, height), anchor,
                                      QCursor::pos()));
    }
    show();
    raise();
    activateWindow();
}

void PopoverWindow::setMode(Mode mode)
{
    if (mode == mode_)
        return;
    hide();
    // That hide was no click outside a popup: the next click on the icon must open it.
    sinceHidden_.invalidate();
    mode_ = mode;
    setWindowFlags(mode == Mode::popup ? Qt::Popup | Qt::FramelessWindowHint : Qt::Window);
    rebuildChrome();
}

void PopoverWindow::setUtilityMenu(UtilityMenuCommands commands)
{
    menuCommands_ = std::move(commands);
    hasMenuCommands_ = true;
    rebuildChrome();
}

void PopoverWindow::showUtilityMenu()
{
    if (!hasMenuCommands_)
        return;
    menu_.reset(TrayItem::makeUtilityMenu(menuCommands_));
    const QPoint at = menuButton_ ? menuButton_->mapToGlobal(QPoint(0, menuButton_->height())) : QCursor::pos();
    menu_->popup(at);
    qCInfo(lcPopover) << "Utility menu shown";
    QTimer::singleShot(0, this, [this] { logMenuItems(); });
}

// Where the open menu's commands are, for scripted runs (debug level).
void PopoverWindow::logMenuItems() const
{
    if (menu_)
        TrayItem::logMenuItems(*menu_, lcPopoverLayout());
}

void PopoverWindow::holdOpenFor(QWidget* panel)
{
    if (mode_ != Mode::popup || !panel || !isVisible())
        return;
    const QRect anchor = lastAnchor_;
    connect(panel, &QObject::destroyed, this, [this, anchor] {
        // Queued: the panel's own answer (the export and its toast) has run by then.
        QTimer::singleShot(0, this, [this, anchor] {
            if (!isVisible()) {
                qCInfo(lcPopover) << "Popover reopened after its panel closed";
                showNear(anchor);
            }
        });
    });
}

void PopoverWindow::toggleNear(const QRect& anchor)
{
    // A click on the icon while the popup is open first closes it (a click outside a popup); that
    // same click must not open it again.
    if (isVisible())
        hide();
    else if (!(mode_ == Mode::popup && sinceHidden_.isValid() && sinceHidden_.elapsed() < 300))
        showNear(anchor);
}

void PopoverWindow::mousePressEvent(QMouseEvent* event)
{
    const QPoint at = event->globalPosition().toPoint();
    if (mode_ != Mode::popup || rect().contains(event->position().toPoint()) || !lastAnchor_.contains(at)) {
        QWidget::mousePressEvent(event);
        return;
    }
    // A press on the tray icon: it closes the popup here, as any press outside it, and is not
    // handed on to the icon (Qt does that only at times); what else it does is decided here.
    TrayClick click = TrayClick::unknown;
    switch (event->button()) {
    case Qt::LeftButton: click = TrayClick::primary; break;
    case Qt::RightButton: click = TrayClick::context; break;
    case Qt::MiddleButton: click = TrayClick::middle; break;
    default: break;
    }
    setAttribute(Qt::WA_NoMouseReplay);
    QWidget::mousePressEvent(event);
    setAttribute(Qt::WA_NoMouseReplay, false);
    if (routeTrayClickOverOpenPopover(click, event->modifiers() & Qt::AltModifier) == TrayClickAction::showUtilityMenu) {
        // Once the popup has let the pointer go.
        QTimer::singleShot(0, this, [this] { showUtilityMenu(); });
    }
}

QRect PopoverWindow::recordButtonScreenRect() const
{
    const QWidget* b = listen_->recordButton();
    return QRect(b->mapToGlobal(QPoint(0, 0)), b->size());
}

void PopoverWindow::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The page's layout runs while the popover is still showing itself, too early for Qt to tell the
    // scroll area: what arrived while it was hidden (an export's notice and toast behind its save
    // panel) would stay squeezed into the page's old height, past where scrolling reaches.
    QCoreApplication::postEvent(scroll_, new QEvent(QEvent::LayoutRequest));
    if (onShown_)
        onShown_();
    paintedSinceShow_ = false;
    model_.appear();
    qCInfo(lcPopover, "Popover shown at %d,%d", x(), y());
    logRecordButton();
}

bool PopoverWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == content_) {
        // The tab's content has been laid out again: its controls may have moved.
        if (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest)
            QTimer::singleShot(0, this, [this] { logControls(); });
    } else if (event->type() == QEvent::Move || event->type() == QEvent::Resize || event->type() == QEvent::Show) {
        logRecordButton();
    }
    return QWidget::eventFilter(watched, event);
}

void PopoverWindow::paintEvent(QPaintEvent* event)
{
    QWidget::paintEvent(event);
    if (!paintedSinceShow_) {
        paintedSinceShow_ = true;
        qCDebug(lcPopover, "popover painted");
    }
}

void PopoverWindow::moveEvent(QMoveEvent* event)
{
    QWidget::moveEvent(event);
    logRecordButton();
}

// Where the record button is on screen, for scripted runs (debug level).
void PopoverWindow::logRecordButton() const
{
    if (!isVisible() || !lcPopoverLayout().isDebugEnabled())
        return;
    const QRect r = recordButtonScreenRect();
    qCDebug(lcPopoverLayout, "record button at %d,%d %dx%d", r.x(), r.y(), r.width(), r.height());
    logControls();
}

void PopoverWindow::logControls() const
{
    if (!isVisible() || !lcPopoverLayout().isDebugEnabled())
        return;
    const QRect viewport(scroll_->viewport()->mapToGlobal(QPoint(0, 0)), scroll_->viewport()->size());
    QStringList lines;
    for (const QWidget* w : findChildren<QWidget*>()) {
        const auto* button = qobject_cast<const QAbstractButton*>(w);
        const bool tab = w->objectName() == QStringLiteral("tabButton");
        if ((!button && !tab) || !w->isVisible() || w->width() <= 0 || w->height() <= 0)
            continue;
        const QRect r(w->mapToGlobal(QPoint(0, 0)), w->size());
        const bool inContent = scroll_->isAncestorOf(w);
        if (inContent && !viewport.contains(r.center()))
            continue;
        lines << QStringLiteral("control \"%1\" at %2,%3 %4x%5").arg(controlName(w)).arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
    }
    if (lines == loggedControls_)
        return;
    loggedControls_ = lines;
    for (const QString& line : lines)
        qCDebug(lcPopoverLayout).noquote() << line;
}

void PopoverWindow::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    sinceHidden_.start();
    qCInfo(lcPopover) << "Popover hidden";
    model_.disappear();
}

} // namespace kelvara::ui
