#pragma once

#include "platform/insertion/InsertionSeams.h"

#include <QString>

#include <functional>
#include <optional>

namespace kelvara {

class DefaultsStore;
class NotificationPanel;
struct Notice;

// The notice the user pastes into a meeting's chat, with the user's name kept in the defaults
// ("user.displayName"). Static; the store defaults to the user's own.
class ConsentNoticeService {
public:
    static inline const QString displayNameKey = QStringLiteral("user.displayName");
    static inline const QString productWebAddress = QStringLiteral("https://kelvara.app");

    // The stored name as stored, or none.
    static std::optional<QString> displayName(DefaultsStore& store);
    static std::optional<QString> displayName();
    // Stores the name; none removes the key.
    static void setDisplayName(DefaultsStore& store, const std::optional<QString>& name);
    static void setDisplayName(const std::optional<QString>& name);
    // A stored name that is not empty once spaces and tabs are trimmed (line breaks count).
    static bool hasDisplayName(DefaultsStore& store);
    static bool hasDisplayName();
    // The notice for a name as typed (trimmed of spaces and tabs here; none or blank: without a name).
    static QString noticeText(const QString& name);
    // The notice with the stored name, composed anew at every call.
    static QString noticeText(DefaultsStore& store);
    static QString noticeText();
    // Installed by the UI: copies text as plain text and tells done what became of the copy (see
    // StringClipboardManaging::copy). Main thread.
    using ClipboardWriter = std::function<void(const QString& text, std::function<void(CopyOutcome)> done)>;
    static void setClipboardWriter(ClipboardWriter writer);
    // Installed by the app: tells done, once the start of a recording under way has ended, whether
    // the recording runs (at once where no start is under way). Main thread.
    using StartWatch = std::function<void(std::function<void(bool started)> done)>;
    static void setStartWatch(StartWatch watch);
    // When the notice is copied: as a recording starts (the call offer's Copy & Start, Start
    // Listening; the start is asked for first) or on its own (the Listen tab's Copy Consent Notice).
    enum class Occasion { recordingStarts, alone };
    // Replaces the clipboard's content with noticeText() as plain text (through the writer the UI
    // installed; without one the request is logged). Where the clipboard does not hold it after,
    // notices shows notCopiedNotice(), whose Copy tries again; as a recording starts, only once the
    // start has ended, saying the recording started only where it did (through the start watch the
    // app installed; without one it never says so). copied, when given, is told whether the
    // clipboard holds it, once that is known. Main thread.
    static void copyToClipboard(NotificationPanel& notices, Occasion occasion = Occasion::recordingStarts,
                                std::function<void(bool copied)> copied = {});
    static void copyToClipboard();
    // As above, for text through writer and startEnds (the notice's Copy copies the same text the
    // same way).
    static void copyToClipboard(const QString& text, const ClipboardWriter& writer, NotificationPanel& notices,
                                Occasion occasion, std::function<void(bool copied)> copied = {},
                                const StartWatch& startEnds = {});
    // "Couldn't copy the consent notice": the clipboard kept what it had, for the reason outcome
    // gives (recordingStarts: and the recording has started, so only for one that has); its Copy
    // button runs copy, with the keyboard focus.
    static Notice notCopiedNotice(std::function<void()> copy, Occasion occasion = Occasion::recordingStarts,
                                  CopyOutcome outcome = CopyOutcome::failed);
};

} // namespace kelvara
