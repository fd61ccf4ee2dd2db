#pragma once

#include "core/shell/UtilityMenuActions.h"

namespace kelvara::ui {

// The uninstall question and the closing message as modal message boxes.
class QtUninstallAlert : public UninstallAlert {
public:
    bool confirmUninstall() override;
    void showDataDeleted() override;
};

} // namespace kelvara::ui
