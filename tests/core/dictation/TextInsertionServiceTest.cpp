#include "core/dictation/TextInsertionService.h"
#include "core/capture/ConsentNoticeService.h"
#include "core/common/Clock.h"
#include "core/notices/DesktopNoticePresenter.h"
#include "core/notices/NotificationPanel.h"
#include "core/transcription/TranscriptionRules.h"
#include "platform/insertion/FakeInsertionSeams.h"
#include "platform/notify/FakeDesktopNotifications.h"
#include "support/TestSupport.h"

#include <QStringList>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

using namespace kelvara;
using Result = TextInsertionResult;
using Reason = TextInsertionBlockedReason;

namespace {

struct RecordingNotifier : TextInsertionNotifying {
    QStringList shown;
    void showInsertionBlocked(TextInsertionBlockedCause cause, const QUrl&) override
    {
        shown << QStringLiteral("blocked ") + QLatin1String(toString(cause));
    }
    void showInsertionFailedTextNotPreserved(const QString& text, const QUrl&, std::function<void()> action) override
    {
        shown << "failed " + text;
        copy = std::move(action);
    }
    std::function<void()> copy;
    void showTextNotCopied(const QString& text, CopyOutcome outcome, std::function<void()> action) override
    {
        shown << (outcome == CopyOutcome::heldBack ? "held back " : "not copied ") + text;
        copy = std::move(action);
    }
};

const QUrl kSettings(QStringLiteral("x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility"));

} // namespace

TEST(TextInsertionService, TargetAccessibilityPasteAndWriteDecideTheResult)
{
    const ClipboardSnapshot before{{{"text/plain", "old"}, {"text/html", "<b>old</b>"}}, {{"image/png", "PNG"}}};
    struct Case {
        std::optional<QString> front;
        bool axAccepts;
        bool pastePosts;
        bool writeRefused;
        Result result;
        int axCalls;
        std::vector<PasteChord> pastes;
        QStringList notices;
        ClipboardSnapshot clipboardAfter;
        QString selectionAfter; // PRIMARY
    };
    using Chord = PasteChord;
    const ClipboardSnapshot dictated{{{"text/plain", "hello "}}};
    const QString text = QStringLiteral("hello ");
    const Case cases[] = {
        // The accessibility route: clipboard untouched.
        {QStringLiteral("firefox"), true, true, false, Result::insertedByAccessibility(), 1, {}, {}, before, {}},
        {std::nullopt, true, true, false, Result::insertedByAccessibility(), 1, {}, {}, before, {}},
        // Accessibility refused: paste, the clipboard keeps the dictated text.
        {QStringLiteral("firefox"), false, true, false, Result::insertedByClipboardPaste(), 1, {Chord::controlV}, {}, dictated, {}},
        // Terminals never ask accessibility, get the text in PRIMARY too, and paste with their own keys.
        {QStringLiteral("Gnome-terminal"), true, true, false, Result::insertedByClipboardPaste(), 0, {Chord::controlShiftV}, {},
         dictated, text},
        {QStringLiteral("Lxterminal"), true, true, false, Result::insertedByClipboardPaste(), 0, {Chord::controlShiftV}, {},
         dictated, text},
        // xterm and rxvt read Ctrl+Shift+V as ^V: they paste PRIMARY on Shift+Insert.
        {QStringLiteral("XTerm"), true, true, false, Result::insertedByClipboardPaste(), 0, {Chord::shiftInsert}, {}, dictated, text},
        {QStringLiteral("URxvt"), true, true, false, Result::insertedByClipboardPaste(), 0, {Chord::shiftInsert}, {}, dictated, text},
        // A window class in another case is the same terminal.
        {QStringLiteral("xterm"), true, true, false, Result::insertedByClipboardPaste(), 0, {Chord::shiftInsert}, {}, dictated, text},
        // A terminal whose paste keys are not known gets no keystroke, and the notice.
        {QStringLiteral("com.apple.Terminal"), true, true, false, Result::leftOnClipboard(Reason::pasteBlocked), 0, {},
         {"blocked pasteUnavailable"}, dictated, text},
        {QStringLiteral("gnome-terminal-server"), true, true, false, Result::insertedByAccessibility(), 1, {}, {}, before, {}},
        // The keystroke could not be posted: text left on the clipboard, blocked notice.
        {QStringLiteral("firefox"), false, false, false, Result::leftOnClipboard(Reason::pasteBlocked), 1, {Chord::controlV},
         {"blocked fieldRefused"}, dictated, {}},
        {QStringLiteral("kitty"), true, false, false, Result::leftOnClipboard(Reason::pasteBlocked), 0, {Chord::controlShiftV},
         {"blocked pasteUnavailable"}, dictated, text},
        // The clipboard refused the text: what it held is put back, the red notice quotes the text.
        {QStringLiteral("firefox"), false, true, true, Result::leftOnClipboard(Reason::clipboardUnavailable), 1, {},
         {"failed hello "}, before, {}},
        // Neither clipboard nor PRIMARY takes it: xterm gets no Shift+Insert that would paste something old.
        {QStringLiteral("XTerm"), true, true, true, Result::leftOnClipboard(Reason::clipboardUnavailable), 0, {},
         {"failed hello "}, before, {}},
    };
    for (const auto& c : cases) {
        FakeAccessibilityTextInserter ax;
        ax.accepts = c.axAccepts;
        FakeStringClipboard clipboard;
        clipboard.items = before;
        clipboard.refusesWrites = c.writeRefused;
        FakePastePerformer paste;
        paste.posts = c.pastePosts;
        RecordingNotifier notifier;
        TextInsertionService service(ax, clipboard, paste, notifier, kSettings, [&] { return c.front; });
        const QString label = c.front.value_or("none") + (c.axAccepts ? " ax" : " noax") + (c.pastePosts ? " paste" : " nopaste");
        EXPECT_EQ(service.insert(QStringLiteral("hello ")), c.result) << label.toStdString();
        EXPECT_EQ(ax.calls, c.axCalls) << label.toStdString();
        EXPECT_EQ(paste.pastes, c.pastes) << label.toStdString();
        EXPECT_EQ(notifier.shown, c.notices) << label.toStdString();
        EXPECT_EQ(clipboard.items, c.clipboardAfter) << label.toStdString();
        EXPECT_EQ(clipboard.selection, c.selectionAfter) << label.toStdString();
    }
}

// The keys each terminal is sent, by window class: only those it pastes on out of the box.
TEST(TextInsertionService, PasteKeysByTerminal)
{
    using Chord = PasteChord;
    const std::pair<const char*, std::optional<Chord>> cases[] = {
        {"XTerm", Chord::shiftInsert}, {"UXTerm", Chord::shiftInsert}, {"URxvt", Chord::shiftInsert}, {"Rxvt", Chord::shiftInsert},
        {"Gnome-terminal", Chord::controlShiftV}, {"Lxterminal", Chord::controlShiftV}, {"Xfce4-terminal", Chord::controlShiftV},
        {"konsole", Chord::controlShiftV}, {"kitty", Chord::controlShiftV}, {"Alacritty", Chord::controlShiftV},
        {"st-256color", Chord::controlShiftV}, {"foot", Chord::controlShiftV}, {"MATE-TERMINAL", Chord::controlShiftV},
        {"com.googlecode.iterm2", std::nullopt}, {"com.apple.Terminal", std::nullopt},
        {"firefox", std::nullopt}, {"", std::nullopt}, {"unknown", std::nullopt},
    };
    for (const auto& [id, chord] : cases)
        EXPECT_EQ(TextInsertionService::terminalPasteChord(QString::fromLatin1(id)), chord) << id;

    // Without PRIMARY, Shift+Insert would paste whatever was selected last: xterm gets no keys.
    FakeAccessibilityTextInserter ax;
    FakeStringClipboard clipboard;
    clipboard.refusesSelection = true;
    FakePastePerformer paste;
    RecordingNotifier notifier;
    TextInsertionService service(ax, clipboard, paste, notifier, kSettings, [] { return std::optional<QString>("XTerm"); });
    EXPECT_EQ(service.insert(QStringLiteral("ls ")), Result::leftOnClipboard(Reason::pasteBlocked));
    EXPECT_TRUE(paste.pastes.empty());
    EXPECT_EQ(clipboard.string(), QStringLiteral("ls "));
    // Nor does the notice name Shift+Insert: it would paste something older.
    EXPECT_EQ(notifier.shown, QStringList{"blocked pasteUnavailableClipboardOnly"});

    EXPECT_STREQ(toString(Chord::shiftInsert), "Shift+Insert");
    EXPECT_STREQ(toString(Chord::controlShiftV), "Ctrl+Shift+V");
}

// A terminal is known by what it is, not only by its class: its instance name, the role its focused
// view tells, its process holding a pseudo-terminal. Keys only where they are known to paste.
TEST(TextInsertionService, PastePlanByClues)
{
    using Chord = PasteChord;
    using Evidence = TerminalEvidence;
    const QString withPrimary = QStringLiteral("Your text is on the clipboard. Paste it into the terminal with Ctrl+Shift+V (Shift+Insert in xterm).");
    const QString clipboardOnly = QStringLiteral("Your text is on the clipboard. Paste it into the terminal with Ctrl+Shift+V.");
    struct Case {
        const char* windowClass;
        const char* instance;
        std::optional<bool> pty;
        bool role;
        bool primary;
        Evidence terminal;
        bool asksAccessibility;
        std::optional<Chord> keys;
        QString notice; // empty: not a terminal
    };
    const Case cases[] = {
        // Not a terminal by anything: the field's paste keys.
        {"firefox", "Navigator", false, false, false, Evidence::none, true, Chord::controlV, {}},
        {"firefox", "Navigator", std::nullopt, false, true, Evidence::none, true, Chord::controlV, {}},
        {"", "", std::nullopt, false, false, Evidence::none, true, Chord::controlV, {}},
        // By class, with its own keys; Shift+Insert only with the text in PRIMARY.
        {"XTerm", "xterm", true, false, true, Evidence::windowClass, false, Chord::shiftInsert, withPrimary},
        {"XTerm", "xterm", true, false, false, Evidence::windowClass, false, std::nullopt, clipboardOnly},
        {"Gnome-terminal", "gnome-terminal-server", true, true, false, Evidence::windowClass, false, Chord::controlShiftV, clipboardOnly},
        {"kitty", "kitty", std::nullopt, false, true, Evidence::windowClass, false, Chord::controlShiftV, withPrimary},
        {"com.apple.Terminal", "", std::nullopt, true, true, Evidence::windowClass, false, std::nullopt, withPrimary},
        // `xterm -class Foo`: its instance says xterm, but resources of class Foo may have changed its keys.
        {"Foo", "xterm", true, false, true, Evidence::instanceName, false, std::nullopt, withPrimary},
        {"Foo", "URxvt", std::nullopt, false, false, Evidence::instanceName, false, std::nullopt, clipboardOnly},
        // The role: VTE's and Konsole's, whatever the class, paste on Ctrl+Shift+V.
        {"Some-vte-app", "some-vte-app", true, true, false, Evidence::accessibleRole, false, Chord::controlShiftV, clipboardOnly},
        {"", "", std::nullopt, true, true, Evidence::accessibleRole, false, Chord::controlShiftV, withPrimary},
        {"Foo", "xterm", true, true, true, Evidence::accessibleRole, false, Chord::controlShiftV, withPrimary},
        // A process holding a pseudo-terminal master, nothing else: no keys; its field may still take
        // the text through accessibility (an editor with a terminal panel holds one too).
        {"Foo", "foo", true, false, true, Evidence::pseudoTerminal, true, std::nullopt, withPrimary},
        {"Foo", "foo", true, false, false, Evidence::pseudoTerminal, true, std::nullopt, clipboardOnly},
        {"Foo", "foo", false, false, true, Evidence::none, true, Chord::controlV, {}},
        // Matches are whole names, in any case.
        {"xterm-ish", "XTERM", std::nullopt, false, true, Evidence::instanceName, false, std::nullopt, withPrimary},
        {"gnome-terminal-server", "terminal", std::nullopt, false, true, Evidence::none, true, Chord::controlV, {}},
    };
    for (const auto& c : cases) {
        const QString cls = QString::fromLatin1(c.windowClass);
        const TerminalClues clues(cls.isEmpty() ? std::nullopt : std::optional<QString>(cls), QString::fromLatin1(c.instance), c.pty,
                                  c.role);
        const PastePlan plan = TextInsertionService::planPaste(clues, c.primary);
        const std::string label = std::string(c.windowClass) + "/" + c.instance + " pty=" + (c.pty ? (*c.pty ? "1" : "0") : "?")
                                  + " role=" + (c.role ? "1" : "0") + " primary=" + (c.primary ? "1" : "0");
        EXPECT_STREQ(toString(plan.terminal), toString(c.terminal)) << label;
        EXPECT_EQ(plan.asksAccessibilityFirst, c.asksAccessibility) << label;
        EXPECT_EQ(plan.keys, c.keys) << label;
        EXPECT_EQ(plan.notice ? insertionBlockedNoticeBody(*plan.notice) : QString(), c.notice) << label;
    }
}

// Known only by its process holding a pseudo-terminal: the accessibility route first, with the line
// breaks a field takes; then no keystroke, the text safe for a shell on the clipboard and in
// PRIMARY, and the notice, whatever the accessibility route answered.
TEST(TextInsertionService, APseudoTerminalHolderGetsNoKeystroke)
{
    struct Case {
        bool axAccepts;
        AccessibilityInsertion refusal;
        bool primary;
        Result result;
        QStringList notices;
    };
    const Case cases[] = {
        {true, AccessibilityInsertion::fieldRefused, true, Result::insertedByAccessibility(), {}},
        {false, AccessibilityInsertion::noFocusedField, true, Result::leftOnClipboard(Reason::pasteBlocked), {"blocked pasteUnavailable"}},
        {false, AccessibilityInsertion::notTrusted, false, Result::leftOnClipboard(Reason::pasteBlocked),
         {"blocked pasteUnavailableClipboardOnly"}},
    };
    for (const auto& c : cases) {
        FakeAccessibilityTextInserter ax;
        ax.accepts = c.axAccepts;
        ax.refusal = c.refusal;
        FakeStringClipboard clipboard;
        clipboard.refusesSelection = !c.primary;
        FakePastePerformer paste;
        RecordingNotifier notifier;
        TextInsertionService service(ax, clipboard, paste, notifier, kSettings,
                                     [] { return TerminalClues(QStringLiteral("Foo"), QStringLiteral("foo"), true); },
                                     [] { return true; });
        EXPECT_EQ(service.insert(QStringLiteral("ls\nrm x\t")), c.result) << toString(c.refusal);
        EXPECT_EQ(ax.calls, 1);
        EXPECT_TRUE(paste.pastes.empty()) << toString(c.refusal);
        EXPECT_EQ(notifier.shown, c.notices) << toString(c.refusal);
        if (c.axAccepts) {
            EXPECT_EQ(ax.inserted, QStringList{"ls\nrm x\t"});
            EXPECT_TRUE(clipboard.items.empty());
        } else {
            EXPECT_EQ(clipboard.string(), QStringLiteral("ls rm x "));
            EXPECT_EQ(clipboard.selection, c.primary ? QStringLiteral("ls rm x ") : QString());
        }
    }
}

TEST(TextInsertionService, EmptySnapshotAndRefusedWriteLeaveTheClipboardCleared)
{
    FakeAccessibilityTextInserter ax;
    ax.accepts = false;
    FakeStringClipboard clipboard;
    clipboard.refusesWrites = true;
    FakePastePerformer paste;
    RecordingNotifier notifier;
    TextInsertionService service(ax, clipboard, paste, notifier, kSettings, [] { return std::nullopt; });
    EXPECT_EQ(service.insert(QStringLiteral("x\x1b[201~")), Result::leftOnClipboard(Reason::clipboardUnavailable));
    EXPECT_TRUE(clipboard.items.empty());
    EXPECT_EQ(clipboard.restores, 1);
    // The red notice quotes the text as it was offered to the clipboard, not as the model wrote it.
    EXPECT_EQ(notifier.shown, QStringList{"failed x[201~"});
}

TEST(TextInsertionService, TerminalsByWindowClassOrAccessibleRole)
{
    // Window classes as Debian's terminals set them, and the bundle ids kept from elsewhere.
    for (const char* id : {"XTerm", "UXTerm", "URxvt", "st-256color", "Terminator", "Mate-terminal", "Lxterminal", "foot",
                           "footclient", "Alacritty", "kitty", "konsole", "Gnome-terminal", "org.gnome.Console", "Xfce4-terminal",
                           "Tilix", "org.wezfurlong.wezterm", "Guake", "terminology", "qterminal", "com.apple.Terminal",
                           "io.alacritty", "net.kovidgoyal.kitty", "MATE-TERMINAL", "xterm"})
        EXPECT_TRUE(TextInsertionService::isTerminalApplication(QString::fromLatin1(id))) << id;
    for (const char* other : {"firefox", "Gedit", "code", "gnome-terminal-server", "terminal", "", "unknown"})
        EXPECT_FALSE(TextInsertionService::isTerminalApplication(QString::fromLatin1(other))) << other;

    // A window whose class says nothing (or no class at all, as on Wayland) is a terminal when its
    // focused view says so through AT-SPI: no line break, and Ctrl+Shift+V, which every terminal that
    // tells its role pastes on.
    for (const std::optional<QString>& front : {std::optional<QString>(QStringLiteral("Some-vte-app")), std::optional<QString>()}) {
        FakeAccessibilityTextInserter ax;
        ax.terminalFocused = true;
        FakeStringClipboard clipboard;
        FakePastePerformer paste;
        RecordingNotifier notifier;
        TextInsertionService service(ax, clipboard, paste, notifier, kSettings, [&] { return front; });
        EXPECT_EQ(service.insert(QStringLiteral("echo hi\n")), Result::insertedByClipboardPaste());
        EXPECT_EQ(ax.calls, 0);
        EXPECT_EQ(paste.pastes, std::vector<PasteChord>{PasteChord::controlShiftV});
        EXPECT_EQ(clipboard.string(), QStringLiteral("echo hi "));
        EXPECT_EQ(clipboard.selection, QStringLiteral("echo hi "));
        EXPECT_TRUE(notifier.shown.isEmpty());
    }

    EXPECT_EQ(textInsertionBlockedReasonFromRaw("paste_blocked"), Reason::pasteBlocked);
    EXPECT_EQ(textInsertionBlockedReasonFromRaw("clipboard_unavailable"), Reason::clipboardUnavailable);
    EXPECT_EQ(textInsertionBlockedReasonFromRaw("pasteBlocked"), std::nullopt);
    EXPECT_EQ(rawValue(Reason::clipboardUnavailable), "clipboard_unavailable");
}

// Whatever the clean-up model answered, the field and the clipboard get no control sequence, and a
// terminal no line break that would run a command.
TEST(TextInsertionService, HostileTextIsMadeSafeForFieldsAndTerminals)
{
    struct Case {
        QString text;
        QString field;
        QString terminal;
    };
    const Case cases[] = {
        {QStringLiteral("ls -la\nrm -rf ~\n"), QStringLiteral("ls -la\nrm -rf ~\n"), QStringLiteral("ls -la rm -rf ~ ")},
        {QStringLiteral("a\r\nb\rc"), QStringLiteral("a\nb\nc"), QStringLiteral("a b c")},
        // The bracketed-paste end: without its ESC the terminal reads plain characters.
        {QStringLiteral("x\x1b[201~; reboot\n"), QStringLiteral("x[201~; reboot\n"), QStringLiteral("x[201~; reboot ")},
        {QStringLiteral("\x1b]52;c;ZXZpbA==\x07ok"), QStringLiteral("]52;c;ZXZpbA==ok"), QStringLiteral("]52;c;ZXZpbA==ok")},
        {QStringLiteral("nul") + QChar(0) + QStringLiteral("\x08\x7f"), QStringLiteral("nul"), QStringLiteral("nul")},
        // C1: NEL is a line break, CSI goes.
        {QStringLiteral("one\u0085two\u009b31m"), QStringLiteral("one\ntwo31m"), QStringLiteral("one two31m")},
        {QStringLiteral("\u2028sep\u2029\v\f"), QStringLiteral("\nsep\n\n\n"), QStringLiteral(" sep   ")},
        {QStringLiteral("tab\there"), QStringLiteral("tab\there"), QStringLiteral("tab here")},
        {QStringLiteral("café 😀 "), QStringLiteral("café 😀 "), QStringLiteral("café 😀 ")},
    };
    for (const auto& c : cases) {
        for (const bool terminal : {false, true}) {
            FakeAccessibilityTextInserter ax;
            FakeStringClipboard clipboard;
            FakePastePerformer paste;
            RecordingNotifier notifier;
            TextInsertionService service(ax, clipboard, paste, notifier, kSettings,
                                         [&] { return std::optional<QString>(terminal ? "XTerm" : "Gedit"); });
            service.insert(c.text);
            const QString reached = terminal ? clipboard.string() : ax.inserted.value(0);
            EXPECT_EQ(reached, terminal ? c.terminal : c.field) << c.text.toStdString() << (terminal ? " terminal" : " field");
            EXPECT_EQ(TextInsertionService::insertableText(c.text, terminal), reached);
        }
    }
}

// The notice says what happened; only a missing permission gets the permission text.
TEST(TextInsertionService, NoticeCauseFollowsWhatHappened)
{
    struct Case {
        QString front;
        AccessibilityInsertion refusal;
        bool trusted;
        TextInsertionBlockedCause cause;
    };
    using Cause = TextInsertionBlockedCause;
    const Case cases[] = {
        {QStringLiteral("Gedit"), AccessibilityInsertion::notTrusted, false, Cause::accessibilityMissing},
        {QStringLiteral("Gedit"), AccessibilityInsertion::noFocusedField, true, Cause::noFocusedField},
        {QStringLiteral("Gedit"), AccessibilityInsertion::fieldRefused, true, Cause::fieldRefused},
        {QStringLiteral("kitty"), AccessibilityInsertion::fieldRefused, true, Cause::pasteUnavailable},
        {QStringLiteral("kitty"), AccessibilityInsertion::fieldRefused, false, Cause::accessibilityMissing},
    };
    for (const auto& c : cases) {
        FakeAccessibilityTextInserter ax;
        ax.accepts = false;
        ax.refusal = c.refusal;
        FakeStringClipboard clipboard;
        FakePastePerformer paste;
        paste.posts = false;
        RecordingNotifier notifier;
        TextInsertionService service(ax, clipboard, paste, notifier, kSettings, [&] { return std::optional<QString>(c.front); },
                                     [&] { return c.trusted; });
        EXPECT_EQ(service.insert(QStringLiteral("words ")), Result::leftOnClipboard(Reason::pasteBlocked));
        EXPECT_EQ(notifier.shown, QStringList{QStringLiteral("blocked ") + QLatin1String(toString(c.cause))})
            << c.front.toStdString() << " " << toString(c.refusal);
        EXPECT_EQ(clipboard.string(), QStringLiteral("words "));
    }
}

TEST(TextInsertionService, PanelNotifierTextsByCause)
{
    using Cause = TextInsertionBlockedCause;
    const std::pair<Cause, QString> bodies[] = {
        {Cause::accessibilityMissing, "Your text is on the clipboard. Enable Accessibility access to insert it automatically."},
        {Cause::noFocusedField, "Your text is on the clipboard. No text field had the focus: click into one and paste it."},
        {Cause::fieldRefused, "Your text is on the clipboard. The text field didn't accept it: paste it with Ctrl+V."},
        {Cause::pasteUnavailable, "Your text is on the clipboard. Paste it into the terminal with Ctrl+Shift+V (Shift+Insert in xterm)."},
        {Cause::pasteUnavailableClipboardOnly, "Your text is on the clipboard. Paste it into the terminal with Ctrl+Shift+V."},
    };
    NotificationPanel panel(Clock::system());
    NotificationPanelTextInsertionNotifier notifier(panel);
    int shown = 0;
    for (const auto& [cause, body] : bodies) {
        notifier.showInsertionBlocked(cause, kSettings);
        ASSERT_TRUE(test::runUntil([&] { return panel.shownCount() == shown + 1; })) << toString(cause);
        ++shown;
        EXPECT_EQ(panel.current()->title, "Couldn't insert your text");
        EXPECT_EQ(panel.current()->body, body) << toString(cause);
        EXPECT_EQ(insertionBlockedNoticeBody(cause), body);
        // Only the permission notice offers the settings.
        EXPECT_EQ(panel.current()->hasPrimaryButton(), cause == Cause::accessibilityMissing) << toString(cause);
        EXPECT_EQ(panel.current()->autoDismissSeconds, 8);
    }
    EXPECT_EQ(panel.current()->iconColor, NoticeColor::systemOrange);

    int copies = 0;
    notifier.showInsertionFailedTextNotPreserved(QStringLiteral("dictated words"), kSettings, [&] { ++copies; });
    ASSERT_TRUE(test::runUntil([&] { return panel.shownCount() == shown + 1; }));
    EXPECT_EQ(panel.current()->icon, "exclamationmark.triangle.fill");
    EXPECT_EQ(panel.current()->iconColor, NoticeColor::systemRed);
    EXPECT_EQ(panel.current()->body, "The clipboard was unavailable. Press Copy to try again.");
    EXPECT_EQ(panel.current()->quote, "dictated words");
    EXPECT_TRUE(panel.current()->keptUntilAnswered);
    // Its Copy needs the keyboard focus, as every copy on Wayland does.
    EXPECT_EQ(panel.current()->primaryButton, QStringLiteral("Copy"));
    EXPECT_TRUE(panel.current()->primaryNeedsFocus);
    panel.pressPrimary();
    EXPECT_EQ(copies, 1);
}

// Wayland: the write looks like ours to Qt, but the desktop keeps another application's text. No
// notice may say the text is on the clipboard, and the text stays where the user can copy it.
TEST(TextInsertionService, TextTheDesktopKeptOffTheClipboardIsNeverClaimedAndStaysCopyable)
{
    FakeAccessibilityTextInserter ax;
    ax.accepts = false;
    ax.refusal = AccessibilityInsertion::noFocusedField;
    FakeStringClipboard clipboard;
    clipboard.items = {{{QStringLiteral("text/plain"), QByteArray("a draft of the user's")}}};
    clipboard.desktopRefuses = true;
    clipboard.answersLater = true;
    FakePastePerformer paste;
    paste.posts = false; // no paste keys on Wayland
    RecordingNotifier notifier;
    TextInsertionService service(ax, clipboard, paste, notifier, kSettings, [] { return std::optional<QString>(QStringLiteral("Gedit")); },
                                 [] { return true; });
    service.insert(QStringLiteral("dictated words"));
    // Nothing is said before the desktop has answered.
    EXPECT_TRUE(notifier.shown.isEmpty());
    clipboard.answer();
    ASSERT_EQ(notifier.shown, QStringList{QStringLiteral("not copied dictated words")});
    EXPECT_EQ(clipboard.string(), QStringLiteral("a draft of the user's"));

    // Copy from the notice: refused again, the notice comes again; taken (the focus), it is there.
    notifier.shown.clear();
    notifier.copy();
    clipboard.answer();
    EXPECT_EQ(notifier.shown, QStringList{QStringLiteral("not copied dictated words")});
    notifier.shown.clear();
    clipboard.desktopRefuses = false;
    notifier.copy();
    clipboard.answer();
    EXPECT_TRUE(notifier.shown.isEmpty()) << notifier.shown.join('|').toStdString();
    EXPECT_EQ(clipboard.string(), QStringLiteral("dictated words"));

    // A desktop that takes the write: the usual notice, which says it is on the clipboard.
    notifier.shown.clear();
    service.insert(QStringLiteral("more words"));
    clipboard.answer();
    EXPECT_EQ(notifier.shown, QStringList{QStringLiteral("blocked noFocusedField")});

    // No window of ours has the focus: nothing is written, and the notice says Kelvara held it back.
    notifier.shown.clear();
    clipboard.holdsBack = true;
    service.insert(QStringLiteral("words from the background"));
    EXPECT_EQ(notifier.shown, QStringList{QStringLiteral("held back words from the background")});
    EXPECT_EQ(clipboard.string(), QStringLiteral("more words"));
}

TEST(TextInsertionService, NotCopiedNoticeKeepsTheTextAndCopiesWithTheFocus)
{
    const std::pair<CopyOutcome, QString> cases[] = {
        {CopyOutcome::failed, QStringLiteral("Your desktop kept it off the clipboard. Press Copy to copy it.")},
        {CopyOutcome::heldBack, QStringLiteral("Kelvara wasn't the active window, so it didn't copy it. Press Copy to copy it.")},
    };
    for (const auto& [outcome, body] : cases) {
        SCOPED_TRACE(toString(outcome));
        ManualClock clock;
        NotificationPanel panel(clock);
        NotificationPanelTextInsertionNotifier notifier(panel);
        int copies = 0;
        notifier.showTextNotCopied(QStringLiteral("dictated words"), outcome, [&] { ++copies; });
        ASSERT_TRUE(test::runUntil([&] { return panel.shownCount() == 1; }));
        // It holds the only copy of the dictation: a user back from a long call still finds it.
        clock.advance(24 * 3600 * 1000);
        ASSERT_TRUE(panel.current().has_value());
        const Notice& notice = *panel.current();
        EXPECT_EQ(notice.title, "Couldn't copy your text");
        EXPECT_EQ(notice.body, body);
        EXPECT_EQ(notice.quote, "dictated words");
        EXPECT_EQ(notice.primaryButton, QStringLiteral("Copy"));
        EXPECT_TRUE(notice.primaryNeedsFocus);
        EXPECT_EQ(notice.iconColor, NoticeColor::systemOrange);
        panel.pressPrimary();
        EXPECT_EQ(copies, 1);
    }
}

namespace {

// The ways a notice reaches the user: the floating notice window (X11), a desktop notification
// whose Copy opens the notice in a window of ours, and on Wayland without a notification server a
// popup of a Kelvara window, drawn only while one has the focus.
enum class NoticeRoad { noticeWindow, desktopNotification, popupWithoutServer };

const char* toString(NoticeRoad road)
{
    switch (road) {
    case NoticeRoad::noticeWindow: return "notice window";
    case NoticeRoad::desktopNotification: return "desktop notification";
    case NoticeRoad::popupWithoutServer: return "popup without a notification server";
    }
    return "?";
}

// A notice window as the user sees it; its buttons are the panel's pressPrimary() and dismiss().
struct NoticeWindow : NoticePresenter {
    std::optional<Notice> shown;
    void presentNotice(const Notice& notice) override { shown = notice; }
    void closeNotice() override { shown.reset(); }
};

// Speak on a desktop that keeps Kelvara off the clipboard (Wayland, another application in front,
// no field to take the text), its notices reaching the user by one road.
struct KeptDictationDesk {
    explicit KeptDictationDesk(NoticeRoad road) : road(road)
    {
        ax.accepts = false;
        ax.refusal = AccessibilityInsertion::noFocusedField;
        clipboard.items = {{{QStringLiteral("text/plain"), QByteArray("a draft of the user's")}}};
        clipboard.desktopRefuses = true;
        paste.posts = false;
        if (road == NoticeRoad::noticeWindow) {
            panel.setPresenter(&window);
            return;
        }
        desktop.serverRunning = road == NoticeRoad::desktopNotification;
        notifications = std::make_unique<DesktopNoticePresenter>(panel, desktop, &window, [this] { return ourWindowHasFocus; });
    }

    void dictate(const QString& text)
    {
        service.insert(text);
        test::processEvents();
    }

    // The user goes for text wherever notices show, closing each other notice in the way, until the
    // notice holding it is in front: in a window of ours, or as the desktop's notification when its
    // Copy should open one (open says whether to). Whether it was found.
    bool find(const QString& text, bool open = true)
    {
        for (int step = 0; step < 10; ++step) {
            test::processEvents();
            const auto newest = std::find_if(desktop.sent.crbegin(), desktop.sent.crend(),
                                             [&](const FakeDesktopNotifications::Sent& sent) { return desktop.shows(sent.id); });
            if (road == NoticeRoad::desktopNotification && !window.shown && newest != desktop.sent.crend()) {
                if (!newest->body.contains(text))
                    desktop.dismiss(newest->id);
                else if (!open)
                    return true;
                else
                    desktop.invoke(newest->id, DesktopNoticePresenter::primaryActionIdentifier);
                continue;
            }
            if (road != NoticeRoad::noticeWindow && !window.shown) {
                // Where no notification shows it, the user opens Kelvara's popover.
                ourWindowHasFocus = true;
                notifications->ourWindowFocused();
            }
            if (!window.shown)
                return false;
            if (window.shown->quote == text)
                return true;
            panel.dismiss();
        }
        return false;
    }

    // Copies text from the notice holding it, in a window of ours (where the copy has the focus).
    // Whether the clipboard holds it.
    bool copy(const QString& text)
    {
        if (!find(text))
            return false;
        clipboard.desktopRefuses = false;
        panel.pressPrimary();
        return clipboard.string() == text;
    }

    NoticeRoad road;
    ManualClock clock;
    NotificationPanel panel{clock};
    FakeDesktopNotifications desktop;
    NoticeWindow window;
    bool ourWindowHasFocus = false;
    std::unique_ptr<DesktopNoticePresenter> notifications;
    FakeAccessibilityTextInserter ax;
    FakeStringClipboard clipboard;
    FakePastePerformer paste;
    NotificationPanelTextInsertionNotifier notifier{panel};
    TextInsertionService service{ax, clipboard, paste, notifier, kSettings,
                                 [] { return std::optional<QString>(QStringLiteral("Gedit")); }, [] { return true; }};
};

} // namespace

// The notice of a dictation the desktop kept off the clipboard holds its only copy: whatever comes
// next, on every road a notice takes, the user can still copy it until they copy or close it.
TEST(TextInsertionService, ADictationKeptOffTheClipboardCanStillBeCopiedWhateverComesNext)
{
    const QString first = QStringLiteral("please send the budget report");
    const QString second = QStringLiteral("and book the meeting room");
    struct Next {
        const char* what;
        std::function<void(KeptDictationDesk&)> happen;
        QStringList copiedInTurn; // what the user copies afterwards, in this order
    };
    const Next cases[] = {
        {"a second dictation kept off the clipboard", [&](KeptDictationDesk& desk) { desk.dictate(second); },
         {second, first}},
        {"Transcription Complete",
         [](KeptDictationDesk& desk) {
             desk.panel.show(TranscriptionTexts::completionIcon, NoticeColor::systemGreen, TranscriptionTexts::completionTitle,
                             QStringLiteral("Transcription ready for Weekly sync"), std::nullopt, {}, 8);
         },
         {first}},
        {"the consent notice not copied",
         [](KeptDictationDesk& desk) { desk.panel.show(ConsentNoticeService::notCopiedNotice([] {})); }, {first}},
        {"the notification server lets it expire",
         [](KeptDictationDesk& desk) {
             if (desk.notifications)
                 desk.desktop.dismiss(desk.notifications->notificationId(), DesktopNotifications::CloseReason::expired);
         },
         {first}},
        {"a day on the clock", [](KeptDictationDesk& desk) { desk.clock.advance(24 * 3600 * 1000); }, {first}},
    };
    for (const NoticeRoad road : {NoticeRoad::noticeWindow, NoticeRoad::desktopNotification, NoticeRoad::popupWithoutServer}) {
        for (const Next& next : cases) {
            SCOPED_TRACE(std::string(toString(road)) + ", then " + next.what);
            KeptDictationDesk desk(road);
            desk.dictate(first);
            ASSERT_TRUE(desk.panel.current().has_value());
            ASSERT_EQ(desk.panel.current()->quote, first);
            next.happen(desk);
            test::processEvents();
            for (const QString& text : next.copiedInTurn)
                EXPECT_TRUE(desk.copy(text)) << text.toStdString() << " is lost; the clipboard holds "
                                             << desk.clipboard.string().toStdString();
            EXPECT_FALSE(desk.panel.current().has_value());
            // As a notification it is asked never to expire by itself.
            for (const auto& sent : desk.desktop.sent) {
                if (sent.body.contains(first) || sent.body.contains(second)) {
                    EXPECT_EQ(sent.expireMs, 0);
                }
            }
        }
    }
}

// With no clipboard at all, the notice that shows the dictation is the one place it is left.
TEST(TextInsertionService, ADictationTheClipboardCouldNotTakeStaysInItsNoticeUntilTheUserClosesIt)
{
    const QString first = QStringLiteral("please send the budget report");
    const std::pair<const char*, std::function<void(KeptDictationDesk&)>> cases[] = {
        {"a second dictation", [](KeptDictationDesk& desk) { desk.dictate(QStringLiteral("and book the room")); }},
        {"Transcription Complete",
         [](KeptDictationDesk& desk) {
             desk.panel.show(TranscriptionTexts::completionIcon, NoticeColor::systemGreen, TranscriptionTexts::completionTitle,
                             QStringLiteral("Transcription ready for Weekly sync"), std::nullopt, {}, 8);
         }},
        {"the notification server lets it expire",
         [](KeptDictationDesk& desk) {
             if (desk.notifications)
                 desk.desktop.dismiss(desk.notifications->notificationId(), DesktopNotifications::CloseReason::expired);
         }},
        {"a day on the clock", [](KeptDictationDesk& desk) { desk.clock.advance(24 * 3600 * 1000); }},
    };
    for (const NoticeRoad road : {NoticeRoad::noticeWindow, NoticeRoad::desktopNotification, NoticeRoad::popupWithoutServer}) {
        for (const auto& [what, happen] : cases) {
            SCOPED_TRACE(std::string(toString(road)) + ", then " + what);
            KeptDictationDesk desk(road);
            desk.clipboard.desktopRefuses = false;
            desk.clipboard.refusesWrites = true;
            desk.dictate(first);
            ASSERT_TRUE(desk.panel.current().has_value());
            ASSERT_EQ(desk.panel.current()->quote, first);
            happen(desk);
            test::processEvents();
            EXPECT_TRUE(desk.find(first, false)) << "the dictation is shown nowhere";
            for (const auto& sent : desk.desktop.sent) {
                if (sent.body.contains(first)) {
                    EXPECT_EQ(sent.expireMs, 0);
                }
            }
            // Closed by the user, it goes.
            desk.panel.dismiss();
            EXPECT_FALSE(desk.find(first, false));
        }
    }
}

// A dictation the clipboard could not take at all: its notice's Copy tries again, on every road a
// notice takes. While the clipboard is still unavailable the user is told so and the words stay in
// a notice; once it works, the whole dictation reaches it, however long.
TEST(TextInsertionService, ADictationTheClipboardCouldNotTakeIsCopiedWholeFromItsNoticeOnceItWorks)
{
    const QString dictated = QStringLiteral(
        "Please send the budget report to the finance team before Friday, and copy Maria on the thread so that she can check "
        "the travel lines.\nThen book the big room for Tuesday at ten, ask Sam to bring the projector, and move the design "
        "review to Thursday afternoon; tell the contractors the new dates and that the invoices go to the new address.");
    ASSERT_GT(dictated.size(), 300);
    for (const NoticeRoad road : {NoticeRoad::noticeWindow, NoticeRoad::desktopNotification, NoticeRoad::popupWithoutServer}) {
        SCOPED_TRACE(toString(road));
        KeptDictationDesk desk(road);
        desk.clipboard.desktopRefuses = false;
        desk.clipboard.refusesWrites = true;
        desk.dictate(dictated);
        ASSERT_TRUE(desk.panel.current().has_value());
        EXPECT_EQ(desk.panel.current()->title.toStdString(), "Couldn't insert your text");
        EXPECT_EQ(desk.panel.current()->quote.toStdString(), dictated.toStdString());

        // Still no clipboard: the notice says so again (not that the desktop kept the text off it),
        // and the words stay in it.
        ASSERT_TRUE(desk.find(dictated)) << "the dictation is shown nowhere";
        desk.panel.pressPrimary();
        test::processEvents();
        EXPECT_NE(desk.clipboard.string(), dictated);
        ASSERT_TRUE(desk.panel.current().has_value());
        EXPECT_EQ(desk.panel.current()->title.toStdString(), "Couldn't insert your text");
        EXPECT_EQ(desk.panel.current()->body.toStdString(), "The clipboard was unavailable. Press Copy to try again.");
        EXPECT_EQ(desk.panel.current()->quote.toStdString(), dictated.toStdString());

        // A clipboard back, but a desktop that keeps its own text: that is what the notice says now.
        desk.clipboard.refusesWrites = false;
        desk.clipboard.desktopRefuses = true;
        ASSERT_TRUE(desk.find(dictated));
        desk.panel.pressPrimary();
        test::processEvents();
        ASSERT_TRUE(desk.panel.current().has_value());
        EXPECT_EQ(desk.panel.current()->title.toStdString(), "Couldn't copy your text");
        EXPECT_EQ(desk.panel.current()->body.toStdString(), "Your desktop kept it off the clipboard. Press Copy to copy it.");
        EXPECT_EQ(desk.panel.current()->quote.toStdString(), dictated.toStdString());

        desk.clipboard.refusesWrites = false;
        EXPECT_TRUE(desk.copy(dictated)) << "the clipboard holds " << desk.clipboard.string().size() << " characters of "
                                         << dictated.size();
        EXPECT_FALSE(desk.panel.current().has_value());
    }
}
