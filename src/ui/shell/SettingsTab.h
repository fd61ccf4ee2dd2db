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
    // Builds the settings sections shown above the commands; none: only the commands.
    std::function<QWidget*(QWidget* parent)> makeSettingsView;
};

// The popover's tab 2: the settings, Redo Setup, the update check and Quit.
QWidget* makeSettingsTab(const SettingsTabContext& context, QWidget* parent);

} // namespace kelvara::ui
