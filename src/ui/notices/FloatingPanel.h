#pragma once

#include <QMargins>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QBoxLayout;
class QHBoxLayout;
class QLayout;
class QLoggingCategory;
class QWindow;

namespace kelvara::ui {

// The window both notice panels share: frameless, above other windows, never taking focus, a
// rounded translucent card with a soft shadow, placed in the top-right corner of the primary
// screen's available area, clear of the tray icon, the open popover and the cards shown before it
// (NoticePlacement); on Wayland, a popup in the top-right corner of the focused Kelvara window,
// below the cards shown before it there.
// Subclasses fill row() and call present().
class FloatingPanel : public QWidget {
    Q_OBJECT
public:
    // minPanelWidth is the least width of the card whatever its content asks for.
    FloatingPanel(int minPanelWidth, int minContentWidth, QWidget* parent = nullptr);

    // Sizes the card to fit its content, places it and shows it without activating. Main thread.
    void present();

    // What a notice keeps clear of, asked at each present(): the tray icon and the open popover.
    struct Obstacles {
        std::optional<QRect> trayIcon;
        std::optional<QRect> popover;
    };
    static void setObstacleSource(std::function<Obstacles()> source);
    // Places the notices on screen again, as after the popover opened over them. Main thread.
    static void placeShownPanels();

    // The card's rectangle in screen coordinates (the window is larger by the shadow margins).
    QRect cardGeometry() const;
    QWidget* card() const { return card_; }

    // Room around the card for its shadow (radius 12, 4 down).
    static QMargins shadowMargins() { return QMargins(12, 8, 12, 16); }
    static constexpr int cornerRadius = 14;

protected:
    // The horizontal row inside the card: padding 18 × 14, spacing 14, centred vertically.
    QHBoxLayout* row() const { return row_; }
    // Called before the card is measured when it may be at most maxWidth wide (over a window
    // narrower than the card's one row): a panel may fold its row to fit.
    virtual void fitWidth(int maxWidth) { Q_UNUSED(maxWidth); }
    // For fitWidth: where the row is wider than maxWidth, moves buttons out of it to the foot of
    // texts, a column of the row, so the texts get the width. Once done, does nothing.
    void foldButtonsUnder(QBoxLayout* texts, QLayout* buttons, int maxWidth);
    // Sizes and places the card again after its content changed, when it is on screen.
    void refit();
    // For scripted runs that click the panel's buttons as a user would: each time the panel shows
    // or moves, where it and each of its buttons landed on screen, at debug level in this category.
    using LayoutCategory = const QLoggingCategory& (*)();
    void logPlacesIn(LayoutCategory category) { layoutCategory_ = category; }
    void showEvent(QShowEvent* event) override;
    void moveEvent(QMoveEvent* event) override;

private:
    QSize fittingCardSize(int maxWidth) const;
    void place();
    // The panels on screen that came before this one.
    std::vector<FloatingPanel*> shownBefore() const;
    // The window this panel is a popup of (Wayland), else null.
    const QWindow* popupParent() const;
    void markForAllDesktops();

    void logPlacesSoon();
    void logPlaces() const;

    // When it last came on screen: a panel keeps clear of the cards of panels shown before it.
    quint64 shownOrder_ = 0;
    int minPanelWidth_;
    LayoutCategory layoutCategory_ = nullptr;
    QObject* pointerEvents_ = nullptr;
    // Goes with the native window it watches.
    QPointer<QObject> placeWatch_;
    bool placesLogQueued_ = false;
    QWidget* card_;
    QHBoxLayout* row_;
};

} // namespace kelvara::ui
