#pragma once

#include "core/shell/ShellServices.h"

class QWidget;

namespace kelvara {
class Clock;
class NavigationRouter;
class RecordingCoordinator;
} // namespace kelvara

namespace kelvara::ui {

// What the popover hands its Records tab.
struct RecordsTabContext {
    NavigationRouter& router;
    RecordingCoordinator& recording;
    ShellServices services;
    // The tab's clock; the system's when unset.
    Clock* clock = nullptr;
};

// The popover's tab 1, built afresh each time the tab is selected: the transcription card above
// the records view.
QWidget* makeRecordsTab(const RecordsTabContext& context, QWidget* parent);

} // namespace kelvara::ui
