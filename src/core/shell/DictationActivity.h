#pragma once

#include <QString>

namespace kelvara {

// What Speak is doing, as the menu-bar item and the popover's header show it. Until dictation is
// wired it stays idle.
enum class DictationActivity { idle, listening, transcribing, inserting, refused, failed };

namespace DictationActivityText {
// Listening, transcribing and inserting.
inline bool isActiveMenuBarState(DictationActivity s)
{
    return s == DictationActivity::listening || s == DictationActivity::transcribing || s == DictationActivity::inserting;
}
inline QString menuBarStatusText(DictationActivity s)
{
    switch (s) {
    case DictationActivity::listening: return QStringLiteral("Dictating");
    case DictationActivity::transcribing: return QStringLiteral("Transcribing");
    case DictationActivity::inserting: return QStringLiteral("Inserting");
    default: return {};
    }
}
inline QString menuBarStatusIcon(DictationActivity s)
{
    return s == DictationActivity::listening ? QStringLiteral("mic.fill") : QStringLiteral("text.bubble.fill");
}
} // namespace DictationActivityText

} // namespace kelvara
