#include "core/dictation/HotkeyManager.h"
#include "platform/hotkeys/X11HotkeyRegistrar.h"
#include "platform/hotkeys/XInputModifierWatcher.h"
#include "support/DesktopSession.h"
#include "support/TestSupport.h"
#include "TargetProgram.h"

#include <QStringList>
#include <gtest/gtest.h>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

using namespace kelvara;

namespace {

// Key presses as another program on the desktop makes them.
class Keyboard {
public:
    Keyboard() : display_(XOpenDisplay(nullptr)) {}
    ~Keyboard()
    {
        if (display_)
            XCloseDisplay(display_);
    }
    bool ok() const { return display_ != nullptr; }
    void press(KeySym key) { send(key, true); }
    void release(KeySym key) { send(key, false); }
    // Repeats start soon after a key goes down.
    void fastRepeat()
    {
        XkbSetAutoRepeatRate(display_, XkbUseCoreKbd, 40, 15);
        XAutoRepeatOn(display_);
        XSync(display_, False);
    }

private:
    void send(KeySym key, bool down)
    {
        XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, key), down ? True : False, CurrentTime);
        XSync(display_, False);
    }
    Display* display_;
};

} // namespace

TEST(HotkeysDesktop, HeldChordReachesTheHandlersOnceEach)
{
    KELVARA_ON_PRIVATE_DESKTOP(HotkeysDesktop, HeldChordReachesTheHandlersOnceEach, false)
    auto registrar = X11HotkeyRegistrar::createForApplication();
    ASSERT_TRUE(registrar);
    int downs = 0, ups = 0;
    auto registration = registrar->registerHotkey('k', HotkeyModifierFlag::control, [&] { ++downs; }, [&] { ++ups; });
    ASSERT_TRUE(registration.token) << toString(registration.refusal).toStdString();

    Keyboard keyboard;
    ASSERT_TRUE(keyboard.ok());
    keyboard.fastRepeat();
    keyboard.press(XK_Control_L);
    keyboard.press(XK_k);
    // Held past the repeat delay: the server repeats the key, the handlers hear one press.
    ASSERT_TRUE(test::runUntil([&] { return registrar->ignoredRepeats() >= 3; })) << "no key repeats seen";
    EXPECT_EQ(downs, 1);
    EXPECT_EQ(ups, 0);
    // The modifier goes up first: the release still ends the hold.
    keyboard.release(XK_Control_L);
    keyboard.release(XK_k);
    ASSERT_TRUE(test::runUntil([&] { return ups == 1; }));
    EXPECT_EQ(downs, 1);

    // With Caps Lock on, the chord still works.
    keyboard.press(XK_Caps_Lock);
    keyboard.release(XK_Caps_Lock);
    keyboard.press(XK_Control_L);
    keyboard.press(XK_k);
    keyboard.release(XK_k);
    keyboard.release(XK_Control_L);
    ASSERT_TRUE(test::runUntil([&] { return ups == 2; }));
    EXPECT_EQ(downs, 2);

    // Released: the keys go to the focused client again.
    registration.token.reset();
    keyboard.press(XK_Control_L);
    keyboard.press(XK_k);
    keyboard.release(XK_k);
    keyboard.release(XK_Control_L);
    test::runUntil([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_EQ(downs, 2);
}

TEST(HotkeysDesktop, TakenChordsAreRefused)
{
    KELVARA_ON_PRIVATE_DESKTOP(HotkeysDesktop, TakenChordsAreRefused, false)
    test::TargetProgram target({QStringLiteral("--grab")});
    ASSERT_TRUE(target.waitReady()) << target.lines().join('\n').toStdString();

    auto registrar = X11HotkeyRegistrar::createForApplication();
    ASSERT_TRUE(registrar);
    // Control+J belongs to the target.
    auto taken = registrar->registerHotkey('j', HotkeyModifierFlag::control, [] {});
    EXPECT_FALSE(taken.token);
    EXPECT_EQ(taken.refusal, HotkeyRefusal::inUse);

    // A chord we hold already is refused too, and the first grab keeps working.
    int downs = 0;
    auto first = registrar->registerHotkey('k', HotkeyModifierFlag::control | HotkeyModifierFlag::shift, [&] { ++downs; });
    ASSERT_TRUE(first.token);
    auto second = registrar->registerHotkey('k', HotkeyModifierFlag::control | HotkeyModifierFlag::shift, [] {});
    EXPECT_FALSE(second.token);
    EXPECT_EQ(second.refusal, HotkeyRefusal::inUse);
    second = {};
    Keyboard keyboard;
    keyboard.press(XK_Control_L);
    keyboard.press(XK_Shift_L);
    keyboard.press(XK_k);
    keyboard.release(XK_k);
    keyboard.release(XK_Shift_L);
    keyboard.release(XK_Control_L);
    EXPECT_TRUE(test::runUntil([&] { return downs == 1; }));

    // A key the layout does not have.
    auto missing = registrar->registerHotkey(0x100263a /* U+263A, on no key of the layout */, HotkeyModifierFlag::control, [] {});
    EXPECT_EQ(missing.refusal, HotkeyRefusal::unsupported);
}

TEST(HotkeysDesktop, ControlThenAltBeginsAndAReleaseEndsOnce)
{
    KELVARA_ON_PRIVATE_DESKTOP(HotkeysDesktop, ControlThenAltBeginsAndAReleaseEndsOnce, false)
    auto registrar = X11HotkeyRegistrar::createForApplication();
    ASSERT_TRUE(registrar);
    XInputModifierWatcher watcher;
    QStringList calls;
    std::optional<DictationSessionMode> mode;
    auto op = [&](const char* name, std::optional<DictationSessionMode> after) {
        return [&, name, after](DictationHotkeyActions::Done done) {
            calls << QString::fromLatin1(name);
            mode = after;
            done(std::nullopt);
        };
    };
    DictationHotkeyActions actions{[&] { return mode; }, op("begin", DictationSessionMode::holdToTalk), op("release", std::nullopt),
                                   op("start", DictationSessionMode::toggle), op("stop", std::nullopt)};
    HotkeyManager manager(*registrar, &watcher, [] { return DictationSettings::defaultSettings(); },
                          [] { return DictationHotkey::commandOptionP(); }, actions, MeetingHotkeyActions{[] {}},
                          [](const DictationServiceError&) {});
    manager.setup();
    ASSERT_TRUE(manager.dictationHotkeyState().isRegistered);
    EXPECT_TRUE(manager.pauseHotkeyState().isRegistered) << manager.pauseHotkeyState().reason.value_or("").toStdString();

    Keyboard keyboard;
    keyboard.press(XK_Control_L);
    keyboard.press(XK_Alt_L);
    ASSERT_TRUE(test::runUntil([&] { return calls == QStringList{"begin"}; })) << calls.join(',').toStdString();
    // Typing a letter meanwhile changes nothing.
    keyboard.press(XK_a);
    keyboard.release(XK_a);
    keyboard.release(XK_Alt_L);
    ASSERT_TRUE(test::runUntil([&] { return calls.size() == 2; })) << calls.join(',').toStdString();
    keyboard.release(XK_Control_L);
    test::runUntil([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_EQ(calls, (QStringList{"begin", "release"}));
}
