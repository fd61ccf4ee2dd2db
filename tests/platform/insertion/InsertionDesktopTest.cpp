#include "core/dictation/TextInsertionService.h"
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

struct RecordingNotifier : TextInsertionNotifying {
    QStringList shown;
    void showInsertionBlocked(TextInsertionBlockedCause, const QUrl&) override { shown << "blocked"; }
    void showInsertionFailedTextNotPreserved(const QString&, const QUrl&) override { shown << "failed"; }
    void showTextNotCopied(const QString&, std::function<void()>) override { shown << "not copied"; }
};

const QUrl kSettings(QStringLiteral("x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility"));

// The field's first focus may come before its accessibility bridge reports anything: the focus is
// moved until the change is seen.
bool seesFocusOf(Target& target, const AtspiTextInserter& inserter)
{
    return test::runUntil([&] {
        target.send("refocus");
        return test::runUntil([&] { return inserter.hasFocusTarget(); }, std::chrono::milliseconds(200));
    });
}

} // namespace

TEST(InsertionDesktop, AccessibilityInsertsAnEmojiWholeAtTheCaret)
{
    KELVARA_ON_PRIVATE_DESKTOP(InsertionDesktop, AccessibilityInsertsAnEmojiWholeAtTheCaret, true)
    X11FrontApplicationMonitor front;
    AtspiTextInserter inserter([] { return true; }, [&] { return front.frontApplication().pid; });
    ASSERT_TRUE(inserter.start());
    Target target;
    ASSERT_TRUE(target.waitReady()) << target.lines().join('\n').toStdString();
    ASSERT_TRUE(seesFocusOf(target, inserter)) << "no focus event from the target";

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
    EXPECT_EQ(untrusted.insert(QStringLiteral("Y")), AccessibilityInsertion::notTrusted);
}

TEST(InsertionDesktop, PasteLandsWhenAccessibilityRefuses)
{
    KELVARA_ON_PRIVATE_DESKTOP(InsertionDesktop, PasteLandsWhenAccessibilityRefuses, true)
    X11FrontApplicationMonitor front;
    Target target;
    ASSERT_TRUE(target.waitReady()) << target.lines().join('\n').toStdString();

    FakeAccessibilityTextInserter refusing;
    refusing.accepts = false;
    QtStringClipboard clipboard;
    XTestPastePerformer paste([] { return true; });
    RecordingNotifier notifier;
    TextInsertionService service(refusing, clipboard, paste, notifier, kSettings,
                                 [&] { return std::optional<QString>(front.frontApplication().wmClass); });
    const QString text = QString::fromUtf8("pasted é😀 ");
    EXPECT_EQ(service.insert(text), TextInsertionResult::insertedByClipboardPaste());
    EXPECT_EQ(refusing.calls, 1);
    EXPECT_TRUE(target.waitFor(QString::fromUtf8("TEXT:beforepasted é😀  after"))) << target.lines().join('\n').toStdString();
    EXPECT_TRUE(target.lines().contains("CHORD:ctrl+v"));
    EXPECT_EQ(QtStringClipboard().snapshot().front().at("text/plain"), text.toUtf8());
}

// A stock xterm reads Ctrl+Shift+V as ^V; Shift+Insert pastes PRIMARY. What reaches the program in
// it is read byte for byte: `cat` on a raw terminal, into a file.
TEST(InsertionDesktop, XtermGetsTheTextOnOneLineAndNoControlByte)
{
    KELVARA_ON_PRIVATE_DESKTOP(InsertionDesktop, XtermGetsTheTextOnOneLineAndNoControlByte, false)
    const QString xterm = QStandardPaths::findExecutable(QStringLiteral("xterm"));
    if (xterm.isEmpty()) {
        if (test::inCI())
            FAIL() << "xterm is not installed";
        GTEST_SKIP() << "xterm is not installed";
    }
    const QString dir = test::makeTempDir(QStringLiteral("xterm"));
    const QString received = dir + QStringLiteral("/received");
    const QString windowFile = dir + QStringLiteral("/window");
    QProcess terminal;
    terminal.setProcessChannelMode(QProcess::ForwardedOutputChannel);
    // Raw, without echo or the literal-next key: every byte the terminal sends lands in the file as sent.
    terminal.start(xterm, {QStringLiteral("-geometry"), QStringLiteral("80x10+0+0"), QStringLiteral("-e"), QStringLiteral("sh"),
                           QStringLiteral("-c"),
                           QStringLiteral("stty raw -echo -iexten && echo \"$WINDOWID\" > '%1' && exec cat > '%2'").arg(windowFile, received)});
    ASSERT_TRUE(terminal.waitForStarted());
    Window window = 0;
    ASSERT_TRUE(test::runUntil([&] {
        QFile file(windowFile);
        return file.open(QIODevice::ReadOnly) && (window = Window(file.readAll().trimmed().toULong())) != 0;
    })) << "xterm did not start its shell";

    // Without a window manager the test plays its part: the focus and the active window.
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    ASSERT_TRUE(test::runUntil([&] {
        XWindowAttributes attributes{};
        if (!XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable)
            return false;
        XSetInputFocus(display, window, RevertToPointerRoot, CurrentTime);
        const Atom active = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
        XChangeProperty(display, DefaultRootWindow(display), active, XA_WINDOW, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&window), 1);
        XSync(display, False);
        Window focused = 0;
        int revert = 0;
        XGetInputFocus(display, &focused, &revert);
        return focused == window;
    })) << "xterm's window never took the focus";
    X11FrontApplicationMonitor front;
    ASSERT_TRUE(test::runUntil([&] { return front.frontApplication().wmClass == QLatin1String("XTerm"); }));

    FakeAccessibilityTextInserter accessibility; // xterm has no accessibility interface
    QtStringClipboard clipboard;
    XTestPastePerformer paste([] { return true; });
    RecordingNotifier notifier;
    TextInsertionService service(accessibility, clipboard, paste, notifier, kSettings,
                                 [&] { return std::optional<QString>(front.frontApplication().wmClass); });
    EXPECT_EQ(service.insert(QStringLiteral("dictated words\nfor the shell\x1b[201~ ")), TextInsertionResult::insertedByClipboardPaste());
    const QByteArray expected("dictated words for the shell[201~ ");
    QByteArray bytes;
    const bool arrived = test::runUntil([&] {
        QFile file(received);
        bytes = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        return bytes.size() >= expected.size() || bytes.contains('\x16');
    });
    EXPECT_TRUE(arrived) << "nothing arrived: " << bytes.toHex(' ').toStdString();
    EXPECT_EQ(bytes, expected) << bytes.toHex(' ').toStdString();
    for (const char byte : bytes)
        EXPECT_GE(static_cast<unsigned char>(byte), 0x20u) << "control byte in " << bytes.toHex(' ').toStdString();
    EXPECT_TRUE(notifier.shown.isEmpty());
    EXPECT_EQ(accessibility.calls, 0);
    XCloseDisplay(display);
    terminal.kill();
    terminal.waitForFinished(5000);
}

TEST(InsertionDesktop, TerminalGetsControlShiftV)
{
    KELVARA_ON_PRIVATE_DESKTOP(InsertionDesktop, TerminalGetsControlShiftV, true)
    X11FrontApplicationMonitor front;
    AtspiTextInserter inserter([] { return true; }, [&] { return front.frontApplication().pid; });
    inserter.start();
    Target target({QStringLiteral("--class"), QStringLiteral("Gnome-terminal")});
    ASSERT_TRUE(target.waitReady()) << target.lines().join('\n').toStdString();
    ASSERT_TRUE(test::runUntil([&] { return front.frontApplication().wmClass == QLatin1String("Gnome-terminal"); }));

    QtStringClipboard clipboard;
    XTestPastePerformer paste([] { return true; });
    RecordingNotifier notifier;
    TextInsertionService service(inserter, clipboard, paste, notifier, kSettings,
                                 [&] { return std::optional<QString>(front.frontApplication().wmClass); });
    EXPECT_EQ(service.insert(QStringLiteral("ls ")), TextInsertionResult::insertedByClipboardPaste());
    EXPECT_TRUE(target.waitFor(QStringLiteral("TEXT:beforels  after"))) << target.lines().join('\n').toStdString();
    EXPECT_TRUE(target.lines().contains("CHORD:ctrl+shift+v"));
    EXPECT_FALSE(target.lines().contains("CHORD:ctrl+v"));
}

// A terminal whose window class is on no list still says what it is through AT-SPI: it gets a text
// without line breaks, and, as its paste keys are not known, no keystroke but the notice.
TEST(InsertionDesktop, ATerminalByItsAccessibleRoleGetsNoLineBreak)
{
    KELVARA_ON_PRIVATE_DESKTOP(InsertionDesktop, ATerminalByItsAccessibleRoleGetsNoLineBreak, true)
    X11FrontApplicationMonitor front;
    AtspiTextInserter inserter([] { return true; }, [&] { return front.frontApplication().pid; });
    ASSERT_TRUE(inserter.start());
    Target target({QStringLiteral("--terminal-role")});
    ASSERT_TRUE(target.waitReady()) << target.lines().join('\n').toStdString();
    ASSERT_TRUE(seesFocusOf(target, inserter)) << "no focus event from the target";
    EXPECT_TRUE(inserter.focusIsTerminal());
    EXPECT_FALSE(TextInsertionService::isTerminalApplication(front.frontApplication().wmClass));

    QtStringClipboard clipboard;
    FakePastePerformer paste;
    RecordingNotifier notifier;
    TextInsertionService service(inserter, clipboard, paste, notifier, kSettings,
                                 [&] { return std::optional<QString>(front.frontApplication().wmClass); });
    EXPECT_EQ(service.insert(QStringLiteral("ls\nrm -rf x\x1b[201~\n")), TextInsertionResult::leftOnClipboard(TextInsertionBlockedReason::pasteBlocked));
    EXPECT_TRUE(paste.pastes.empty());
    EXPECT_EQ(notifier.shown, QStringList{"blocked"});
    EXPECT_EQ(QtStringClipboard().snapshot().front().at("text/plain"), QByteArray("ls rm -rf x[201~ "));
    EXPECT_EQ(QGuiApplication::clipboard()->text(QClipboard::Selection), QStringLiteral("ls rm -rf x[201~ "));
}

TEST(InsertionDesktop, HeldModifiersAreReleasedBeforeThePaste)
{
    KELVARA_ON_PRIVATE_DESKTOP(InsertionDesktop, HeldModifiersAreReleasedBeforeThePaste, false)
    Target target;
    ASSERT_TRUE(target.waitReady()) << target.lines().join('\n').toStdString();
    QtStringClipboard clipboard;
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
    KELVARA_ON_PRIVATE_DESKTOP(InsertionDesktop, ClipboardSnapshotComesBackWithEveryFormat, false)
    auto* data = new QMimeData;
    data->setData(QStringLiteral("text/plain"), "earlier");
    data->setData(QStringLiteral("text/html"), "<b>earlier</b>");
    QGuiApplication::clipboard()->setMimeData(data);

    QtStringClipboard clipboard;
    const ClipboardSnapshot snapshot = clipboard.snapshot();
    ASSERT_EQ(snapshot.size(), 1u);
    EXPECT_EQ(snapshot.front().at(QStringLiteral("text/html")), "<b>earlier</b>");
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
