#pragma once

#include <QAccessibleObject>

namespace kelvara {

// The application's root on the accessibility bus. Qt's own leaves every popup window out of the
// application's children, so a tray popover (a popup) and all its controls are out of reach of
// a screen reader walking the tree. This root lists the popups that show beside the other top-level
// windows; hidden popups (menus made once and kept) stay out.
class AccessibleApplication : public QAccessibleApplication {
public:
    // Makes this the root for qApp. Call right after the application object exists, before a
    // window shows: the root first asked for is kept for the process's life.
    static void install();

    int childCount() const override;
    int indexOfChild(const QAccessibleInterface* child) const override;
    QAccessibleInterface* child(int index) const override;
};

} // namespace kelvara
