#pragma once

#include <QString>

namespace kelvara {

// A click on the tray icon as the tray host reports it.
enum class TrayClick { primary, context, doubleClick, middle, unknown };

// What a click on the tray icon does.
enum class TrayClickAction { none, openPopover, showUtilityMenu };

// A right-click, or a primary click with Alt held, opens the utility menu; a plain primary click
// opens (or closes) the popover; anything else does nothing, so a double click does not open and
// close the popover in one go.
TrayClickAction routeTrayClick(TrayClick click, bool altHeld);
// The same click pressed on the icon while the popover is open (on X11 the popover holds the
// pointer, so the press reaches it instead of the icon): the press closes the popover, which is all
// a click that would open it does; one that opens the utility menu opens it still.
TrayClickAction routeTrayClickOverOpenPopover(TrayClick click, bool altHeld);

QString toString(TrayClickAction action);

} // namespace kelvara
