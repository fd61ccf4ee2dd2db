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
    pasteUnavailable, // a terminal, and no paste keystroke could be posted; PRIMARY holds the text too
    pasteUnavailableClipboardOnly, // the same, but PRIMARY could not be set (Shift+Insert would paste older text)
};
const char* toString(TextInsertionBlockedCause cause);
// The notice's body for a cause: what happened, and what the user can do.
QString insertionBlockedNoticeBody(TextInsertionBlockedCause cause);

// Tells the user that text could not be inserted.
class TextInsertionNotifying {
public:
    virtual ~TextInsertionNotifying() = default;
    virtual void showInsertionBlocked(TextInsertionBlockedCause cause, const QUrl& accessibilitySettingsURL) = 0;
    // Text the clipboard did not take at all: the notice keeps it, with a Copy that runs copy with
    // the keyboard focus.
    virtual void showInsertionFailedTextNotPreserved(const QString& text, const QUrl& accessibilitySettingsURL,
                                                     std::function<void()> copy) = 0;
    // Text left off the clipboard for the reason outcome gives (Wayland: the desktop kept what it
    // had, or no window of ours had the focus): the notice keeps it, with a Copy that runs copy
    // with the keyboard focus.
    virtual void showTextNotCopied(const QString& text, CopyOutcome outcome, std::function<void()> copy) = 0;
};

// "Couldn't copy your text", with why, the text and its Copy button.
Notice textNotCopiedNotice(const QString& text, std::function<void()> copy, CopyOutcome outcome = CopyOutcome::failed);
// "Couldn't insert your text": the clipboard was unavailable; the text and a Copy that tries again.
Notice clipboardUnavailableNotice(const QString& text, std::function<void()> copy);

// The notices of the floating notice panel.
class NotificationPanelTextInsertionNotifier : public TextInsertionNotifying {
public:
    explicit NotificationPanelTextInsertionNotifier(NotificationPanel& panel);
    // The permission notice (with its settings button) for accessibilityMissing; the others say
    // what happened and have no button.
    void showInsertionBlocked(TextInsertionBlockedCause cause, const QUrl& accessibilitySettingsURL) override;
    void showInsertionFailedTextNotPreserved(const QString& text, const QUrl& accessibilitySettingsURL,
                                             std::function<void()> copy) override;
    void showTextNotCopied(const QString& text, CopyOutcome outcome, std::function<void()> copy) override;

private:
    NotificationPanel& panel_;
};

// What tells whether the front window is a terminal. An application id (or window class) alone
// converts to it, for targets that tell nothing else.
struct TerminalClues {
    std::optional<QString> windowClass; // the class of WM_CLASS, or an application id
    QString instanceName;               // the instance name of WM_CLASS
    // Whether the window's process holds a pseudo-terminal master; unknown when it can't be read.
    std::optional<bool> holdsPseudoTerminalMaster;
    // Its focused view says "terminal" through AT-SPI (the service asks for it itself).
    bool accessibleRoleTerminal = false;

    TerminalClues(std::optional<QString> windowClass = std::nullopt, QString instanceName = {},
                  std::optional<bool> holdsPseudoTerminalMaster = std::nullopt, bool accessibleRoleTerminal = false)
        : windowClass(std::move(windowClass)), instanceName(std::move(instanceName)),
          holdsPseudoTerminalMaster(holdsPseudoTerminalMaster), accessibleRoleTerminal(accessibleRoleTerminal)
    {
    }
    TerminalClues(std::nullopt_t) {}
};

// How the front window was known to be a terminal, strongest first.
enum class TerminalEvidence { none, windowClass, accessibleRole, instanceName, pseudoTerminal };
// "none", "windowClass", "accessibleRole", "instanceName", "pseudoTerminal".
const char* toString(TerminalEvidence evidence);

// What an insertion does after the accessibility route, decided from the clues alone.
struct PastePlan {
    TerminalEvidence terminal = TerminalEvidence::none;
    // Not a terminal by its name or role: its focused field may still take the text through the
    // accessibility interface (an editor with a terminal panel holds a pseudo-terminal too).
    bool asksAccessibilityFirst = true;
    // The keys posted; none means no keystroke at all.
    std::optional<PasteChord> keys;
    // For a terminal, the notice when the text stays on the clipboard.
    std::optional<TextInsertionBlockedCause> notice;

    bool isTerminal() const { return terminal != TerminalEvidence::none; }
    bool operator==(const PastePlan&) const = default;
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

    // frontWindow tells what the front window is (read once per insertion). accessibilityTrusted
    // tells, for a terminal (where the accessibility route is not asked), whether a failed paste is
    // for want of accessibility access; absent counts as granted.
    TextInsertionService(AccessibilityTextInserting& accessibilityInserter, StringClipboardManaging& clipboard,
                         PastePerforming& pastePerformer, TextInsertionNotifying& notifier, QUrl accessibilitySettingsURL,
                         std::function<TerminalClues()> frontWindow,
                         std::function<bool()> accessibilityTrusted = {});

    // Inserts insertableText(text, terminal) into the focused field, the field or the clipboard never
    // getting anything else; failures end in a result value and a notice, never an exception.
    TextInsertionResult insert(const QString& text);

    // Text as it may be inserted: no C0 or C1 control character but tab and line feed (a carriage
    // return, CR LF and the other line separators become one line feed). For a terminal, where a
    // line break runs a command and a tab completes one, those become spaces too.
    static QString insertableText(const QString& text, bool terminal);

    // Whether an application id, window class or instance name names a terminal; names are compared
    // without regard to case, as desktops spell them differently.
    static bool isTerminalApplication(const QString& id);
    // The paste keys a terminal is known to honour by default: Shift+Insert (pasting PRIMARY) for
    // xterm and rxvt, Ctrl+Shift+V for the others that have it; none for a terminal whose keys are
    // not known (it gets no keystroke, as a wrong chord would reach its program as a control byte)
    // and for anything that is not a terminal.
    static std::optional<PasteChord> terminalPasteChord(const QString& id);
    // The decision for a front window: a terminal by its class pastes with the keys of that class;
    // one whose focused view says it is a terminal (VTE, Konsole) with Ctrl+Shift+V; one known only
    // by its instance name (its class, and with it its X resources, may be anybody's) or by its
    // process holding a pseudo-terminal gets no keystroke. Shift+Insert, and a notice that names it,
    // only when the text was put in PRIMARY (primaryHeld); anything else pastes with Ctrl+V.
    static PastePlan planPaste(const TerminalClues& clues, bool primaryHeld);

private:
    // Tells the user what became of text left on the clipboard, once it is known.
    void reportLeftOnClipboard(const QString& text, TextInsertionBlockedCause cause);
    // Copies text again (a notice's Copy), and tells the user if it is still not on the clipboard.
    void copyAgain(const QString& text);
    // The notice that holds text left off the clipboard, with its Copy.
    void showTextNotCopied(const QString& text, CopyOutcome outcome);

    AccessibilityTextInserting& accessibilityInserter_;
    StringClipboardManaging& clipboard_;
    PastePerforming& pastePerformer_;
    TextInsertionNotifying& notifier_;
    QUrl accessibilitySettingsURL_;
    std::function<TerminalClues()> frontWindow_;
    std::function<bool()> accessibilityTrusted_;
};

} // namespace kelvara
