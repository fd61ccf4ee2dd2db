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
};

// The popover's tab 2: the settings (none in this build), Redo Setup, the update check (no updater
// in this build, so disabled) and Quit.
QWidget* makeSettingsTab(const SettingsTabContext& context, QWidget* parent);

} // namespace kelvara::ui
