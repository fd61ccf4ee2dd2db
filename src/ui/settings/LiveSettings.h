#pragma once

class QWidget;

namespace kelvara::ui {

// The settings view over the process's shared services, with the desktop's clipboard, directory
// chooser and file manager; the model lives as long as the view.
QWidget* makeLiveSettingsView(QWidget* parent);

} // namespace kelvara::ui
