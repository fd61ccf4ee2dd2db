// Speak's last step on a private desktop (Xvfb, session and accessibility buses): insert() of 200
// characters until the target's field reports the change, through AT-SPI and through the paste;
// and an XTest key press until the shortcut's key-down handler runs. 50 runs each; p50/p95/max.
#include "core/dictation/TextInsertionService.h"
#include "platform/desktop/X11FrontApplicationMonitor.h"
#include "platform/hotkeys/X11HotkeyRegistrar.h"
#include "platform/insertion/AtspiTextInserter.h"
#include "platform/insertion/FakeInsertionSeams.h"
#include "platform/insertion/QtStringClipboard.h"
#include "platform/insertion/XTestPastePerformer.h"
#include "support/DesktopSession.h"
#include "support/TestSupport.h"
#include "TargetProgram.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>

#include <algorithm>
#include <cstdio>
#include <vector>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

using namespace kelvara;

namespace {

constexpr int kRuns = 50;
// The environment variable that marks the relaunched process as the one doing the measuring.
constexpr const char* kChildFlag = "KELVARA_DESKTOP_CHILD";

// Does nothing with notices. A failed insertion is detected through the result kind and the field
// contents instead.
struct NoNotices : TextInsertionNotifying {
    void showInsertionBlocked(TextInsertionBlockedCause, const QUrl&) override {}
    void showInsertionFailedTextNotPreserved(const QString&, const QUrl&, std::function<void()>) override {}
    void showTextNotCopied(const QString&, CopyOutcome, std::function<void()>) override {}
};

// Takes index q × size, floored and clamped to the last index. For 50 runs, p50 is index 25 and
// p95 is index 47, since 47.5 is floored.
void report(const char* name, std::vector<double> ms)
{
    std::sort(ms.begin(), ms.end());
    const auto at = [&](double q) { return ms[std::min(ms.size() - 1, size_t(q * double(ms.size())))]; };
    std::printf("%-34s p50 %7.2f ms   p95 %7.2f ms   max %7.2f ms   (%zu runs)\n", name, at(0.5), at(0.95), ms.back(), ms.size());
}

// Times insert() until the field shows the text; empty when a run did not land.
std::vector<double> timeInsertions(TextInsertionService& service, test::TargetProgram& target, const QString& text)
{
    std::vector<double> ms;
    // What the target reports once text sits between the field's "before" and " after".
    const QString expected = QStringLiteral("TEXT:before") + text + QStringLiteral(" after");
    for (int run = 0; run < kRuns; ++run) {
        // Resets the field and waits for the acknowledgement, so the text from the previous run
        // cannot satisfy this run's check.
        target.send("reset");
        if (!test::runUntil([&] { return target.last() == QLatin1String("RESET"); }, std::chrono::seconds(10)))
            return {};
        QElapsedTimer timer;
        timer.start();
        const auto result = service.insert(text);
        // leftOnClipboard means the text never reached the field, so the whole series is dropped.
        if (result.kind == TextInsertionResult::Kind::leftOnClipboard)
            return {};
        if (!test::runUntil([&] { return target.last() == expected; }, std::chrono::seconds(10)))
            return {};
        // The time runs until the target reports the new contents, so the target's reply delay is
        // included.
        ms.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    return ms;
}

int child()
{
    X11FrontApplicationMonitor front;
    // The inserter aims at the process of whichever application is in front when it is used.
    AtspiTextInserter inserter([] { return true; }, [&] { return front.frontApplication().pid; });
    inserter.start();
    test::TargetProgram target;
    if (!target.waitReady()) {
        std::fprintf(stderr, "the target did not start\n");
        return 1;
    }
    QString text;
    // Nine copies of the 23-character phrase give 207 characters. The first 188 are kept, then
    // accented letters, an emoji and plain letters are appended.
    while (text.size() < 190)
        text += QStringLiteral("dictated words go here ");
    text = text.left(188) + QString::fromUtf8("é café 😀 ok"); // 200 characters
    QtStringClipboard clipboard;
    XTestPastePerformer paste([] { return true; });
    NoNotices notices;
    const auto frontClass = [&] { return std::optional<QString>(front.frontApplication().wmClass); };

    TextInsertionService viaAccessibility(inserter, clipboard, paste, notices, QUrl(), frontClass);
    const auto accessibility = timeInsertions(viaAccessibility, target, text);
    // This inserter refuses every insertion, so viaPaste always falls back to the clipboard and
    // paste path.
    FakeAccessibilityTextInserter refusing;
    refusing.accepts = false;
    TextInsertionService viaPaste(refusing, clipboard, paste, notices, QUrl(), frontClass);
    const auto pasted = timeInsertions(viaPaste, target, text);

    std::vector<double> keys;
    auto registrar = X11HotkeyRegistrar::createForApplication();
    Display* display = XOpenDisplay(nullptr);
    int downs = 0;
    int ups = 0;
    QElapsedTimer timer;
    std::vector<double> pressed;
    // Ctrl+K is registered. The key-down handler records the time since the k press, and the
    // key-up handler counts releases. Without a registrar the registration is empty, keys stays
    // empty, and the bench fails.
    auto registration = registrar ? registrar->registerHotkey('k', HotkeyModifierFlag::control, [&] {
        ++downs;
        pressed.push_back(double(timer.nsecsElapsed()) / 1e6);
    }, [&] { ++ups; }) : HotkeyRegistration{};
    if (registration.token && display) {
        const KeyCode control = XKeysymToKeycode(display, XK_Control_L);
        const KeyCode k = XKeysymToKeycode(display, XK_k);
        for (int run = 0; run < kRuns; ++run) {
            // Control is pressed and synced before the timer starts, so only the k press and its
            // delivery are timed.
            XTestFakeKeyEvent(display, control, True, CurrentTime);
            XSync(display, False);
            timer.start();
            XTestFakeKeyEvent(display, k, True, CurrentTime);
            XFlush(display);
            if (!test::runUntil([&] { return downs == run + 1; }, std::chrono::seconds(10)))
                break;
            // Both keys are released, and the loop waits for the key-up handler before the next
            // run, so every press starts from keys up.
            XTestFakeKeyEvent(display, k, False, CurrentTime);
            XTestFakeKeyEvent(display, control, False, CurrentTime);
            XSync(display, False);
            if (!test::runUntil([&] { return ups == run + 1; }, std::chrono::seconds(10)))
                break;
        }
        // A series cut short by a timeout is discarded.
        if (int(pressed.size()) == kRuns)
            keys = pressed;
    }
    if (display)
        XCloseDisplay(display);

    // A short series from any of the three methods ends the child with status 1 and the run
    // counts.
    if (accessibility.size() != kRuns || pasted.size() != kRuns || keys.size() != kRuns) {
        std::fprintf(stderr, "a run failed: AT-SPI %zu, paste %zu, key %zu of %d\n", accessibility.size(), pasted.size(),
                     keys.size(), kRuns);
        return 1;
    }
    report("insert() 200 chars, AT-SPI", accessibility);
    report("insert() 200 chars, paste", pasted);
    report("XTest press -> key-down handler", keys);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    // The child builds a QApplication for the clipboard and the paste path; the parent only needs
    // a QCoreApplication.
    if (qEnvironmentVariableIsSet(kChildFlag)) {
        QApplication app(argc, argv);
        return child();
    }
    QCoreApplication app(argc, argv);
    // The desktop session provides the display and buses that the child inherits through its
    // environment.
    test::DesktopSession session;
    if (!session.start(true)) {
        std::fprintf(stderr, "%s\n", qPrintable(session.error()));
        return 1;
    }
    QProcess run;
    QProcessEnvironment env = session.environment();
    env.insert(QString::fromLatin1(kChildFlag), QStringLiteral("1"));
    env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("com.kelvara.*.info=false"));
    run.setProcessEnvironment(env);
    run.setProcessChannelMode(QProcess::ForwardedChannels);
    // Relaunches this same binary with the child flag set, so the measuring runs inside the
    // session's environment.
    run.start(QCoreApplication::applicationFilePath(), {});
    // The child has five minutes, after which it is killed and the bench fails.
    if (!run.waitForFinished(300000)) {
        run.kill();
        run.waitForFinished();
        std::fprintf(stderr, "the benchmark did not finish\n");
        return 1;
    }
    // A crash counts as failure; otherwise the child's own exit code is returned.
    return run.exitStatus() == QProcess::NormalExit ? run.exitCode() : 1;
}
