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
#include <QGuiApplication>
#include <QMimeData>
#include <QProcess>
#include <QStringList>
#include <gtest/gtest.h>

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

// A terminal whose window class is on no list still says what it is through AT-SPI: it gets the
// terminal's paste chord and a text without line breaks.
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
    XTestPastePerformer paste([] { return true; });
    RecordingNotifier notifier;
    TextInsertionService service(inserter, clipboard, paste, notifier, kSettings,
                                 [&] { return std::optional<QString>(front.frontApplication().wmClass); });
    EXPECT_EQ(service.insert(QStringLiteral("ls\nrm -rf x\x1b[201~\n")), TextInsertionResult::insertedByClipboardPaste());
    EXPECT_TRUE(target.waitFor(QStringLiteral("CHORD:ctrl+shift+v"))) << target.lines().join('\n').toStdString();
    EXPECT_EQ(QtStringClipboard().snapshot().front().at("text/plain"), QByteArray("ls rm -rf x[201~ "));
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
    EXPECT_TRUE(paste.performPaste(false));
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
    EXPECT_FALSE(paste.performPaste(false));
    qunsetenv("WAYLAND_DISPLAY");
    // Nor without accessibility trust.
    XTestPastePerformer untrusted([] { return false; });
    EXPECT_FALSE(untrusted.performPaste(false));
}
