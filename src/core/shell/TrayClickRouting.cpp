/*
 * Pure mapping from a tray click and the Alt state to an action, with a variant for presses that
 * land while the popover is open, plus the actions' names as text.
 */
#include "core/shell/TrayClickRouting.h"

namespace kelvara {

TrayClickAction routeTrayClick(TrayClick click, bool altHeld)
{
    switch (click) {
    case TrayClick::context: return TrayClickAction::showUtilityMenu;
    case TrayClick::primary: return altHeld ? TrayClickAction::showUtilityMenu : TrayClickAction::openPopover;
    case TrayClick::doubleClick:
    case TrayClick::middle:
    case TrayClick::unknown: return TrayClickAction::none;
    }
    // Reached only for a value outside the listed enumerators; it then counts as no action.
    return TrayClickAction::none;
}

TrayClickAction routeTrayClickOverOpenPopover(TrayClick click, bool altHeld)
{
    const TrayClickAction action = routeTrayClick(click, altHeld);
    // A plain primary click thus maps to none here.
    return action == TrayClickAction::openPopover ? TrayClickAction::none : action;
}

QString toString(TrayClickAction action)
{
    switch (action) {
    case TrayClickAction::none: return QStringLiteral("none");
    case TrayClickAction::openPopover: return QStringLiteral("openPopover");
    case TrayClickAction::showUtilityMenu: return QStringLiteral("showUtilityMenu");
    }
    return QStringLiteral("none");
}

} // namespace kelvara
