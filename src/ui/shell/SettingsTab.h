#pragma once

#include <functional>

class QWidget;

namespace kelvara {
class RecordingCoordinator;
}

namespace kelvara::ui {

struct SettingsTabContext {
    RecordingCoordinator& recording;
    // Redo Setup: onboarding is asked for again.
    std::function<void()> redoSetup;
    std::function<void()> quit;
    // The updater: whether it can check now, and the check itself.
    std::function<bool()> canCheckForUpdates;
    std::function<void()> checkForUpdates;
};

// The popover's tab 2: the settings (none in this build), Redo Setup, the update check and Quit.
QWidget* makeSettingsTab(const SettingsTabContext& context, QWidget* parent);

} // namespace kelvara::ui
