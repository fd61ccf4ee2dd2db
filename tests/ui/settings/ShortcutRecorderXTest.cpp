// The shortcut recorder on a private X server, driven with xdotool: real key events with the
// modifier state X reports, in the order a keyboard sends them.

#include "RecorderHost.h"
#include "support/TestSupport.h"
#include "support/XvfbTestMain.h"
#include "ui/settings/ShortcutRecorderView.h"

#include <QApplication>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWindow>

#include <gtest/gtest.h>

using namespace kelvara;
using namespace kelvara::test;
using M = DictationHotkeyModifier;

namespace {

// Set by main before any test runs; the fixture reads the server's error and drives xdotool
// through it.
XvfbServer* xvfb = nullptr;
// Filled in by runTestsOnPrivateXServer; checked first in SetUp, since every later step needs the
// X server.
bool xvfbStarted = false;

// Sends an xdotool command to the private server and reports whether it succeeded.
bool xdotool(const QStringList& args) { return test::xdotool(*xvfb, args); }

DictationHotkey hk(const char* key, std::vector<M> modifiers) { return DictationHotkey(QString::fromUtf8(key), modifiers); }

class RecorderOnX : public ::testing::Test {
protected:
    void SetUp() override
    {
        KELVARA_REQUIRE_STARTED(xvfbStarted, QStringLiteral("Xvfb did not start: ") + xvfb->error());
        // The recorder sits above a line edit that holds focus, so any key that escapes the
        // recording lands as text in the field.
        auto* column = new QVBoxLayout(&window);
        recorder = new ui::ShortcutRecorderView(host.model, &window);
        field = new QLineEdit(&window);
        column->addWidget(recorder);
        column->addWidget(field);
        window.resize(420, 160);
        window.show();
        // The window must be shown and exposed before xdotool can focus it by its window id.
        ASSERT_TRUE(runUntil([&] { return window.isVisible() && window.windowHandle()->isExposed(); }));
        ASSERT_TRUE(xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), QString::number(window.winId())}));
        field->setFocus();
        ASSERT_TRUE(runUntil([&] { return field->hasFocus(); }));
    }
    void record()
    {
        // Recording starts through the model directly, not through the toggle button.
        host.model.startRecording();
        ASSERT_TRUE(recorder->isWatchingKeys());
    }
    // Keys as xdotool sends them, then the events are let in.
    void keys(const QStringList& args)
    {
        ASSERT_TRUE(xdotool(args));
        // Each case must end the recording; one that leaves it running fails here, reporting its
        // xdotool arguments.
        ASSERT_TRUE(runUntil([&] { return !host.model.isRecording(); })) << args.join(QLatin1Char(' ')).toStdString();
        // One more pass of the event loop before the checks run.
        processEvents();
    }

    RecorderHost host;
    QWidget window;
    ui::ShortcutRecorderView* recorder = nullptr;
    QLineEdit* field = nullptr;
};

} // namespace

TEST_F(RecorderOnX, ChordsAndModifierSequences)
{
    struct Case {
        QStringList xdotool;
        DictationHotkey offered;
    };
    const QString key = QStringLiteral("key"), down = QStringLiteral("keydown"), up = QStringLiteral("keyup");
    // X reports shift+1 with its shifted symbol, so it is offered as "!", and shift+Tab is read as
    // "tab" with Shift.
    const Case cases[] = {
        {{key, QStringLiteral("ctrl+shift+a")}, hk("a", {M::control, M::shift})},
        {{key, QStringLiteral("super+k")}, hk("k", {M::command})},
        {{key, QStringLiteral("alt+space")}, hk("space", {M::option})},
        {{key, QStringLiteral("shift+Tab")}, hk("tab", {M::shift})},
        {{key, QStringLiteral("ctrl+Return")}, hk("return", {M::control})},
        {{key, QStringLiteral("shift+1")}, hk("!", {M::shift})},
        // Control, add Option, let go of Control, then Option: both were held together.
        {{down, QStringLiteral("ctrl"), down, QStringLiteral("alt"), up, QStringLiteral("ctrl"), up, QStringLiteral("alt")},
         hk("", {M::control, M::option})},
        {{down, QStringLiteral("shift"), up, QStringLiteral("shift")}, hk("", {M::shift})},
    };
    for (const Case& c : cases) {
        record();
        keys(c.xdotool);
        // Checked before back() so an empty list fails instead of being read.
        ASSERT_FALSE(host.offered.empty()) << c.xdotool.join(QLatin1Char(' ')).toStdString();
        EXPECT_EQ(host.offered.back(), c.offered) << c.xdotool.join(QLatin1Char(' ')).toStdString() << " gave "
                                                  << host.offered.back().displayName().toStdString();
    }
    EXPECT_TRUE(field->text().isEmpty()) << "recorded keys never reached the field: " << field->text().toStdString();
}

TEST_F(RecorderOnX, EscapeAndF5EndTheRecordingAndKeysReachTheFieldAfterwards)
{
    record();
    // Escape cancels even with Ctrl and Alt held: nothing is offered and no error is set.
    keys({QStringLiteral("key"), QStringLiteral("ctrl+alt+Escape")});
    EXPECT_TRUE(host.offered.empty());
    EXPECT_EQ(host.model.errorText(), std::nullopt);

    record();
    keys({QStringLiteral("key"), QStringLiteral("super+F5")});
    EXPECT_TRUE(host.offered.empty());
    // F5 ends the recording with the model's unsupported-key text and no offer.
    EXPECT_EQ(host.model.errorText(), ShortcutRecorderModel::unsupportedKeyText());

    // Once recording has ended, typed keys reach the field again.
    ASSERT_TRUE(xdotool({QStringLiteral("type"), QStringLiteral("ok")}));
    ASSERT_TRUE(runUntil([&] { return field->text() == QStringLiteral("ok"); })) << field->text().toStdString();
}

int main(int argc, char** argv)
{
    // The server lives for the whole run; xvfb points to it for the fixtures.
    XvfbServer server;
    xvfb = &server;
    return runTestsOnPrivateXServer(argc, argv, server, xvfbStarted);
}
