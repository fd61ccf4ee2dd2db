#pragma once

#include "core/settings/PermissionRow.h"

#include <QWidget>

namespace kelvara::ui {

// One permission row: granted, a single line with a check mark; otherwise the badge, the
// explanation and one button per action.
class PermissionRowView : public QWidget {
    Q_OBJECT
public:
    explicit PermissionRowView(PermissionRow row, QWidget* parent = nullptr);

private:
    PermissionRow row_;
};

} // namespace kelvara::ui
