#pragma once

#include "core/records/FolderChooser.h"

namespace kelvara::ui {

// The folder prompt's directory chooser: a non-modal file dialog for directories above the
// popover, which may create folders.
class QtFolderChooser : public FolderChooser {
public:
    void choose(Answer answer) override;
};

} // namespace kelvara::ui
