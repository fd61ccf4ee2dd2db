#pragma once

#include "ui/shell/RecordsTab.h"
#include "ui/shell/SettingsTab.h"
#include "ui/shell/TrayItem.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>

class QMenu;
class QScrollArea;
class QVBoxLayout;

namespace kelvara {
class AppState;
class ListenTabModel;
class PopoverModel;
} // namespace kelvara

namespace kelvara::ui {

class ListenTabView;

// The popover: header, banners, the tab row and the selected tab, 456 × 580, always dark. As a
// popup it closes on a click elsewhere; without a tray host it is a small normal window that
// closing only hides, and its header carries a menu button with the tray's utility menu.
class PopoverWindow : public QWidget {
    Q_OBJECT
public:
    enum class Mode { popup, window };
    static constexpr int width = 456;
    static constexpr int height = 580;

    PopoverWindow(Mode mode, PopoverModel& model, ListenTabModel& listen, AppState& state, RecordsTabContext records,
                  SettingsTabContext settings, std::function<void()> onShown, QWidget* parent = nullptr);
    ~PopoverWindow() override;

    // Shows the popup under anchor (the tray icon's rectangle), or by the cursor when anchor is empty.
    void showNear(const QRect& anchor);
    // Shows it, or hides it when it is open.
    void toggleNear(const QRect& anchor);
    // A tray host came or went: a popup becomes a window or the other way round (hidden).
    void setMode(Mode mode);
    Mode mode() const { return mode_; }
    // The commands of the window's menu button (shown in window mode only).
    void setUtilityMenu(UtilityMenuCommands commands);
    // Opens the window's utility menu under its button (window mode).
    void showUtilityMenu();
    // A panel this popover opened (a save or folder dialog): the popup, closed by it, opens again
    // where it was once the panel has gone, so the result shows.
    void holdOpenFor(QWidget* panel);
    ListenTabView* listenTab() const { return listen_; }
    // The record button's rectangle in screen coordinates (logged for scripted runs).
    QRect recordButtonScreenRect() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void rebuildChrome();
    void logRecordButton() const;
    // The buttons and tabs a user could click now, for scripted runs (debug level).
    void logControls() const;
    void showTab(int index);
    void logMenuItems() const;

    Mode mode_;
    PopoverModel& model_;
    AppState& state_;
    RecordsTabContext records_;
    SettingsTabContext settings_;
    std::function<void()> onShown_;
    QWidget* header_ = nullptr;
    QWidget* banners_ = nullptr;
    QWidget* tabBar_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    QWidget* content_ = nullptr;
    QVBoxLayout* contentLayout_ = nullptr;
    ListenTabView* listen_ = nullptr;
    QWidget* otherTab_ = nullptr;
    int shownTab_ = -1;
    UtilityMenuCommands menuCommands_;
    bool hasMenuCommands_ = false;
    QPointer<QWidget> menuButton_;
    std::unique_ptr<QMenu> menu_;
    QRect lastAnchor_;
    bool paintedSinceShow_ = false;
    QElapsedTimer sinceHidden_;
    mutable QStringList loggedControls_;
};

} // namespace kelvara::ui
