/*
 * End-to-end insertion tests on a private X desktop, run against the TargetProgram test window or
 * a real xterm. TextInsertionService takes an accessibility inserter, a clipboard, a paste
 * performer, a notifier, a settings URL and a function that tells it about the front application.
 * The tests check which of its routes put the text in, what the receiving program actually got,
 * and which notices were shown. The route is either AT-SPI, a clipboard paste by XTest keystroke,
 * or the clipboard with a notice. Fakes stand in for one seam at a time, so one route can be
 * forced. Each test makes its own objects, but they all share the system clipboard and the X
 * display.
 */
#include "core/dictation/TextInsertionService.h"
#include "platform/desktop/PseudoTerminalProbe.h"
#include "platform/desktop/X11FrontApplicationMonitor.h"
#include "platform/insertion/AtspiTextInserter.h"
#include "platform/insertion/FakeInsertionSeams.h"
#include "platform/insertion/QtStringClipboard.h"
#include "platform/insertion/XTestPastePerformer.h"
#include "support/DesktopSession.h"
#include "support/TestSupport.h"
#include "TargetProgram.h"

#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QMimeData>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

using namespace kelvara;

namespace {

using Target = test::TargetProgram;

// Turns each notice into a short string so a test can compare the whole list at once. A blocked
// notice carries its cause's name, for example "blocked pasteUnavailable".
struct RecordingNotifier : TextInsertionNotifying {
    QStringList shown;
    void showInsertionBlocked(TextInsertionBlockedCause cause, const QUrl&) override
    {
        shown << QStringLiteral("blocked ") + QLatin1String(toString(cause));
    }
    void showInsertionFailedTextNotPreserved(const QString&, const QUrl&, std::function<void()>) override { shown << "failed"; }
    void showTextNotCopied(const QString&, CopyOutcome, std::function<void()>) override { shown << "not copied"; }
};

// Only handed through to the service as the settings link its notices carry; no test opens it.
const QUrl kSettings(QStringLiteral("x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility"));

// The field's first focus may come before its accessibility bridge reports anything: the focus is
// moved until the change is seen.
bool seesFocusOf(Target& target, const AtspiTextInserter& inserter)
{
    // The outer loop sends "refocus" again each round and gives the inserter 200 ms to report a
    // focus target. A focus event lost before the accessibility bridge was up is then made up by a
    // later one.
    return test::runUntil([&] {
        target.send("refocus");
        return test::runUntil([&] { return inserter.hasFocusTarget(); }, std::chrono::milliseconds(200));
    });
}

} // namespace

// The target's field holds "before" and " after" with the caret between them. The text's own
// trailing space is why two spaces show up in the expected line.
TEST(InsertionDesktop, AccessibilityInsertsAnEmojiWholeAtTheCaret)
{
    KELVARA_ON_PRIVATE_DESKTOP(InsertionDesktop, AccessibilityInsertsAnEmojiWholeAtTheCaret, true)
    X11FrontApplicationMonitor front;
    // The first argument answers whether accessibility is trusted; the second gives the front
    // window's process id, which the inserter uses to find the application to ask.
    AtspiTextInserter inserter([] { return true; }, [&] { return front.frontApplication().pid; });
    ASSERT_TRUE(inserter.start());
    Target target;
    ASSERT_TRUE(target.waitReady()) << target.lines().join('\n').toStdString();
    ASSERT_TRUE(seesFocusOf(target, inserter)) << "no focus event from the target";

    // The fake performer only records pastes, so an empty record proves AT-SPI alone inserted the
    // text.
    QtStringClipboard clipboard;
    FakePastePerformer paste;
    RecordingNotifier notifier;
    TextInsertionService service(inserter, clipboard, paste, notifier, kSettings,
                                 [&] { return std::optional<QString>(front.frontApplication().wmClass); });
    const QString text = QString::fromUtf8("dé😀 ");
    EXPECT_EQ(service.insert(text), TextInsertionResult::insertedByAccessibility());
    EXPECT_TRUE(target.waitFor(QString::fromUtf8("TEXT:beforedé😀  after"))) << target.lines().join('\n').toStdString();
    EXPECT_TRUE(paste.pastes.empty());
    EXPECT_TRUE(notifier.shown.isEmpty());
}

// No start() and no refocus here: the inserter has to find the focused field on its own at insert
// time.
TEST(InsertionDesktop, FocusedFieldIsFoundWithoutAFocusEvent)
{
    KELVARA_ON_PRIVATE_DESKTOP(InsertionDesktop, FocusedFieldIsFoundWithoutAFocusEvent, true)
    X11FrontApplicationMonitor front;
    Target target;
    ASSERT_TRUE(target.waitReady()) << target.lines().join('\n').toStdString();
    AtspiTextInserter inserter([] { return true; }, [&] { return front.frontApplication().pid; });
    // On a loaded machine the target says it is ready before its accessibility bridge has
    // registered its window; an insertion that did not happen changes nothing, so it is tried again.
    const auto insertsSoon = [](AtspiTextInserter& into, const QString& text) {
        // A failed try leaves the field as it was, so the loop can retry until "inserted" without
        // doubling the text.
        return test::runUntil([&] { return into.insert(text) == AccessibilityInsertion::inserted; });
    };
    EXPECT_TRUE(insertsSoon(inserter, QStringLiteral("X")));
    EXPECT_TRUE(target.waitFor(QStringLiteral("TEXT:beforeX after"))) << target.lines().join('\n').toStdString();
    // Without the front window's process (a Wayland session), the active window is searched.
    AtspiTextInserter withoutPid([] { return true; }, [] { return qint64(0); });
    EXPECT_TRUE(insertsSoon(withoutPid, QStringLiteral("Z")));
    EXPECT_TRUE(target.waitFor(QStringLiteral("TEXT:beforeXZ after"))) << target.lines().join('\n').toStdString();
    // Without trust nothing is asked.
    AtspiTextInserter untrusted([] { return false; }, [&] { return front.frontApplication().pid; });
    // Refused before any AT-SPI call, because the trust predicate says no.
    EXPECT_EQ(untrusted.insert(QStringLiteral("Y")), AccessibilityInsertion::notTrusted);
}

TEST(InsertionDesktop, PasteLandsWhenAccessibilityRefuses)
{
    KELVARA_ON_PRIVATE_DESKTOP(InsertionDesktop, PasteLandsWhenAccessibilityRefuses, true)
    X11FrontApplicationMonitor front;
    Target target;
    ASSERT_TRUE(target.waitReady()) << target.lines().join('\n').toStdString();

    // This accessibility fake refuses every insertion, which forces the clipboard-and-keystroke
    // route.
    FakeAccessibilityTextInserter refusing;
    refusing.accepts = false;
    QtStringClipboard clipboard;
    XTestPastePerformer paste([] { return true; });
    RecordingNotifier notifier;
    TextInsertionService service(refusing, clipboard, paste, notifier, kSettings,
                                 [&] { return std::optional<QString>(front.frontApplication().wmClass); });
    const QString text = QString::fromUtf8("pasted é😀 ");
    EXPECT_EQ(service.insert(text), TextInsertionResult::insertedByClipboardPaste());
    // The service asked accessibility exactly once before falling back.
    EXPECT_EQ(refusing.calls, 1);
    EXPECT_TRUE(target.waitFor(QString::fromUtf8("TEXT:beforepasted é😀  after"))) << target.lines().join('\n').toStdString();
    // An ordinary window gets Ctrl+V; the target logs every chord it receives.
    EXPECT_TRUE(target.lines().contains("CHORD:ctrl+v"));
    // A second clipboard object reads the system clipboard, so this shows the text was left there
    // as UTF-8 under text/plain.
    EXPECT_EQ(QtStringClipboard().snapshot().front().at("text/plain"), text.toUtf8());
}

namespace {

// An xterm whose program is `cat` on a raw terminal, into a file: what reaches the program is read
// byte for byte. Without a window manager it plays that part: its window gets the focus and is
// named the active one.
class RawXterm {
public:
    // False (with the reason in error) when xterm did not come up with the focus.
    bool start(const QStringList& options)
    {
        // A missing xterm is reported under its own message, which is what lets
        // KELVARA_REQUIRE_XTERM skip rather than fail outside CI.
        const QString xterm = QStandardPaths::findExecutable(QStringLiteral("xterm"));
        if (xterm.isEmpty()) {
            error = "xterm is not installed";
            return false;
        }
        const QString dir = test::makeTempDir(QStringLiteral("xterm"));
        received_ = dir + QStringLiteral("/received");
        const QString windowFile = dir + QStringLiteral("/window");
        // xterm's own output goes into the test log.
        terminal_.setProcessChannelMode(QProcess::ForwardedOutputChannel);
        // Raw, without echo or the literal-next key: every byte the terminal sends lands in the file as sent.
        terminal_.start(xterm, options + QStringList{QStringLiteral("-geometry"), QStringLiteral("80x10+0+0"), QStringLiteral("-e"),
                                                     QStringLiteral("sh"), QStringLiteral("-c"),
                                                     QStringLiteral("stty raw -echo -iexten && echo \"$WINDOWID\" > '%1' && exec cat > '%2'")
                                                         .arg(windowFile, received_)});
        // The shell writes $WINDOWID to a file before exec'ing cat; the loop waits until that file
        // parses to a nonzero window id.
        Window window = 0;
        if (!terminal_.waitForStarted() || !test::runUntil([&] {
                QFile file(windowFile);
                return file.open(QIODevice::ReadOnly) && (window = Window(file.readAll().trimmed().toULong())) != 0;
            })) {
            error = "xterm did not start its shell";
            return false;
        }
        // A separate connection of its own, used for focus handling and for XTest typing.
        display_ = XOpenDisplay(nullptr);
        if (!display_ || !test::runUntil([&] {
                // With no window manager, the test sets the input focus itself and names the
                // window in _NET_ACTIVE_WINDOW on the root. That property is what
                // X11FrontApplicationMonitor reads. It counts as done only once the server reports
                // the focus on this window, and it retries while the window is still unmapped.
                XWindowAttributes attributes{};
                if (!XGetWindowAttributes(display_, window, &attributes) || attributes.map_state != IsViewable)
                    return false;
                XSetInputFocus(display_, window, RevertToPointerRoot, CurrentTime);
                const Atom active = XInternAtom(display_, "_NET_ACTIVE_WINDOW", False);
                XChangeProperty(display_, DefaultRootWindow(display_), active, XA_WINDOW, 32, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(&window), 1);
                XSync(display_, False);
                Window focused = 0;
                int revert = 0;
                XGetInputFocus(display_, &focused, &revert);
                return focused == window;
            })) {
            error = "xterm's window never took the focus";
            return false;
        }
        return true;
    }
    // The display is closed before xterm is killed; xterm then gets up to 5 s to exit.
    ~RawXterm()
    {
        if (display_)
            XCloseDisplay(display_);
        terminal_.kill();
        terminal_.waitForFinished(5000);
    }
    // Waits until the program has read at least `bytes` bytes (or a ^V) and returns them.
    QByteArray received(qsizetype bytes)
    {
        // The whole file is read again each round. The result of runUntil is ignored, so after a
        // timeout the caller gets whatever had arrived and its comparison fails instead.
        QByteArray read;
        test::runUntil([&] {
            QFile file(received_);
            read = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
            // A 0x16 byte (^V) ends the wait early, so a stray Ctrl+V shows up in the comparison
            // rather than as a timeout.
            return read.size() >= bytes || read.contains('\x16');
        });
        return read;
    }
    // Types one key: anything the terminal got before arrives first, so once it is there nothing
    // else is on its way.
    void type(KeySym key)
    {
        // Press and release, then XSync so both events reach the server before the caller starts
        // waiting for the byte.
        const KeyCode code = XKeysymToKeycode(display_, key);
        XTestFakeKeyEvent(display_, code, True, CurrentTime);
        XTestFakeKeyEvent(display_, code, False, CurrentTime);
        XSync(display_, False);
    }

    std::string error;

private:
    QProcess terminal_;
    QString received_;
    Display* display_ = nullptr;
};

// Any start failure fails the test in CI, and so does a failure other than a missing xterm. Only a
// missing xterm outside CI skips.
#define KELVARA_REQUIRE_XTERM(xterm, options)                                                                          \
    if (!(xterm).start(options)) {                                                                                     \
        if (test::inCI() || (xterm).error != "xterm is not installed")                                                \
            FAIL() << (xterm).error;                                                                                   \
        GTEST_SKIP() << (xterm).error;                                                                                 \
    }

// Space-separated hex bytes, so control bytes are visible in failure messages.
std::string hex(const QByteArray& bytes)
{
    return bytes.toHex(' ').toStdString();
}

} // namespace

// A stock xterm reads Ctrl+Shift+V as ^V; Shift+Insert pastes PRIMARY.
TEST(InsertionDesktop, XtermGetsTheTextOnOneLineAndNoControlByte)
{
    // A stock xterm with class XTerm; the service is given its window class as the front
    // application clue.
    KELVARA_ON_PRIVATE_DESKTOP(InsertionDesktop, XtermGetsTheTextOnOneLineAndNoControlByte, false)
    RawXterm xterm;
    KELVARA_REQUIRE_XTERM(xterm, QStringList())
    X11FrontApplicationMonitor front;
    ASSERT_TRUE(test::runUntil([&] { return front.frontApplication().wmClass == QLatin1String("XTerm"); }));

    // A default fake; the zero call count below shows the service never asks accessibility for an
    // XTerm window.
    FakeAccessibilityTextInserter accessibility; // xterm has no accessibility interface
    QtStringClipboard clipboard;
    XTestPastePerformer paste([] { return true; });
    RecordingNotifier notifier;
    TextInsertionService service(accessibility, clipboard, paste, notifier, kSettings,
                                 [&] { return std::optional<QString>(front.frontApplication().wmClass); });
    // The input contains a line break and ESC followed by "[201~". The expected bytes show the
    // newline turned into a space and the escape byte dropped, while the remaining characters come
    // through.
    EXPECT_EQ(service.insert(QStringLiteral("dictated words\nfor the shell\x1b[201~ ")), TextInsertionResult::insertedByClipboardPaste());
    const QByteArray expected("dictated words for the shell[201~ ");
    const QByteArray bytes = xterm.received(expected.size());
    EXPECT_EQ(bytes, expected) << hex(bytes);
    // Every byte must be printable, 0x20 or above, so neither a ^V nor an escape reached cat.
    for (const char byte : bytes)
        EXPECT_GE(static_cast<unsigned char>(byte), 0x20u) << "control byte in " << hex(bytes);
    EXPECT_TRUE(notifier.shown.isEmpty());
    EXPECT_EQ(accessibility.calls, 0);
}

// An xterm under a class of its own is still a terminal: by its instance name, or, renamed too, by
// its process holding a pseudo-terminal master. Its keys are not known (resources of that class may
// have changed them): no keystroke, so no ^V reaches the program, and the notice.
TEST(InsertionDesktop, XtermOfAnotherClassGetsNoKeystrokeButTheNotice)
{
    // In the first case, renamed by -class alone, xterm keeps its default instance name, and the
    // service knows it as a terminal without asking accessibility. The second case renames the
    // instance too, so accessibility is asked once and fails with noFocusedField before the
    // pseudo-terminal clue decides.
    KELVARA_ON_PRIVATE_DESKTOP(InsertionDesktop, XtermOfAnotherClassGetsNoKeystrokeButTheNotice, false)
    const std::pair<QStringList, int> cases[] = {
        {{QStringLiteral("-class"), QStringLiteral("Foo")}, 0},
        {{QStringLiteral("-name"), QStringLiteral("foo"), QStringLiteral("-class"), QStringLiteral("Foo")}, 1},
    };
    for (const auto& [options, accessibilityCalls] : cases) {
        SCOPED_TRACE(options.join(' ').toStdString());
        RawXterm xterm;
        KELVARA_REQUIRE_XTERM(xterm, options)
        X11FrontApplicationMonitor front;
        FrontApplication app;
        ASSERT_TRUE(test::runUntil([&] { return (app = front.frontApplication()).wmClass == QLatin1String("Foo"); }));
        // The pseudo-terminal probe needs a real process id from the window.
        ASSERT_GT(app.pid, 0) << "xterm names no process";
        EXPECT_EQ(holdsPseudoTerminalMaster(app.pid), std::optional<bool>(true));

        // xterm has no accessibility interface: the route finds no field.
        FakeAccessibilityTextInserter accessibility;
        accessibility.accepts = false;
        accessibility.refusal = AccessibilityInsertion::noFocusedField;
        QtStringClipboard clipboard;
        XTestPastePerformer paste([] { return true; });
        RecordingNotifier notifier;
        // This time the clues are class, instance and whether the process holds a pseudo-terminal
        // master, read afresh on every call.
        TextInsertionService service(accessibility, clipboard, paste, notifier, kSettings, [&] {
            const FrontApplication now = front.frontApplication();
            return TerminalClues(now.wmClass, now.wmInstance, holdsPseudoTerminalMaster(now.pid));
        });
        // No keystroke is sent: the text is left on the clipboard with the pasteBlocked reason,
        // and exactly one notice is shown.
        EXPECT_EQ(service.insert(QStringLiteral("dictated words\n")), TextInsertionResult::leftOnClipboard(TextInsertionBlockedReason::pasteBlocked));
        EXPECT_EQ(accessibility.calls, accessibilityCalls);
        EXPECT_EQ(notifier.shown, QStringList{"blocked pasteUnavailable"});
        // PRIMARY also holds the text, with its line break turned into a space.
        EXPECT_EQ(QGuiApplication::clipboard()->text(QClipboard::Selection), QStringLiteral("dictated words "));

        // Whatever the terminal was sent comes before a key typed now.
        xterm.type(XK_z);
        const QByteArray bytes = xterm.received(1);
        EXPECT_EQ(bytes, QByteArray("z")) << hex(bytes);
        for (const char byte : bytes)
            EXPECT_GE(static_cast<unsigned char>(byte), 0x20u) << "control byte in " << hex(bytes);
    }
}

TEST(InsertionDesktop, TerminalGetsControlShiftV)
{
    KELVARA_ON_PRIVATE_DESKTOP(InsertionDesktop, TerminalGetsControlShiftV, true)
    X11FrontApplicationMonitor front;
    AtspiTextInserter inserter([] { return true; }, [&] { return front.frontApplication().pid; });
    // Its result is not asserted; the service reaches the clipboard route either way.
    inserter.start();
    // The target poses as a terminal through its window class alone.
    Target target({QStringLiteral("--class"), QStringLiteral("Gnome-terminal")});
    ASSERT_TRUE(target.waitReady()) << target.lines().join('\n').toStdString();
    ASSERT_TRUE(test::runUntil([&] { return front.frontApplication().wmClass == QLatin1String("Gnome-terminal"); }));

    QtStringClipboard clipboard;
    XTestPastePerformer paste([] { return true; });
    RecordingNotifier notifier;
    TextInsertionService service(inserter, clipboard, paste, notifier, kSettings,
                                 [&] { return std::optional<QString>(front.frontApplication().wmClass); });
    // The expected target line shows the text landing at the caret, delivered by Ctrl+Shift+V and
    // not by Ctrl+V.
    EXPECT_EQ(service.insert(QStringLiteral("ls ")), TextInsertionResult::insertedByClipboardPaste());
    EXPECT_TRUE(target.waitFor(QStringLiteral("TEXT:beforels  after"))) << target.lines().join('\n').toStdString();
    EXPECT_TRUE(target.lines().contains("CHORD:ctrl+shift+v"));
    EXPECT_FALSE(target.lines().contains("CHORD:ctrl+v"));
}

// A terminal whose window class is on no list still says what it is through AT-SPI: it gets a text
// without line breaks, and Ctrl+Shift+V, on which every terminal that tells its role pastes.
TEST(InsertionDesktop, ATerminalByItsAccessibleRoleGetsNoLineBreak)
{
    // Here the window class is on no terminal list, and only the accessible role of the focused
    // field says terminal.
    KELVARA_ON_PRIVATE_DESKTOP(InsertionDesktop, ATerminalByItsAccessibleRoleGetsNoLineBreak, true)
    X11FrontApplicationMonitor front;
    AtspiTextInserter inserter([] { return true; }, [&] { return front.frontApplication().pid; });
    ASSERT_TRUE(inserter.start());
    Target target({QStringLiteral("--terminal-role")});
    ASSERT_TRUE(target.waitReady()) << target.lines().join('\n').toStdString();
    ASSERT_TRUE(seesFocusOf(target, inserter)) << "no focus event from the target";
    // The two checks together show the role alone drives the terminal handling in this test.
    EXPECT_TRUE(inserter.focusIsTerminal());
    EXPECT_FALSE(TextInsertionService::isTerminalApplication(front.frontApplication().wmClass));

    QtStringClipboard clipboard;
    XTestPastePerformer paste([] { return true; });
    RecordingNotifier notifier;
    TextInsertionService service(inserter, clipboard, paste, notifier, kSettings,
                                 [&] { return std::optional<QString>(front.frontApplication().wmClass); });
    // Both line breaks become spaces and the escape byte is dropped, so "ls\nrm -rf x\x1b[201~\n"
    // arrives as "ls rm -rf x[201~ ".
    EXPECT_EQ(service.insert(QStringLiteral("ls\nrm -rf x\x1b[201~\n")), TextInsertionResult::insertedByClipboardPaste());
    EXPECT_TRUE(target.waitFor(QStringLiteral("TEXT:beforels rm -rf x[201~  after"))) << target.lines().join('\n').toStdString();
    EXPECT_TRUE(target.lines().contains("CHORD:ctrl+shift+v"));
    EXPECT_FALSE(target.lines().contains("CHORD:ctrl+v"));
    EXPECT_TRUE(notifier.shown.isEmpty());
    // The text left in PRIMARY is the same cleaned text.
    EXPECT_EQ(QGuiApplication::clipboard()->text(QClipboard::Selection), QStringLiteral("ls rm -rf x[201~ "));
}

// Alt is pressed through XTest and left down. The paste must still reach the target as plain text,
// so the performer has to deal with the held modifier before it sends Ctrl+V.
TEST(InsertionDesktop, HeldModifiersAreReleasedBeforeThePaste)
{
    KELVARA_ON_PRIVATE_DESKTOP(InsertionDesktop, HeldModifiersAreReleasedBeforeThePaste, false)
    Target target;
    ASSERT_TRUE(target.waitReady()) << target.lines().join('\n').toStdString();
    QtStringClipboard clipboard;
    // The clipboard is filled directly, so only the performer is under test.
    ASSERT_TRUE(clipboard.setString(QStringLiteral("X")));
    // The user still holds Alt (a modifier-only shortcut) when the text arrives.
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    XTestFakeKeyEvent(display, XKeysymToKeycode(display, XK_Alt_L), True, CurrentTime);
    XSync(display, False);
    XTestPastePerformer paste([] { return true; });
    EXPECT_TRUE(paste.performPaste(PasteChord::controlV));
    EXPECT_TRUE(target.waitFor(QStringLiteral("TEXT:beforeX after"))) << target.lines().join('\n').toStdString();
    XCloseDisplay(display);
}

TEST(InsertionDesktop, ClipboardSnapshotComesBackWithEveryFormat)
{
    // The clipboard is given two formats at once, so the restore can be checked for more than
    // plain text.
    KELVARA_ON_PRIVATE_DESKTOP(InsertionDesktop, ClipboardSnapshotComesBackWithEveryFormat, false)
    auto* data = new QMimeData;
    data->setData(QStringLiteral("text/plain"), "earlier");
    data->setData(QStringLiteral("text/html"), "<b>earlier</b>");
    QGuiApplication::clipboard()->setMimeData(data);

    QtStringClipboard clipboard;
    const ClipboardSnapshot snapshot = clipboard.snapshot();
    // One snapshot entry holding both formats.
    ASSERT_EQ(snapshot.size(), 1u);
    EXPECT_EQ(snapshot.front().at(QStringLiteral("text/html")), "<b>earlier</b>");
    // The dictated text overwrites both formats until restore() puts the earlier content back.
    ASSERT_TRUE(clipboard.setString(QStringLiteral("dictated")));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "dictated");
    clipboard.restore(snapshot);
    EXPECT_EQ(QGuiApplication::clipboard()->mimeData()->data(QStringLiteral("text/html")), "<b>earlier</b>");
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "earlier");
    // An empty snapshot leaves the clipboard cleared.
    clipboard.restore({});
    EXPECT_TRUE(clipboard.snapshot().empty());

    // In a Wayland session no keystroke is posted, even with an X display at hand.
    qputenv("WAYLAND_DISPLAY", "wayland-0");
    XTestPastePerformer paste([] { return true; });
    EXPECT_FALSE(paste.performPaste(PasteChord::controlV));
    qunsetenv("WAYLAND_DISPLAY");
    // Nor without accessibility trust.
    XTestPastePerformer untrusted([] { return false; });
    EXPECT_FALSE(untrusted.performPaste(PasteChord::controlV));
}
