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
    // Builds the settings sections shown above the commands; none: only the commands.
    std::function<QWidget*(QWidget* parent)> makeSettingsView;
};

// The popover's tab 2: the settings, Redo Setup, the update check (no updater
// in this build, so disabled) and Quit.
QWidget* makeSettingsTab(const SettingsTabContext& context, QWidget* parent);

} // namespace kelvara::ui
