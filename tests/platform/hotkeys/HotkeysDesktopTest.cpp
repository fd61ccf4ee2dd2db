#include "core/dictation/HotkeyManager.h"
#include "platform/hotkeys/X11HotkeyRegistrar.h"
#include "platform/hotkeys/XInputModifierWatcher.h"
#include "support/DesktopSession.h"
#include "support/TestSupport.h"
#include "TargetProgram.h"

#include <QKeyEvent>
#include <QStringList>
#include <QWidget>
#include <QWindow>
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
    // Whether some client holds an active keyboard grab (ours fails then).
    bool keyboardGrabbedElsewhere()
    {
        const int result = XGrabKeyboard(display_, DefaultRootWindow(display_), False, GrabModeAsync, GrabModeAsync, CurrentTime);
        if (result == GrabSuccess)
            XUngrabKeyboard(display_, CurrentTime);
        XSync(display_, False);
        return result == AlreadyGrabbed;
    }
    void chord(std::initializer_list<KeySym> keys)
    {
        for (const KeySym key : keys)
            press(key);
        for (auto it = std::rbegin(keys); it != std::rend(keys); ++it)
            release(*it);
    }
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

    // Released: the keys go to the focused client again. A chord still registered, pressed after
    // them, arrives after them: once it is heard, theirs would have been.
    int laterDowns = 0;
    auto later = registrar->registerHotkey('l', HotkeyModifierFlag::control, [&] { ++laterDowns; });
    ASSERT_TRUE(later.token) << toString(later.refusal).toStdString();
    registration.token.reset();
    keyboard.press(XK_Control_L);
    keyboard.press(XK_k);
    keyboard.release(XK_k);
    keyboard.press(XK_l);
    keyboard.release(XK_l);
    keyboard.release(XK_Control_L);
    ASSERT_TRUE(test::runUntil([&] { return laterDowns == 1; }));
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

namespace {

// The manager over the real registrar and modifier watcher, with dictation calls recorded.
struct LiveManager {
    std::unique_ptr<X11HotkeyRegistrar> registrar = X11HotkeyRegistrar::createForApplication();
    XInputModifierWatcher watcher;
    QStringList calls;
    std::optional<DictationSessionMode> mode;
    std::unique_ptr<HotkeyManager> manager;

    explicit LiveManager(DictationSettings settings = DictationSettings::defaultSettings(),
                         DictationHotkey pause = DictationHotkey::commandOptionP())
    {
        if (!registrar)
            return;
        auto op = [this](const char* name, std::optional<DictationSessionMode> after) {
            return [this, name, after](DictationHotkeyActions::Done done) {
                calls << QString::fromLatin1(name);
                mode = after;
                done(std::nullopt);
            };
        };
        DictationHotkeyActions actions{[this] { return mode; },
                                       op("begin", DictationSessionMode::holdToTalk),
                                       op("release", std::nullopt),
                                       op("start", DictationSessionMode::toggle),
                                       op("stop", std::nullopt),
                                       [this] {
                                           calls << QStringLiteral("cancel");
                                           mode.reset();
                                       }};
        manager = std::make_unique<HotkeyManager>(
            *registrar, &watcher, [settings] { return settings; }, [pause] { return pause; }, actions,
            MeetingHotkeyActions{[this] { calls << QStringLiteral("pause"); }}, [](const DictationServiceError&) {});
        manager->setup();
    }
};

// Holds Ctrl+Alt once more and lets it go: the modifiers' events arrive in order, so once that
// hold's begin and release are heard, what calls holds before them is all the keys before gave.
void expectCallsBeforeTheNextHold(Keyboard& keyboard, const QStringList& calls, const QStringList& expected)
{
    keyboard.press(XK_Control_L);
    keyboard.press(XK_Alt_L);
    keyboard.release(XK_Alt_L);
    keyboard.release(XK_Control_L);
    ASSERT_TRUE(test::runUntil([&] { return calls.size() >= expected.size() + 2; })) << calls.join(',').toStdString();
    EXPECT_EQ(calls, expected + QStringList({"begin", "release"})) << calls.join(QLatin1Char(',')).toStdString();
}

// A window that counts the keys other than modifiers it is given.
class KeyCountingPopup : public QWidget {
public:
    explicit KeyCountingPopup(Qt::WindowFlags flags) : QWidget(nullptr, flags) { resize(200, 120); }
    int keys = 0;

protected:
    void keyPressEvent(QKeyEvent* event) override
    {
        static const int modifiers[] = {Qt::Key_Control, Qt::Key_Shift, Qt::Key_Alt, Qt::Key_Meta};
        if (std::find(std::begin(modifiers), std::end(modifiers), event->key()) == std::end(modifiers))
            ++keys;
        QWidget::keyPressEvent(event);
    }
};

} // namespace

TEST(HotkeysDesktop, ControlThenAltBeginsAndAReleaseEndsOnce)
{
    KELVARA_ON_PRIVATE_DESKTOP(HotkeysDesktop, ControlThenAltBeginsAndAReleaseEndsOnce, false)
    LiveManager live;
    ASSERT_TRUE(live.manager);
    ASSERT_TRUE(live.manager->dictationHotkeyState().isRegistered);
    EXPECT_TRUE(live.manager->pauseHotkeyState().isRegistered) << live.manager->pauseHotkeyState().reason.value_or("").toStdString();

    Keyboard keyboard;
    keyboard.press(XK_Control_L);
    keyboard.press(XK_Alt_L);
    ASSERT_TRUE(test::runUntil([&] { return live.calls == QStringList{"begin"}; })) << live.calls.join(',').toStdString();
    keyboard.release(XK_Alt_L);
    ASSERT_TRUE(test::runUntil([&] { return live.calls.size() == 2; })) << live.calls.join(',').toStdString();
    keyboard.release(XK_Control_L);
    expectCallsBeforeTheNextHold(keyboard, live.calls, {"begin", "release"});
}

// Ctrl+Alt+T (a terminal) or Ctrl+Alt+Left (another workspace) start with Speak's own chord: the
// session they began is dropped, never released into text.
TEST(HotkeysDesktop, ADesktopChordThroughSpeaksModifiersCancelsTheSession)
{
    KELVARA_ON_PRIVATE_DESKTOP(HotkeysDesktop, ADesktopChordThroughSpeaksModifiersCancelsTheSession, false)
    LiveManager live;
    ASSERT_TRUE(live.manager);
    Keyboard keyboard;
    for (const KeySym joining : {KeySym(XK_t), KeySym(XK_Left), KeySym(XK_a)}) {
        live.calls.clear();
        keyboard.press(XK_Control_L);
        keyboard.press(XK_Alt_L);
        ASSERT_TRUE(test::runUntil([&] { return live.calls == QStringList{"begin"}; })) << live.calls.join(',').toStdString();
        keyboard.press(joining);
        keyboard.release(joining);
        ASSERT_TRUE(test::runUntil([&] { return live.calls.size() == 2; })) << live.calls.join(',').toStdString();
        keyboard.release(XK_Alt_L);
        keyboard.release(XK_Control_L);
        ASSERT_NO_FATAL_FAILURE(expectCallsBeforeTheNextHold(keyboard, live.calls, {"begin", "cancel"})) << XKeysymToString(joining);
    }
}

// Our popup (the popover is one) grabs the keyboard while it is open, and a dialog or another
// window of ours may have the focus: the shortcuts work all the same, and the window never gets
// the chord's key.
TEST(HotkeysDesktop, ShortcutsWorkWhileOurPopupOrDialogHasTheKeyboard)
{
    KELVARA_ON_PRIVATE_DESKTOP(HotkeysDesktop, ShortcutsWorkWhileOurPopupOrDialogHasTheKeyboard, false)
    DictationSettings speak = DictationSettings::defaultSettings();
    speak.hotkey = DictationHotkey(QStringLiteral("s"), {DictationHotkeyModifier::control, DictationHotkeyModifier::shift});
    LiveManager keyed(speak, DictationHotkey(QStringLiteral("d"), {DictationHotkeyModifier::control, DictationHotkeyModifier::shift}));
    ASSERT_TRUE(keyed.manager);
    ASSERT_TRUE(keyed.manager->dictationHotkeyState().isRegistered);
    ASSERT_TRUE(keyed.manager->pauseHotkeyState().isRegistered);
    LiveManager modifierOnly; // the default Ctrl+Alt
    ASSERT_TRUE(modifierOnly.manager);
    Keyboard keyboard;

    struct Case {
        const char* name;
        Qt::WindowFlags flags;
        bool grabs;
    };
    const Case cases[] = {
        {"popup", Qt::Popup | Qt::FramelessWindowHint, true},
        {"dialog", Qt::Dialog, false},
        {"window", Qt::Window, false},
    };
    for (const auto& c : cases) {
        keyed.calls.clear();
        modifierOnly.calls.clear();
        KeyCountingPopup window(c.flags);
        if ((c.flags & Qt::WindowType_Mask) == Qt::Dialog)
            window.setWindowModality(Qt::ApplicationModal);
        window.show();
        window.activateWindow();
        ASSERT_TRUE(test::runUntil([&] { return window.windowHandle() && window.windowHandle()->isExposed(); })) << c.name;
        if (c.grabs) {
            ASSERT_TRUE(test::runUntil([&] { return keyboard.keyboardGrabbedElsewhere(); })) << "the popup holds no grab";
        }

        keyboard.chord({XK_Control_L, XK_Shift_L, XK_d});
        EXPECT_TRUE(test::runUntil([&] { return keyed.calls.contains("pause"); })) << c.name;
        keyboard.chord({XK_Control_L, XK_Shift_L, XK_s});
        EXPECT_TRUE(test::runUntil([&] { return keyed.calls.contains("release"); })) << c.name << ": " << keyed.calls.join(',').toStdString();
        keyboard.chord({XK_Control_L, XK_Alt_L});
        EXPECT_TRUE(test::runUntil([&] { return modifierOnly.calls.contains("release"); }))
            << c.name << ": " << modifierOnly.calls.join(',').toStdString();
        EXPECT_EQ(keyed.calls, (QStringList{"pause", "begin", "release"})) << c.name;
        EXPECT_EQ(window.keys, 0) << c.name;
        EXPECT_TRUE(window.isVisible()) << c.name;
        window.close();
        test::processEvents();
    }
}
