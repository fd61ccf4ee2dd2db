#pragma once

#include "ui/shell/RecordsTab.h"
#include "ui/shell/SettingsTab.h"

#include <QElapsedTimer>
#include <QStringList>
#include <QWidget>

#include <functional>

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
// closing only hides.
class PopoverWindow : public QWidget {
    Q_OBJECT
public:
    enum class Mode { popup, window };
    static constexpr int width = 456;
    static constexpr int height = 580;

    PopoverWindow(Mode mode, PopoverModel& model, ListenTabModel& listen, AppState& state, RecordsTabContext records,
                  SettingsTabContext settings, std::function<void()> onShown, QWidget* parent = nullptr);

    // Shows the popup under anchor (the tray icon's rectangle), or by the cursor when anchor is empty.
    void showNear(const QRect& anchor);
    // Shows it, or hides it when it is open.
    void toggleNear(const QRect& anchor);
    ListenTabView* listenTab() const { return listen_; }
    // The record button's rectangle in screen coordinates (logged for scripted runs).
    QRect recordButtonScreenRect() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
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
    bool paintedSinceShow_ = false;
    QElapsedTimer sinceHidden_;
    mutable QStringList loggedControls_;
};

} // namespace kelvara::ui
