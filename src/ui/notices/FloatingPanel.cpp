#include "ui/notices/FloatingPanel.h"

#include "core/notices/NoticePlacement.h"
#include "ui/notices/NoticeStyle.h"
#include "ui/notices/X11WindowPlace.h"

#include <QApplication>
#include <QGraphicsDropShadowEffect>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLoggingCategory>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>
#include <QWindow>

#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace kelvara::ui {

namespace {

// The card: a rounded rectangle of the panel material.
class PanelCard : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), FloatingPanel::cornerRadius, FloatingPanel::cornerRadius);
        painter.fillPath(path, NoticeStyle::materialBackground());
    }
};

std::function<FloatingPanel::Obstacles()>& obstacleSource()
{
    static std::function<FloatingPanel::Obstacles()> source;
    return source;
}

// Qt gives every pointer event of the application to its open popup (the tray popover). On X11
// the popup holds the pointer, so a press on a panel came to the popover's own window, which took
// it for a press outside it, closed and swallowed it; on Wayland the compositor sends the event to
// the panel's own surface, but Qt handed it to whatever of the popover it reckoned lay at that place
// on screen, a place no Wayland client knows. While a popup is open, a press on the panel goes to
// the panel's own widgets, as do the drags and the release that follow it; a press anywhere else
// is the popup's, which closes on it.
class OwnPointerEvents : public QObject {
public:
    // byPlace: the events come to whichever window holds the pointer, and a press is the panel's
    // where it lands on the card as shown on screen (X11); otherwise the filter watches the panel's
    // own window, and every event there is the panel's (Wayland).
    OwnPointerEvents(FloatingPanel* panel, bool byPlace) : QObject(panel), panel_(panel), byPlace_(byPlace) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        const QEvent::Type type = event->type();
        if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonDblClick && type != QEvent::MouseButtonRelease
            && type != QEvent::MouseMove)
            return QObject::eventFilter(watched, event);
        // The event as it reaches a window, not the copies Qt then hands to that window's widgets.
        if (!watched->isWindowType())
            return false;
        auto* mouse = static_cast<QMouseEvent*>(event);
        const bool press = type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick;
        const QWidget* popup = QApplication::activePopupWidget();
        // A press the panel had no release of must not take a later one.
        if (!popup || popup == panel_ || press)
            pressed_ = nullptr;
        if (!popup || popup == panel_)
            return false;
        if (byPlace_ && (press ? !landsOnCard(mouse->globalPosition().toPoint()) : !pressed_))
            return false;
        const QPointF at = byPlace_ ? panel_->mapFromGlobal(mouse->globalPosition()) : mouse->position();
        // A press's release and drags go where the press went, as Qt does it.
        QWidget* target = pressed_ ? pressed_.data() : panel_->childAt(at.toPoint());
        if (!target)
            target = panel_;
        if (press)
            pressed_ = target;
        QMouseEvent local(type, target->mapFrom(panel_, at), at, mouse->globalPosition(), mouse->button(),
                          mouse->buttons(), mouse->modifiers(), mouse->source(), mouse->pointingDevice());
        local.setTimestamp(mouse->timestamp());
        if (type == QEvent::MouseButtonRelease && mouse->buttons() == Qt::NoButton)
            pressed_ = nullptr;
        QCoreApplication::sendEvent(target, &local);
        return true;
    }

private:
    // Only where the panel is the topmost window there: one over it keeps the press.
    bool landsOnCard(const QPoint& global) const
    {
        return panel_->isVisible() && panel_->cardGeometry().contains(global)
            && QGuiApplication::topLevelAt(global) == panel_->windowHandle();
    }

    FloatingPanel* panel_;
    bool byPlace_;
    QPointer<QWidget> pressed_;
};

xcb_atom_t internAtom(xcb_connection_t* connection, const char* name)
{
    const auto cookie = xcb_intern_atom(connection, 0, uint16_t(std::strlen(name)), name);
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
        xcb_intern_atom_reply(connection, cookie, nullptr), &std::free);
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

} // namespace

FloatingPanel::FloatingPanel(int minPanelWidth, int minContentWidth, QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus),
      minPanelWidth_(minPanelWidth)
{
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TranslucentBackground);
    setFocusPolicy(Qt::NoFocus);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(shadowMargins());
    outer->setSpacing(0);
    outer->setSizeConstraint(QLayout::SetNoConstraint);

    card_ = new PanelCard(this);
    card_->setMinimumWidth(minContentWidth);
    auto* shadow = new QGraphicsDropShadowEffect(card_);
    shadow->setColor(QColor(0, 0, 0, 51));
    shadow->setBlurRadius(12);
    shadow->setOffset(0, 4);
    card_->setGraphicsEffect(shadow);
    outer->addWidget(card_);

    row_ = new QHBoxLayout(card_);
    row_->setContentsMargins(18, 14, 18, 14);
    row_->setSpacing(14);
}

QSize FloatingPanel::fittingCardSize(int maxWidth) const
{
    QLayout* layout = card_->layout();
    const QSize hint = layout->sizeHint();
    int width = std::max({hint.width(), card_->minimumWidth(), minPanelWidth_});
    // A text too long for the screen wraps rather than pushing the buttons off screen.
    if (maxWidth > 0)
        width = std::max(std::min(width, maxWidth), std::max(card_->minimumWidth(), minPanelWidth_));
    const int height = layout->hasHeightForWidth() ? layout->totalHeightForWidth(width) : hint.height();
    return QSize(width, std::max(height, layout->totalMinimumSize().height()));
}

void FloatingPanel::foldButtonsUnder(QBoxLayout* texts, QLayout* buttons, int maxWidth)
{
    if (row_->indexOf(buttons) < 0 || card_->layout()->sizeHint().width() <= maxWidth)
        return;
    row_->removeItem(buttons);
    buttons->setParent(nullptr);
    texts->insertSpacing(texts->count() - 1, 10);
    texts->insertLayout(texts->count() - 1, buttons);
}

void FloatingPanel::refit()
{
    // The cards that came after it move out of its new way.
    if (isVisible())
        placeShownPanels();
}

void FloatingPanel::present()
{
    // A Wayland compositor focuses every new top-level window; a tooltip-type window with a parent
    // becomes a popup of it instead, which never takes the keyboard focus.
    if (QGuiApplication::platformName().startsWith(QLatin1String("wayland")) && !isVisible()) {
        if (QWindow* parent = QGuiApplication::focusWindow()) {
            setWindowFlags(Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus);
            winId();
            windowHandle()->setTransientParent(parent);
        }
    }
    if (!isVisible()) {
        static quint64 shownSoFar = 0;
        shownOrder_ = ++shownSoFar;
    }
    place();
    markForAllDesktops();
    const bool wayland = QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
    if (!pointerEvents_) {
        pointerEvents_ = new OwnPointerEvents(this, !wayland);
        if (!wayland)
            qApp->installEventFilter(pointerEvents_);
    }
    if (wayland) {
        winId();
        windowHandle()->installEventFilter(pointerEvents_);
    }
    // The press routing, the accessibility extents and the later cards' room go by where Qt
    // believes the card is.
    if (!wayland && !placeWatch_) {
        winId();
        placeWatch_ = new X11WindowPlace(windowHandle());
    }
    show();
}

void FloatingPanel::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    logPlacesSoon();
}

void FloatingPanel::moveEvent(QMoveEvent* event)
{
    QWidget::moveEvent(event);
    // A window manager may have put it elsewhere than asked, or Qt learnt only now where it is.
    if (isVisible())
        logPlacesSoon();
}

void FloatingPanel::logPlacesSoon()
{
    if (!layoutCategory_ || !layoutCategory_().isDebugEnabled() || placesLogQueued_)
        return;
    placesLogQueued_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            placesLogQueued_ = false;
            logPlaces();
        },
        Qt::QueuedConnection);
}

void FloatingPanel::logPlaces() const
{
    // Where the panel itself is, by Qt's reckoning: a compositor that places it elsewhere (a
    // Wayland popup) keeps the buttons at the same offsets from its corner.
    qCDebug(layoutCategory_).noquote() << QStringLiteral("panel at %1,%2 %3x%4").arg(x()).arg(y()).arg(width()).arg(height());
    for (const QPushButton* button : card_->findChildren<QPushButton*>()) {
        if (!button->isVisible())
            continue;
        const QRect r(button->mapToGlobal(QPoint(0, 0)), button->size());
        // The label as shown: "&&" is how a button writes one "&".
        const QString name =
            button->text().isEmpty() ? button->toolTip() : QString(button->text()).replace(QStringLiteral("&&"), QStringLiteral("&"));
        qCDebug(layoutCategory_).noquote()
            << QStringLiteral("control \"%1\" at %2,%3 %4x%5").arg(name).arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
    }
}

void FloatingPanel::place()
{
    const QMargins margins = shadowMargins();
    // A Wayland popup is placed relative to its parent, and no client learns where its windows are
    // on screen: the screen's corner would land as far off as the parent is from the origin.
    if (const QWindow* parent = popupParent()) {
        const QRect window = parent->geometry();
        fitWidth(NoticePlacement::widthInWindow(window.size()));
        const QSize cardSize = fittingCardSize(NoticePlacement::widthInWindow(window.size()));
        setFixedSize(cardSize.grownBy(margins));
        std::vector<QRect> earlierCards;
        for (const FloatingPanel* panel : shownBefore())
            if (panel->popupParent() == parent)
                earlierCards.push_back(panel->cardGeometry().translated(-window.topLeft()));
        move(window.topLeft() + NoticePlacement::cardOriginInWindow(window.size(), cardSize, earlierCards, margins)
             - QPoint(margins.left(), margins.top()));
        return;
    }
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) {
        // Without a screen the card stays at the origin of the screen coordinate space.
        setFixedSize(fittingCardSize(0).grownBy(margins));
        move(-margins.left(), -margins.top());
        return;
    }
    const QRect available = screen->availableGeometry();
    const Obstacles obstacles = obstacleSource() ? obstacleSource()() : Obstacles{};
    NoticePlacement::Obstacles clearOf{obstacles.trayIcon, obstacles.popover, {}, margins};
    for (const FloatingPanel* panel : shownBefore())
        if (!panel->popupParent())
            clearOf.earlierCards.push_back(panel->cardGeometry());
    const int screenWidth = available.width() - 2 * NoticePlacement::rightInset;
    const QRect card = NoticePlacement::cardPlace(
        available,
        [this, screenWidth](int maxWidth) {
            // Narrower than the screen (beside the popover on a small one): the content may fold.
            if (maxWidth < screenWidth)
                fitWidth(maxWidth);
            return fittingCardSize(maxWidth);
        },
        clearOf);
    setFixedSize(card.size().grownBy(margins));
    move(card.topLeft() - QPoint(margins.left(), margins.top()));
}

std::vector<FloatingPanel*> FloatingPanel::shownBefore() const
{
    std::vector<FloatingPanel*> panels;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        auto* panel = qobject_cast<FloatingPanel*>(window);
        if (panel && panel != this && panel->isVisible() && panel->shownOrder_ < shownOrder_)
            panels.push_back(panel);
    }
    return panels;
}

const QWindow* FloatingPanel::popupParent() const
{
    if (!windowHandle() || (windowFlags() & Qt::WindowType_Mask) != Qt::ToolTip)
        return nullptr;
    return windowHandle()->transientParent();
}

void FloatingPanel::placeShownPanels()
{
    // In the order they came, so each keeps clear of the new places of those before it.
    std::vector<FloatingPanel*> panels;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (auto* panel = qobject_cast<FloatingPanel*>(window); panel && panel->isVisible())
            panels.push_back(panel);
    }
    std::sort(panels.begin(), panels.end(), [](const FloatingPanel* a, const FloatingPanel* b) { return a->shownOrder_ < b->shownOrder_; });
    for (FloatingPanel* panel : panels)
        panel->place();
}

void FloatingPanel::setObstacleSource(std::function<Obstacles()> source) { obstacleSource() = std::move(source); }

QRect FloatingPanel::cardGeometry() const
{
    return QRect(mapToGlobal(card_->geometry().topLeft()), card_->size());
}

void FloatingPanel::markForAllDesktops()
{
    // Only X11 has a portable way: _NET_WM_DESKTOP = all and the sticky state, set before mapping.
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->connection())
        return;
    xcb_connection_t* connection = x11->connection();
    const auto window = xcb_window_t(winId());
    const uint32_t allDesktops = 0xFFFFFFFF;
    const xcb_atom_t desktop = internAtom(connection, "_NET_WM_DESKTOP");
    const xcb_atom_t state = internAtom(connection, "_NET_WM_STATE");
    const xcb_atom_t sticky = internAtom(connection, "_NET_WM_STATE_STICKY");
    if (desktop != XCB_ATOM_NONE)
        xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, desktop, XCB_ATOM_CARDINAL, 32, 1, &allDesktops);
    if (state != XCB_ATOM_NONE && sticky != XCB_ATOM_NONE)
        xcb_change_property(connection, XCB_PROP_MODE_APPEND, window, state, XCB_ATOM_ATOM, 32, 1, &sticky);
    xcb_flush(connection);
}

} // namespace kelvara::ui
