#pragma once

#include "platform/insertion/InsertionSeams.h"

#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

namespace kelvara {

class NotificationPanel;
struct Notice;

// Why text was left on the clipboard.
enum class TextInsertionBlockedReason { pasteBlocked, clipboardUnavailable };
// "paste_blocked", "clipboard_unavailable".
QString rawValue(TextInsertionBlockedReason reason);
std::optional<TextInsertionBlockedReason> textInsertionBlockedReasonFromRaw(const QString& text);

struct TextInsertionResult {
    enum class Kind { leftOnClipboard, insertedByAccessibility, insertedByClipboardPaste };
    Kind kind = Kind::insertedByAccessibility;
    std::optional<TextInsertionBlockedReason> reason; // leftOnClipboard only

    static TextInsertionResult leftOnClipboard(TextInsertionBlockedReason r) { return {Kind::leftOnClipboard, r}; }
    static TextInsertionResult insertedByAccessibility() { return {Kind::insertedByAccessibility, std::nullopt}; }
    static TextInsertionResult insertedByClipboardPaste() { return {Kind::insertedByClipboardPaste, std::nullopt}; }
    bool operator==(const TextInsertionResult&) const = default;
};
QString toString(const TextInsertionResult& result);

// Why text that is on the clipboard was not inserted, as the notice tells it.
enum class TextInsertionBlockedCause {
    accessibilityMissing, // no accessibility access: the one cause the permission text is for
    noFocusedField,
    fieldRefused,
    pasteUnavailable, // a terminal, and no paste keystroke could be posted
};
const char* toString(TextInsertionBlockedCause cause);
// The notice's body for a cause: what happened, and what the user can do.
QString insertionBlockedNoticeBody(TextInsertionBlockedCause cause);

// Tells the user that text could not be inserted.
class TextInsertionNotifying {
public:
    virtual ~TextInsertionNotifying() = default;
    virtual void showInsertionBlocked(TextInsertionBlockedCause cause, const QUrl& accessibilitySettingsURL) = 0;
    virtual void showInsertionFailedTextNotPreserved(const QString& text, const QUrl& accessibilitySettingsURL) = 0;
    // The desktop kept text off the clipboard (Wayland, another application in front): the notice
    // keeps it, with a Copy that runs copy with the keyboard focus.
    virtual void showTextNotCopied(const QString& text, std::function<void()> copy) = 0;
};

// "Couldn't copy your text", with the text and its Copy button.
Notice textNotCopiedNotice(const QString& text, std::function<void()> copy);

// The notices of the floating notice panel.
class NotificationPanelTextInsertionNotifier : public TextInsertionNotifying {
public:
    explicit NotificationPanelTextInsertionNotifier(NotificationPanel& panel);
    // The permission notice (with its settings button) for accessibilityMissing; the others say
    // what happened and have no button.
    void showInsertionBlocked(TextInsertionBlockedCause cause, const QUrl& accessibilitySettingsURL) override;
    void showInsertionFailedTextNotPreserved(const QString& text, const QUrl& accessibilitySettingsURL) override;
    void showTextNotCopied(const QString& text, std::function<void()> copy) override;

private:
    NotificationPanel& panel_;
};

// Puts dictated text into the focused field of the front application: through the accessibility
// interface, else through the clipboard and a paste keystroke (terminals take the clipboard, and
// PRIMARY, at once). A posted keystroke is reported as a paste but never logged as a sure insertion:
// nothing tells whether the target pasted. Keeps no state between calls. Main thread.
class TextInsertionService {
public:
    // The production service: AT-SPI, the system clipboard, XTest, the notice panel and the X11
    // front application.
    static TextInsertionService& shared();
    // Starts following the accessibility focus for the production service (when the desktop allows
    // it), so the first dictation already knows the field the user is in. Called when Speak is on.
    static void followFocus();

    // accessibilityTrusted tells, for a terminal (where the accessibility route is not asked), whether
    // a failed paste is for want of accessibility access; absent counts as granted.
    TextInsertionService(AccessibilityTextInserting& accessibilityInserter, StringClipboardManaging& clipboard,
                         PastePerforming& pastePerformer, TextInsertionNotifying& notifier, QUrl accessibilitySettingsURL,
                         std::function<std::optional<QString>()> frontmostBundleID,
                         std::function<bool()> accessibilityTrusted = {});

    // Inserts insertableText(text, terminal) into the focused field, the field or the clipboard never
    // getting anything else; failures end in a result value and a notice, never an exception.
    TextInsertionResult insert(const QString& text);

    // Text as it may be inserted: no C0 or C1 control character but tab and line feed (a carriage
    // return, CR LF and the other line separators become one line feed). For a terminal, where a
    // line break runs a command and a tab completes one, those become spaces too.
    static QString insertableText(const QString& text, bool terminal);

    // Whether an application id or window class names a terminal (which always takes the clipboard
    // route); a class is compared without regard to case, as desktops spell them differently.
    static bool isTerminalApplication(const QString& id);
    // The paste keys a terminal is known to honour by default: Shift+Insert (pasting PRIMARY) for
    // xterm and rxvt, Ctrl+Shift+V for the others that have it; none for a terminal whose keys are
    // not known (it gets no keystroke, as a wrong chord would reach its program as a control byte)
    // and for anything that is not a terminal.
    static std::optional<PasteChord> terminalPasteChord(const QString& id);

private:
    // Tells the user what became of text left on the clipboard, once the desktop has said whether it
    // took it.
    void reportLeftOnClipboard(const QString& text, TextInsertionBlockedCause cause);
    // Copies text again (the notice's Copy), and tells the user if the desktop still keeps it off.
    void copyAgain(const QString& text);

    AccessibilityTextInserting& accessibilityInserter_;
    StringClipboardManaging& clipboard_;
    PastePerforming& pastePerformer_;
    TextInsertionNotifying& notifier_;
    QUrl accessibilitySettingsURL_;
    std::function<std::optional<QString>()> frontmostBundleID_;
    std::function<bool()> accessibilityTrusted_;
};

} // namespace kelvara
