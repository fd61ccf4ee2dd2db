#pragma once

#include "core/library/SavePanel.h"

#include <functional>

class QFileDialog;
class QWidget;

namespace kelvara {

// The save panel as a Qt file dialog, kept above the popover.
class QtSavePanel : public SavePanel {
public:
    void begin(const SavePanelRequest& request, Answer answer) override;

    // Installs one panel for the process (start-up).
    static void installShared();
};

// Shows a prepared dialog above the popover without blocking; answer runs once on the main thread
// with the chosen path, or with nothing on Cancel. The dialog deletes itself when closed.
void openAboveThePopover(QFileDialog* dialog, SavePanel::Answer answer);
// Told of each such dialog as it opens, so the popover can come back once it has gone (start-up).
void setPanelOpeningHook(std::function<void(QWidget* panel)> hook);

} // namespace kelvara
