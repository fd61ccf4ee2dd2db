/*
 * Delivers dictated text to the front application and tells the user when it could not. insert
 * reads terminal clues from the front window, plans a route with planPaste and cleans the text
 * with insertableText. It then tries the accessibility inserter, then the clipboard plus a posted
 * paste chord, and finally leaves the text on the clipboard with a notice. Notices go through the
 * TextInsertionNotifying seam, and the panel-backed notifier builds them here. Clipboard outcomes
 * arrive in callbacks that capture the service, and a notice's Copy re-enters copyAgain until the
 * text is written.
 */
#include "core/dictation/TextInsertionService.h"

#include "core/dictation/DictationTypes.h"
#include "core/notices/NotificationPanel.h"
#include "platform/accessibility/AccessibilityTrust.h"
#include "platform/desktop/FrontApplicationMonitor.h"
#include "platform/desktop/PseudoTerminalProbe.h"
#include "platform/insertion/AtspiTextInserter.h"
#include "platform/insertion/QtStringClipboard.h"
#include "platform/insertion/XTestPastePerformer.h"
#include "platform/insertion/TextSplice.h"

#include <QHash>
#include <QLoggingCategory>

#include <limits>

Q_LOGGING_CATEGORY(lcTextInsertion, "com.kelvara.textinsertion")

namespace kelvara {

// Any reason other than pasteBlocked yields "clipboard_unavailable";
// textInsertionBlockedReasonFromRaw below is its inverse.
QString rawValue(TextInsertionBlockedReason reason)
{
    return reason == TextInsertionBlockedReason::pasteBlocked ? QStringLiteral("paste_blocked")
                                                              : QStringLiteral("clipboard_unavailable");
}

// Exact, case-sensitive match; any other text, the empty string included, gives nullopt.
std::optional<TextInsertionBlockedReason> textInsertionBlockedReasonFromRaw(const QString& text)
{
    if (text == QLatin1String("paste_blocked"))
        return TextInsertionBlockedReason::pasteBlocked;
    if (text == QLatin1String("clipboard_unavailable"))
        return TextInsertionBlockedReason::clipboardUnavailable;
    return std::nullopt;
}

QString toString(const TextInsertionResult& result)
{
    switch (result.kind) {
    case TextInsertionResult::Kind::insertedByAccessibility:
        return QStringLiteral("insertedByAccessibility");
    case TextInsertionResult::Kind::insertedByClipboardPaste:
        return QStringLiteral("insertedByClipboardPaste");
    case TextInsertionResult::Kind::leftOnClipboard:
        // A leftOnClipboard result without a reason prints as "leftOnClipboard()".
        return QStringLiteral("leftOnClipboard(%1)").arg(result.reason ? rawValue(*result.reason) : QString());
    }
    // Reached only for a kind value outside the enum.
    return {};
}

const char* toString(TextInsertionBlockedCause cause)
{
    switch (cause) {
    case TextInsertionBlockedCause::accessibilityMissing:
        return "accessibilityMissing";
    case TextInsertionBlockedCause::noFocusedField:
        return "noFocusedField";
    case TextInsertionBlockedCause::fieldRefused:
        return "fieldRefused";
    case TextInsertionBlockedCause::pasteUnavailable:
        return "pasteUnavailable";
    case TextInsertionBlockedCause::pasteUnavailableClipboardOnly:
        return "pasteUnavailableClipboardOnly";
    }
    // An out-of-range cause gives the empty string, not a null pointer.
    return "";
}

const char* toString(TerminalEvidence evidence)
{
    switch (evidence) {
    case TerminalEvidence::none:
        return "none";
    case TerminalEvidence::windowClass:
        return "windowClass";
    case TerminalEvidence::accessibleRole:
        return "accessibleRole";
    case TerminalEvidence::instanceName:
        return "instanceName";
    case TerminalEvidence::pseudoTerminal:
        return "pseudoTerminal";
    }
    return "";
}

QString insertionBlockedNoticeBody(TextInsertionBlockedCause cause)
{
    switch (cause) {
    case TextInsertionBlockedCause::accessibilityMissing:
        return QStringLiteral("Your text is on the clipboard. Enable Accessibility access to insert it automatically.");
    case TextInsertionBlockedCause::noFocusedField:
        return QStringLiteral("Your text is on the clipboard. No text field had the focus: click into one and paste it.");
    case TextInsertionBlockedCause::fieldRefused:
        return QStringLiteral("Your text is on the clipboard. The text field didn't accept it: paste it with Ctrl+V.");
    case TextInsertionBlockedCause::pasteUnavailable:
        return QStringLiteral("Your text is on the clipboard. Paste it into the terminal with Ctrl+Shift+V (Shift+Insert in xterm).");
    case TextInsertionBlockedCause::pasteUnavailableClipboardOnly:
        return QStringLiteral("Your text is on the clipboard. Paste it into the terminal with Ctrl+Shift+V.");
    }
    // An out-of-range cause gives an empty body.
    return {};
}

NotificationPanelTextInsertionNotifier::NotificationPanelTextInsertionNotifier(NotificationPanel& panel) : panel_(panel) {}

void NotificationPanelTextInsertionNotifier::showInsertionBlocked(TextInsertionBlockedCause cause, const QUrl& accessibilitySettingsURL)
{
    // Only the permission case uses the panel's dedicated notice, which carries the settings URL.
    // Every other cause gets the generic orange notice with no button.
    if (cause == TextInsertionBlockedCause::accessibilityMissing) {
        panel_.showTextInsertionBlocked(accessibilitySettingsURL.toString());
        return;
    }
    // The trailing 8 gives this notice a finite lifetime, unlike the infinite one of the two
    // notices below that hold the only copy of the text.
    panel_.show(QStringLiteral("exclamationmark.triangle.fill"), NoticeColor::systemOrange, QStringLiteral("Couldn't insert your text"),
                insertionBlockedNoticeBody(cause), std::nullopt, nullptr, 8);
}

Notice clipboardUnavailableNotice(const QString& text, std::function<void()> copy)
{
    // The Copy button runs copy, and the lifetime is infinite, so the panel never times the notice
    // out.
    Notice notice{QStringLiteral("exclamationmark.triangle.fill"), NoticeColor::systemRed, QStringLiteral("Couldn't insert your text"),
                  QStringLiteral("The clipboard was unavailable. Press Copy to try again."), QStringLiteral("Copy"),
                  std::move(copy), std::numeric_limits<double>::infinity()};
    // Nowhere else holds the dictation, so neither time nor a newer notice takes it away.
    notice.primaryNeedsFocus = true;
    notice.keptUntilAnswered = true;
    notice.quote = text;
    return notice;
}

void NotificationPanelTextInsertionNotifier::showInsertionFailedTextNotPreserved(const QString& text, const QUrl&,
                                                                                 std::function<void()> copy)
{
    panel_.show(clipboardUnavailableNotice(text, std::move(copy)));
}

Notice textNotCopiedNotice(const QString& text, std::function<void()> copy, CopyOutcome outcome)
{
    // Held back, Kelvara chose not to write; otherwise it wrote and the desktop kept what it had.
    const QString why = outcome == CopyOutcome::heldBack ? QStringLiteral("Kelvara wasn't the active window, so it didn't copy it.")
                                                         : QStringLiteral("Your desktop kept it off the clipboard.");
    // The body is the reason plus a shared instruction, for example "Your desktop kept it off the
    // clipboard. Press Copy to copy it."
    Notice notice{QStringLiteral("exclamationmark.triangle.fill"), NoticeColor::systemOrange, QStringLiteral("Couldn't copy your text"),
                  why + QStringLiteral(" Press Copy to copy it."),
                  QStringLiteral("Copy"), std::move(copy), std::numeric_limits<double>::infinity()};
    // The notice holds the only copy of the dictation: it stays until the user takes or closes it.
    notice.primaryNeedsFocus = true;
    notice.keptUntilAnswered = true;
    notice.quote = text;
    return notice;
}

void NotificationPanelTextInsertionNotifier::showTextNotCopied(const QString& text, CopyOutcome outcome, std::function<void()> copy)
{
    panel_.show(textNotCopiedNotice(text, std::move(copy), outcome));
}

// The four collaborators are held by reference, so the caller owns them and must keep them alive
// as long as the service.
TextInsertionService::TextInsertionService(AccessibilityTextInserting& accessibilityInserter, StringClipboardManaging& clipboard,
                                           PastePerforming& pastePerformer, TextInsertionNotifying& notifier,
                                           QUrl accessibilitySettingsURL,
                                           std::function<TerminalClues()> frontWindow,
                                           std::function<bool()> accessibilityTrusted)
    : accessibilityInserter_(accessibilityInserter),
      clipboard_(clipboard),
      pastePerformer_(pastePerformer),
      notifier_(notifier),
      accessibilitySettingsURL_(std::move(accessibilitySettingsURL)),
      frontWindow_(std::move(frontWindow)),
      accessibilityTrusted_(std::move(accessibilityTrusted))
{
}

namespace {

// One function object shared by the inserter, the paste performer and the production service. Each
// call asks AccessibilityTrust afresh, so a permission granted later is seen without a restart. It
// is allocated once and never destroyed.
std::function<bool()>& systemTrust()
{
    static auto* trusted = new std::function<bool()>([] { return AccessibilityTrust::system().isProcessTrusted(); });
    return *trusted;
}

// The inserter reads the front application's pid each time it calls this lambda, not once at
// construction.
AtspiTextInserter& systemInserter()
{
    static auto* inserter =
        new AtspiTextInserter(systemTrust(), [] { return FrontApplicationMonitor::shared().frontApplication().pid; });
    return *inserter;
}

} // namespace

void TextInsertionService::followFocus()
{
    // Without the desktop's accessibility switch there is nothing to follow yet, and reaching for
    // the accessibility bus would start it; the first insertion tries again.
    if (systemTrust()())
        systemInserter().start();
}

// The statics are built on the first call only, so later calls return the same service. The
// clipboard is looked up on each call but captured only on the first.
TextInsertionService& TextInsertionService::shared()
{
    QtStringClipboard* clipboard = &QtStringClipboard::shared();
    static auto* paste = new XTestPastePerformer(systemTrust());
    static auto* notifier = new NotificationPanelTextInsertionNotifier(NotificationPanel::shared());
    static auto* service = new TextInsertionService(
        systemInserter(), *clipboard, *paste, *notifier, DictationPermissionContract::defaultAccessibilitySettingsURL(),
        [] {
            // An empty WM_CLASS becomes an absent class. The pseudo-terminal probe runs only for a
            // positive pid, so an unknown pid leaves that clue unknown rather than false.
            const FrontApplication app = FrontApplicationMonitor::shared().frontApplication();
            return TerminalClues(app.wmClass.isEmpty() ? std::nullopt : std::optional<QString>(app.wmClass), app.wmInstance,
                                 app.pid > 0 ? holdsPseudoTerminalMaster(app.pid) : std::nullopt);
        },
        systemTrust());
    return *service;
}

namespace {

// Terminals by the class of their windows' WM_CLASS (or the application id a Wayland-era build sets
// there), folded to lower case, with the paste keys each honours out of the box.
const QHash<QString, std::optional<PasteChord>>& terminalChords()
{
    // Built once on first use. Every name is folded to lower case here, and isTerminalApplication
    // and terminalPasteChord fold their argument too, so "XTerm" and "xterm" find the same entry.
    static const QHash<QString, std::optional<PasteChord>> chords = [] {
        const auto shiftInsert = std::optional<PasteChord>(PasteChord::shiftInsert);
        const auto controlShiftV = std::optional<PasteChord>(PasteChord::controlShiftV);
        const std::pair<const char*, std::optional<PasteChord>> entries[] = {
            // Ctrl+Shift+V reaches these as ^V: they paste PRIMARY on Shift+Insert.
            {"XTerm", shiftInsert}, {"UXTerm", shiftInsert}, {"URxvt", shiftInsert}, {"Rxvt", shiftInsert},
            {"Eterm", shiftInsert},
            {"st-256color", controlShiftV}, {"Terminator", controlShiftV}, {"Mate-terminal", controlShiftV},
            {"Lxterminal", controlShiftV}, {"foot", controlShiftV}, {"footclient", controlShiftV},
            {"Alacritty", controlShiftV}, {"io.alacritty", controlShiftV}, {"kitty", controlShiftV},
            {"net.kovidgoyal.kitty", controlShiftV}, {"konsole", controlShiftV}, {"org.kde.konsole", controlShiftV},
            {"yakuake", controlShiftV}, {"Gnome-terminal", controlShiftV}, {"org.gnome.Terminal", controlShiftV},
            {"kgx", controlShiftV}, {"org.gnome.Console", controlShiftV}, {"Xfce4-terminal", controlShiftV},
            {"Tilix", controlShiftV}, {"com.gexperts.Tilix", controlShiftV}, {"org.wezfurlong.wezterm", controlShiftV},
            {"com.github.wez.wezterm", controlShiftV}, {"Guake", controlShiftV}, {"Tilda", controlShiftV},
            {"Sakura", controlShiftV}, {"terminology", controlShiftV}, {"qterminal", controlShiftV},
            {"cool-retro-term", controlShiftV}, {"Ghostty", controlShiftV}, {"com.mitchellh.ghostty", controlShiftV},
            {"Hyper", controlShiftV}, {"co.zeit.hyper", controlShiftV}, {"Deepin-terminal", controlShiftV},
            {"dev.warp.Warp-Stable", controlShiftV},
            // Terminals of other systems, known by their bundle ids: their keys here are not known.
            {"com.cmuxterm.app", std::nullopt}, {"com.googlecode.iterm2", std::nullopt},
            {"com.apple.Terminal", std::nullopt},
        };
        // A name that folds to one already inserted would replace that earlier entry's chord.
        QHash<QString, std::optional<PasteChord>> folded;
        for (const auto& [id, chord] : entries)
            folded.insert(QString::fromLatin1(id).toLower(), chord);
        return folded;
    }();
    return chords;
}

} // namespace

// An empty id is never a terminal. A terminal listed with no chord still counts, because contains
// looks at the key only.
bool TextInsertionService::isTerminalApplication(const QString& id)
{
    return !id.isEmpty() && terminalChords().contains(id.toLower());
}

std::optional<PasteChord> TextInsertionService::terminalPasteChord(const QString& id)
{
    // Both an unlisted id and a listed one without known keys give nullopt, so the caller cannot
    // tell them apart from this value alone.
    return id.isEmpty() ? std::nullopt : terminalChords().value(id.toLower(), std::nullopt);
}

// Worked case: class "XTerm" with primaryHeld false gives windowClass evidence and Shift+Insert at
// first. The keys are then dropped, and the notice becomes pasteUnavailableClipboardOnly. Class
// "firefox", with no other clue, takes the last branch: Ctrl+V, no notice, and
// asksAccessibilityFirst kept true.
PastePlan TextInsertionService::planPaste(const TerminalClues& clues, bool primaryHeld)
{
    PastePlan plan;
    const QString windowClass = clues.windowClass.value_or(QString());
    // Branch order is the strength order of TerminalEvidence. A class match wins even if the role
    // or pseudo-terminal clue also holds.
    if (isTerminalApplication(windowClass)) {
        plan.terminal = TerminalEvidence::windowClass;
        plan.keys = terminalPasteChord(windowClass);
    } else if (clues.accessibleRoleTerminal) {
        // The terminals that tell their role (VTE's and Konsole's) all paste on Ctrl+Shift+V.
        plan.terminal = TerminalEvidence::accessibleRole;
        plan.keys = PasteChord::controlShiftV;
    } else if (isTerminalApplication(clues.instanceName)) {
        // Known only by instance name, or only by a pseudo-terminal below, the plan keeps keys
        // empty, so no keystroke is posted.
        plan.terminal = TerminalEvidence::instanceName;
    } else if (clues.holdsPseudoTerminalMaster.value_or(false)) {
        plan.terminal = TerminalEvidence::pseudoTerminal;
    } else {
        // Non-terminals return early, keeping the default asksAccessibilityFirst true and leaving
        // notice empty.
        plan.keys = PasteChord::controlV;
        return plan;
    }
    // Among terminals, only pseudo-terminal evidence still tries the accessibility route first.
    // Every other kind of terminal goes straight to the clipboard.
    plan.asksAccessibilityFirst = plan.terminal == TerminalEvidence::pseudoTerminal;
    // Without PRIMARY, Shift+Insert would paste whatever was selected last.
    if (plan.keys == PasteChord::shiftInsert && !primaryHeld)
        plan.keys.reset();
    // Every terminal plan leaves with a notice set, which insert dereferences without checking.
    plan.notice = primaryHeld ? TextInsertionBlockedCause::pasteUnavailable : TextInsertionBlockedCause::pasteUnavailableClipboardOnly;
    return plan;
}

// Worked case: "a\r\nb\tc" followed by ESC "[31m" becomes "a\nb\tc[31m" for a field and "a b
// c[31m" for a terminal. The CR LF folds to one break, and ESC is dropped while the printable
// "[31m" stays.
QString TextInsertionService::insertableText(const QString& text, bool terminal)
{
    const QChar lineBreak = terminal ? QChar(u' ') : QChar(u'\n');
    QString safe;
    safe.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        // Only a CR directly followed by LF is skipped. The LF then emits the single break, while
        // a lone CR becomes a break itself.
        if (c == u'\r' && i + 1 < text.size() && text.at(i + 1) == u'\n')
            continue; // CR LF is one break
        if (c == u'\n' || c == u'\r' || c == u'\v' || c == u'\f' || c == 0x85 || c == 0x2028 || c == 0x2029)
            safe += lineBreak;
        else if (c == u'\t')
            safe += terminal ? QChar(u' ') : QChar(u'\t');
        // Every other control character goes, ESC (and with it any escape sequence's power) first.
        else if (!(c < 0x20 || (c >= 0x7f && c <= 0x9f)))
            safe += QChar(c);
    }
    // Drops only control characters, so the result is never longer than the input.
    return safe;
}

TextInsertionResult TextInsertionService::insert(const QString& dictated)
{
    // With no frontWindow the clues are empty, and the plan treats the target as a non-terminal.
    TerminalClues clues = frontWindow_ ? frontWindow_() : TerminalClues();
    // The target name feeds only the log lines.
    const QString target = clues.windowClass && !clues.windowClass->isEmpty() ? *clues.windowClass : QStringLiteral("unknown");
    // The focused view's role is asked only when the class does not already tell.
    if (!isTerminalApplication(clues.windowClass.value_or(QString())))
        clues.accessibleRoleTerminal = clues.accessibleRoleTerminal || accessibilityInserter_.focusIsTerminal();
    // This first plan assumes PRIMARY is not held. It only decides whether the target is a
    // terminal and which route comes first; the keys are planned again after the clipboard is set.
    PastePlan plan = planPaste(clues, false);
    const bool terminal = plan.isTerminal();
    const bool preferClipboard = !plan.asksAccessibilityFirst;
    // The cleaned text is what the clipboard and the notices get. For a terminal, line breaks and
    // tabs are already spaces.
    const QString text = insertableText(dictated, terminal);
    qCInfo(lcTextInsertion).noquote() << QStringLiteral("insert target=%1 len=%2 preferClipboard=%3 terminal=%4")
                                             .arg(target)
                                             .arg(characterCount(text))
                                             .arg(preferClipboard ? QStringLiteral("true") : QStringLiteral("false"))
                                             .arg(QLatin1String(toString(plan.terminal)));

    // This starting value is replaced on every path that reports it: by the accessibility outcome
    // for non-terminals, and by the plan's notice for terminals.
    TextInsertionBlockedCause cause = TextInsertionBlockedCause::pasteUnavailable;
    if (!preferClipboard) {
        // A field takes line breaks; only what ends on the clipboard of a terminal loses them.
        const AccessibilityInsertion outcome = accessibilityInserter_.insert(terminal ? insertableText(dictated, false) : text);
        if (outcome == AccessibilityInsertion::inserted) {
            qCInfo(lcTextInsertion).noquote() << QStringLiteral("inserted via AX (target=%1)").arg(target);
            return TextInsertionResult::insertedByAccessibility();
        }
        qCInfo(lcTextInsertion).noquote() << QStringLiteral("AX insert failed → clipboard paste fallback (target=%1)").arg(target);
        qCInfo(lcTextInsertion).noquote() << "AX outcome:" << toString(outcome);
        // Any outcome other than notTrusted or noFocusedField, including ones added later, is
        // reported as fieldRefused.
        cause = outcome == AccessibilityInsertion::notTrusted ? TextInsertionBlockedCause::accessibilityMissing
                : outcome == AccessibilityInsertion::noFocusedField ? TextInsertionBlockedCause::noFocusedField
                                                                    : TextInsertionBlockedCause::fieldRefused;
    }

    // The snapshot is taken before writing so a failed write can put back whatever the clipboard
    // held.
    const ClipboardSnapshot snapshot = clipboard_.snapshot();
    // When the clipboard takes nothing, no paste is tried. The notice keeps the text, and its Copy
    // retries through copyAgain.
    if (!clipboard_.setString(text)) {
        clipboard_.restore(snapshot);
        notifier_.showInsertionFailedTextNotPreserved(text, accessibilitySettingsURL_, [this, text] { copyAgain(text); });
        return TextInsertionResult::leftOnClipboard(TextInsertionBlockedReason::clipboardUnavailable);
    }
    // Terminals that paste PRIMARY (and a user who pastes by hand with Shift+Insert or the middle
    // button) find the text there too.
    const bool selectionHeld = terminal && clipboard_.setSelection(text);
    // Planned again now that PRIMARY is known. For example, XTerm keeps Shift+Insert only if
    // setSelection succeeded; otherwise it gets no keys and the clipboard-only notice.
    plan = planPaste(clues, selectionHeld);
    const std::optional<PasteChord> chord = plan.keys;
    if (terminal) {
        // A terminal gets only keys it is known to paste on; without them the notice says how to paste.
        // With keys, only a missing permission stopped them.
        cause = chord && accessibilityTrusted_ && !accessibilityTrusted_() ? TextInsertionBlockedCause::accessibilityMissing
                                                                           : *plan.notice;
        if (!chord)
            qCInfo(lcTextInsertion).noquote() << QStringLiteral("no paste keys for target=%1 (terminal by %2, PRIMARY %3); none posted")
                                                     .arg(target, QLatin1String(toString(plan.terminal)),
                                                          selectionHeld ? QStringLiteral("set") : QStringLiteral("unavailable"));
    }
    if (chord && pastePerformer_.performPaste(*chord)) {
        // The keys went out; whether the target pasted, nothing tells.
        qCInfo(lcTextInsertion).noquote()
            << QStringLiteral("posted %1 to paste (target=%2); the paste itself is not confirmed").arg(QLatin1String(toString(*chord)), target);
        // A successful post ends the call with no notice, because the clipboard write already
        // succeeded.
        return TextInsertionResult::insertedByClipboardPaste();
    }
    // Reached when there are no keys or the performer could not post them; a non-terminal keeps
    // the cause from the accessibility outcome.
    qCInfo(lcTextInsertion).noquote() << QStringLiteral("left on clipboard (%1, target=%2)").arg(QLatin1String(toString(cause)), target);
    // The notice is not shown here but once the clipboard reports whether the text actually stuck.
    reportLeftOnClipboard(text, cause);
    // The result says pasteBlocked even if the clipboard later turns out not to hold the text;
    // only the notice reflects that.
    return TextInsertionResult::leftOnClipboard(TextInsertionBlockedReason::pasteBlocked);
}

// outcomeOf answers through the callback, which captures this. The service must outlive the
// answer; the shared service is never destroyed.
void TextInsertionService::reportLeftOnClipboard(const QString& text, TextInsertionBlockedCause cause)
{
    clipboard_.outcomeOf(text, [this, text, cause](CopyOutcome outcome) {
        // Only a confirmed write gets the cause-specific notice. Any other outcome falls back to
        // the notice that holds the text itself.
        if (outcome == CopyOutcome::written) {
            notifier_.showInsertionBlocked(cause, accessibilitySettingsURL_);
            return;
        }
        qCInfo(lcTextInsertion) << "the text is not on the clipboard (" << toString(outcome) << "); the notice keeps it";
        showTextNotCopied(text, outcome);
    });
}

// The notice's Copy captures the text by value and runs copyAgain, so each press starts a fresh
// write-and-check cycle.
void TextInsertionService::showTextNotCopied(const QString& text, CopyOutcome outcome)
{
    notifier_.showTextNotCopied(text, outcome, [this, text] { copyAgain(text); });
}

void TextInsertionService::copyAgain(const QString& text)
{
    // A clipboard that takes nothing at all is still the unavailable clipboard, not a desktop that
    // kept its own text: the notice says which it was.
    if (!clipboard_.setString(text)) {
        // The same unavailable-clipboard notice is shown again with a new Copy, so the user can
        // keep retrying.
        qCInfo(lcTextInsertion) << "the clipboard is still unavailable; the notice keeps the text";
        notifier_.showInsertionFailedTextNotPreserved(text, accessibilitySettingsURL_, [this, text] { copyAgain(text); });
        return;
    }
    // A write that returned true can still be refused by the desktop, so the outcome is checked
    // again before the notice counts as answered.
    clipboard_.outcomeOf(text, [this, text](CopyOutcome outcome) {
        if (outcome != CopyOutcome::written)
            showTextNotCopied(text, outcome);
        else
            qCInfo(lcTextInsertion) << "text copied from the notice";
    });
}

} // namespace kelvara
