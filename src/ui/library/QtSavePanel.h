#pragma once

#include "core/library/SavePanel.h"

namespace kelvara {

// The save panel as a Qt file dialog, kept above the popover.
class QtSavePanel : public SavePanel {
public:
    void begin(const SavePanelRequest& request, Answer answer) override;

    // Installs one panel for the process (start-up).
    static void installShared();
};

} // namespace kelvara
