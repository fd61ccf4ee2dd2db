/*
 * Tests HotkeyManager against a fake registrar, a fake modifier-key source and a fake dictation
 * service. It checks which shortcuts are grabbed and in what order, the registration rows
 * reported, and how key presses, releases, modifier-flag sequences and commands become dictation
 * actions. It also checks how refusals are logged and shown. Fixture builds the manager from
 * lambdas that read its settings and pause fields when called, so a test sets those before setup
 * or a reload. Speak handlers run later on the event loop, so the press helpers process events
 * after each step, while the Listen action runs at once.
 */
#include "core/dictation/HotkeyManager.h"
#include "core/notices/NotificationPanel.h"
#include "platform/hotkeys/FakeHotkeyRegistrar.h"
#include "support/TestSupport.h"

#include <QStringList>
#include <gtest/gtest.h>

using namespace kelvara;
using M = DictationHotkeyModifier;
using Kind = DictationServiceError::Kind;

namespace {

// These are masks of the registrar's modifier bits, combined as in kOption | kCmd for Alt+Super.
constexpr quint32 kOption = HotkeyModifierFlag::option, kCmd = HotkeyModifierFlag::command,
                  kShift = HotkeyModifierFlag::shift, kCtrl = HotkeyModifierFlag::control;

// An empty key name makes a modifier-only shortcut, as in the one-modifier case below.
DictationHotkey hk(const char* key, std::vector<M> modifiers) { return DictationHotkey(QString::fromUtf8(key), modifiers); }

// Collects the log lines of the manager's category.
struct LogCapture {
    // The storage is a function-local static because the handler lambda must capture nothing to
    // convert to QtMessageHandler.
    static QStringList& lines()
    {
        static QStringList captured;
        return captured;
    }
    LogCapture()
    {
        // The static outlives each capture, so each new capture starts from an empty list.
        lines().clear();
        previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext& context, const QString& message) {
            // Only the exact manager category is kept; every other message is dropped.
            if (QByteArray(context.category) == "com.kelvara.HotkeyManager")
                lines() << message;
        });
    }
    ~LogCapture() { qInstallMessageHandler(previous); }
    QtMessageHandler previous;
};

// The dictation service as the shortcuts see it: a mode, the calls, and errors to answer with.
struct FakeDictation {
    // This is the session the manager sees as running; nullopt means none.
    std::optional<DictationSessionMode> mode;
    QStringList calls;
    // It is never cleared, so once set, every later action reports it.
    std::optional<DictationServiceError> nextError;
    bool throwForeign = false;

    DictationHotkeyActions actions()
    {
        // op makes one action. The action records its name, then throws std::runtime_error when
        // throwForeign is set, or answers done with nextError and leaves the mode alone, or else
        // sets the mode to after and answers success.
        auto op = [this](const char* name, std::optional<DictationSessionMode> after) {
            return [this, name, after](DictationHotkeyActions::Done done) {
                calls << QString::fromLatin1(name);
                if (throwForeign)
                    throw std::runtime_error("boom");
                if (nextError) {
                    auto error = *nextError;
                    done(error);
                    return;
                }
                mode = after;
                done(std::nullopt);
            };
        };
        // In order: the running-mode query, begin and release hold-to-talk, start and stop toggle,
        // then cancel. Cancel records its name and clears the mode without any done callback.
        return {[this] { return mode; }, op("beginHoldToTalk", DictationSessionMode::holdToTalk),
                op("releaseHoldToTalk", std::nullopt), op("startToggleDictation", DictationSessionMode::toggle),
                op("stopToggleDictation", std::nullopt), [this] {
                    calls << QStringLiteral("cancelActiveSession");
                    mode.reset();
                }};
    }
};

struct Fixture {
    FakeHotkeyRegistrar registrar;
    FakeModifierKeySource modifiers;
    DictationSettings settings = DictationSettings::defaultSettings();
    DictationHotkey pause = DictationHotkey::commandOptionP();
    FakeDictation dictation;
    // Counts calls of the Listen action handed over in MeetingHotkeyActions.
    int togglePauses = 0;
    std::vector<DictationServiceError> notified;
    std::unique_ptr<HotkeyManager> manager;

    // productionNotices: errors go to the default handler, which shows notices on the shared panel,
    // instead of to notified.
    explicit Fixture(bool withModifierSource = true, bool productionNotices = false)
    {
        std::function<void(const DictationServiceError&)> notify = [this](const DictationServiceError& e) { notified.push_back(e); };
        // showDictationRefusal reports errors on the shared NotificationPanel instead of
        // collecting them.
        if (productionNotices)
            notify = &HotkeyManager::showDictationRefusal;
        // Without a modifier source the manager gets nullptr, which leaves modifier-only shortcuts
        // unregistered. The lambdas capture this, so later changes to settings and pause are seen.
        manager = std::make_unique<HotkeyManager>(registrar, withModifierSource ? &modifiers : nullptr,
                                                  [this] { return settings; }, [this] { return pause; }, dictation.actions(),
                                                  MeetingHotkeyActions{[this] { ++togglePauses; }}, std::move(notify));
    }
    void pressSpeak(quint32 keysym, quint32 mods)
    {
        // The test stops here if the registrar does not accept the press.
        ASSERT_TRUE(registrar.press(keysym, mods));
        // Runs the handler the manager queued for the press.
        test::processEvents();
    }
    void releaseSpeak(quint32 keysym, quint32 mods)
    {
        ASSERT_TRUE(registrar.release(keysym, mods));
        test::processEvents();
    }
    // kOtherKey stands for a key that is no modifier going down.
    static constexpr quint32 kOtherKey = 0xffffffff;
    void flags(quint32 f)
    {
        if (f == kOtherKey)
            modifiers.pressOtherKey();
        else
            modifiers.setFlags(f);
        test::processEvents();
    }
};

} // namespace

TEST(HotkeyManager, InitialStatesSayNotRegisteredYet)
{
    Fixture f;
    // Before setup both rows show the defaults as not registered yet: Ctrl+Alt for Speak and
    // Alt+Super+P for Listen, with option shown as Alt and command as Super.
    EXPECT_EQ(f.manager->dictationHotkeyState(),
              (DictationHotkeyRegistrationState{false, "Ctrl+Alt", true, QStringLiteral("Speak shortcut isn't registered yet.")}));
    EXPECT_EQ(f.manager->pauseHotkeyState(),
              (DictationHotkeyRegistrationState{false, "Alt+Super+P", false, QStringLiteral("Listen shortcut isn't registered yet.")}));
    EXPECT_FALSE(f.manager->isPauseHotkeyRegistered());
}

TEST(HotkeyManager, SpeakAndListenShortcutsGiveStatesAndGrabs)
{
    struct Case {
        const char* name;
        DictationHotkey speak;
        DictationHotkey listen;
        DictationHotkeyRegistrationState speakState;
        DictationHotkeyRegistrationState listenState;
        std::vector<std::pair<quint32, quint32>> grabs; // in registration order
        int watches;
    };
    const std::optional<QString> none;
    // Listen is always grabbed first, as 'p' with option and command. A modifier-only Speak such
    // as Ctrl+Alt adds a modifier watch instead of a grab. f5 and the fallback chord as Speak both
    // move Speak to Shift+Super+D. A Speak equal to Listen stays unregistered and grabs nothing.
    // Listen without modifiers falls back to Alt+Super+P, and one modifier alone is refused.
    const Case cases[] = {
        {"defaults", DictationHotkey::controlOption(), DictationHotkey::commandOptionP(),
         {true, "Ctrl+Alt", false, none}, {true, "Alt+Super+P", false, none}, {{'p', kOption | kCmd}}, 1},
        {"speak chord", hk("k", {M::control, M::shift}), DictationHotkey::commandOptionP(),
         {true, "Ctrl+Shift+K", false, none}, {true, "Alt+Super+P", false, none},
         {{'p', kOption | kCmd}, {'k', kCtrl | kShift}}, 0},
        {"speak equals listen", DictationHotkey::commandOptionP(), DictationHotkey::commandOptionP(),
         {false, "Alt+Super+P", false, QStringLiteral("Speak shortcut conflicts with Alt+Super+P (Listen pause / resume).")},
         {true, "Alt+Super+P", false, none}, {{'p', kOption | kCmd}}, 0},
        {"speak key unsupported", hk("f5", {M::command}), DictationHotkey::commandOptionP(),
         {true, "Shift+Super+D", true, QStringLiteral("Configured key 'f5' is not supported; using Shift+Super+D.")},
         {true, "Alt+Super+P", false, none}, {{'p', kOption | kCmd}, {'d', kShift | kCmd}}, 0},
        {"speak is the fallback", DictationHotkey::fallbackChord(), DictationHotkey::commandOptionP(),
         {true, "Shift+Super+D", true,
          QStringLiteral("Right Alt hold-to-talk is not supported by chord registration; using Shift+Super+D.")},
         {true, "Alt+Super+P", false, none}, {{'p', kOption | kCmd}, {'d', kShift | kCmd}}, 0},
        {"listen without modifiers", DictationHotkey::controlOption(), hk("l", {}),
         {true, "Ctrl+Alt", false, none},
         {true, "Alt+Super+P", true, QStringLiteral("Saved Listen shortcut L isn't supported; using Alt+Super+P.")},
         {{'p', kOption | kCmd}}, 1},
        {"one-modifier speak", hk("", {M::control}), DictationHotkey::commandOptionP(),
         {false, "Ctrl", false, QStringLiteral("A modifier-only shortcut needs at least two modifiers (e.g. Ctrl+Alt).")},
         {true, "Alt+Super+P", false, none}, {{'p', kOption | kCmd}}, 0},
        {"speak equals a custom listen", hk("j", {M::command}), hk("j", {M::command}),
         {false, "Super+J", false, QStringLiteral("Speak shortcut conflicts with Super+J (Listen pause / resume).")},
         {true, "Super+J", false, none}, {{'j', kCmd}}, 0},
        // The fallback chord is compared with the Listen shortcut too: it is not grabbed a second time.
        {"fallback equals listen", hk("f5", {M::command}), DictationHotkey::fallbackChord(),
         {false, "Shift+Super+D", true, QStringLiteral("Speak shortcut conflicts with Shift+Super+D (Listen pause / resume).")},
         {true, "Shift+Super+D", false, none}, {{'d', kShift | kCmd}}, 0},
    };
    for (const auto& c : cases) {
        // Each case gets a fresh fixture, so grabs and watches from one case never reach the next.
        Fixture f;
        f.settings.hotkey = c.speak;
        f.pause = c.listen;
        // Settings change before setup because the manager reads them through the fixture's
        // lambdas during setup.
        f.manager->setup();
        EXPECT_EQ(f.manager->dictationHotkeyState(), c.speakState) << c.name;
        EXPECT_EQ(f.manager->pauseHotkeyState(), c.listenState) << c.name;
        std::vector<std::pair<quint32, quint32>> grabs;
        for (const auto& r : f.registrar.registered())
            grabs.push_back({r.keysym, r.modifiers});
        EXPECT_EQ(grabs, c.grabs) << c.name;
        EXPECT_EQ(f.modifiers.activeWatches(), c.watches) << c.name;
        // The display name reported for Listen is the same one its row shows.
        EXPECT_EQ(f.manager->pauseHotkeyDisplayName(), c.listenState.displayName) << c.name;
    }
}

TEST(HotkeyManager, ListenPressTogglesPauseAndHasNoKeyUp)
{
    Fixture f;
    f.manager->setup();
    // No events are processed here: the Listen action has already run when press returns.
    ASSERT_TRUE(f.registrar.press('p', kOption | kCmd));
    EXPECT_EQ(f.togglePauses, 1);
    // front() is the Listen grab, registered first, and it asks for no key-up event.
    EXPECT_FALSE(f.registrar.registered().front().hasKeyUp);
}

TEST(HotkeyManager, RefusedRegistrationsAreNeverShownAsWorking)
{
    struct Case {
        const char* name;
        DictationHotkey speak;
        HotkeyRefusal refusal;
        DictationHotkeyRegistrationState speakState;
        DictationHotkeyRegistrationState listenState;
    };
    // inUse and unsupported give different reasons. With an unsupported Speak key, the reason
    // names the fallback chord Shift+Super+D.
    const Case cases[] = {
        {"taken", hk("k", {M::control}), HotkeyRefusal::inUse,
         {false, "Ctrl+K", false, QStringLiteral("Speak shortcut Ctrl+K is in use by another application.")},
         {false, "Alt+Super+P", false, QStringLiteral("Listen shortcut Alt+Super+P is in use by another application.")}},
        {"no keycode", hk("k", {M::control}), HotkeyRefusal::unsupported,
         {false, "Ctrl+K", false, QStringLiteral("Speak shortcut isn't supported by the system hotkey registrar.")},
         {false, "Alt+Super+P", false, QStringLiteral("Listen shortcut isn't supported by the system hotkey registrar.")}},
        {"taken fallback", hk("f5", {M::control}), HotkeyRefusal::inUse,
         {false, "Shift+Super+D", true, QStringLiteral("Speak shortcut Shift+Super+D is in use by another application.")},
         {false, "Alt+Super+P", false, QStringLiteral("Listen shortcut Alt+Super+P is in use by another application.")}},
    };
    for (const auto& c : cases) {
        Fixture f;
        f.settings.hotkey = c.speak;
        // Every registration is refused, so neither row may report success and the registrar must
        // hold nothing.
        f.registrar.refuseAll(c.refusal);
        f.manager->setup();
        EXPECT_EQ(f.manager->dictationHotkeyState(), c.speakState) << c.name;
        EXPECT_EQ(f.manager->pauseHotkeyState(), c.listenState) << c.name;
        EXPECT_FALSE(f.manager->isPauseHotkeyRegistered()) << c.name;
        EXPECT_TRUE(f.registrar.registered().empty()) << c.name;
        // Nothing is held, so a later setup tries again.
        f.registrar.refuseAll(HotkeyRefusal::none);
        f.manager->setup();
        EXPECT_TRUE(f.manager->isPauseHotkeyRegistered()) << c.name;
        EXPECT_TRUE(f.manager->dictationHotkeyState().isRegistered) << c.name;
    }
}

TEST(HotkeyManager, ModifierOnlyWithoutAWatcherIsNotRegistered)
{
    // Fixture(false) passes no modifier source, so the default Ctrl+Alt cannot be watched.
    Fixture f(false);
    f.manager->setup();
    EXPECT_EQ(f.manager->dictationHotkeyState(),
              (DictationHotkeyRegistrationState{false, "Ctrl+Alt", false, QStringLiteral("Modifier-only shortcuts need an X11 session.")}));
    f.modifiers.setAvailable(false);
}

TEST(HotkeyManager, DesktopAnswersLaterWithTheTriggerItBound)
{
    Fixture f;
    // The registrar now answers only through answer(), leaving both registrations pending after
    // setup.
    f.registrar.setAnswersLater(true);
    f.settings.hotkey = hk("k", {M::control, M::shift});
    f.settings.activationMode = DictationActivationMode::toggle;
    int speakChanges = 0;
    QObject::connect(f.manager.get(), &HotkeyManager::dictationHotkeyStateChanged, [&] { ++speakChanges; });
    f.manager->setup();

    // Each shortcut is asked for under an id of its own, with what it does.
    ASSERT_EQ(f.registrar.purposes().size(), 2u);
    EXPECT_EQ(f.registrar.purposes()[0].id, HotkeyManager::listenPurpose().id);
    EXPECT_EQ(f.registrar.purposes()[1].id, HotkeyManager::speakPurpose().id);
    EXPECT_NE(HotkeyManager::listenPurpose().id, HotkeyManager::speakPurpose().id);
    EXPECT_TRUE(HotkeyManager::speakPurpose().description.contains(QStringLiteral("Speak")));
    EXPECT_TRUE(HotkeyManager::listenPurpose().description.contains(QStringLiteral("pause")));

    // Until the desktop answers, the rows say so and nothing counts as working.
    EXPECT_EQ(f.manager->dictationHotkeyState(),
              (DictationHotkeyRegistrationState{false, "Ctrl+Shift+K", false,
                                                QStringLiteral("Registering the Speak shortcut with the desktop…"), true}));
    EXPECT_TRUE(f.manager->pauseHotkeyState().registering);
    EXPECT_FALSE(f.manager->isPauseHotkeyRegistered());
    // A setup meanwhile asks nothing twice.
    f.manager->setup();
    EXPECT_EQ(f.registrar.registrationCalls(), 2);

    // The desktop bound another trigger than the one asked for: the row shows what works.
    ASSERT_TRUE(f.registrar.answer(HotkeyManager::speakPurpose().id, {true, QStringLiteral("Ctrl+Alt+S")}));
    // The row shows the trigger the desktop bound, Ctrl+Alt+S, not the Ctrl+Shift+K asked for.
    EXPECT_EQ(f.manager->dictationHotkeyState(),
              (DictationHotkeyRegistrationState{true, "Ctrl+Alt+S", false, QStringLiteral("Your desktop bound this shortcut to Ctrl+Alt+S.")}));
    // The pending state and the answer each signalled at least one change.
    EXPECT_GE(speakChanges, 2);
    // Bound without a key yet: registered, and the row says where to choose one.
    ASSERT_TRUE(f.registrar.answer(HotkeyManager::listenPurpose().id, {true, QString()}));
    EXPECT_TRUE(f.manager->isPauseHotkeyRegistered());
    // With no trigger in the answer, the display name stays the requested Alt+Super+P.
    EXPECT_EQ(f.manager->pauseHotkeyDisplayName(), "Alt+Super+P");
    EXPECT_TRUE(f.manager->pauseHotkeyState().reason->contains(QStringLiteral("keyboard settings")));

    // A press of the bound shortcut runs Speak.
    f.pressSpeak('k', kCtrl | kShift);
    // In toggle mode with no session running, the press starts a toggle session.
    EXPECT_EQ(f.dictation.calls, QStringList{"startToggleDictation"});
}

TEST(HotkeyManager, AShortcutTheDesktopDeclinesIsReleased)
{
    Fixture f;
    f.registrar.setAnswersLater(true);
    f.manager->setup();
    ASSERT_TRUE(f.registrar.answer(HotkeyManager::listenPurpose().id, {false, QString()}));
    EXPECT_EQ(f.manager->pauseHotkeyState(),
              (DictationHotkeyRegistrationState{false, "Alt+Super+P", false, QStringLiteral("The desktop didn't bind the Listen shortcut.")}));
    EXPECT_TRUE(f.registrar.registered().empty());
    // Released, so a later setup asks again.
    f.manager->setup();
    EXPECT_TRUE(f.manager->pauseHotkeyState().registering);

    // A portal that turns out to have no shortcut service: the row offers the command instead.
    f.registrar.setHasService(false);
    // After setHasService(false), an answer with its third field set makes the reason name the
    // kelvara --pause command and ends the pending state.
    ASSERT_TRUE(f.registrar.answer(HotkeyManager::listenPurpose().id, {false, QString(), true}));
    EXPECT_TRUE(f.manager->pauseHotkeyState().reason->contains(QStringLiteral("\"kelvara --pause\"")));
    EXPECT_FALSE(f.manager->pauseHotkeyState().registering);

    // A reload drops the pending registration: only the newest one waits for an answer.
    f.settings.hotkey = hk("k", {M::control});
    f.manager->reloadDictationHotkey();
    f.manager->reloadDictationHotkey();
    // After two reloads, one Speak registration is pending: the first answer is taken, and the
    // second finds nothing left to answer.
    EXPECT_TRUE(f.registrar.answer(HotkeyManager::speakPurpose().id, {true, QStringLiteral("Ctrl+K")}));
    EXPECT_FALSE(f.registrar.answer(HotkeyManager::speakPurpose().id, {true, QStringLiteral("Ctrl+K")}));
}

TEST(HotkeyManager, WithoutAShortcutServiceTheRowsOfferTheCommands)
{
    struct Case {
        const char* name;
        DictationHotkey speak;
        DictationActivationMode mode;
        bool mentionsHold;
    };
    const Case cases[] = {
        {"toggle chord", hk("k", {M::control}), DictationActivationMode::toggle, false},
        {"hold chord", hk("k", {M::control}), DictationActivationMode::holdToTalk, true},
        {"modifier only", DictationHotkey::controlOption(), DictationActivationMode::holdToTalk, true},
    };
    for (const auto& c : cases) {
        // There is no modifier source and no shortcut service, and every registration is refused
        // as unsupported.
        Fixture f(false);
        f.registrar.setHasService(false);
        f.registrar.refuseAll(HotkeyRefusal::unsupported);
        f.settings.hotkey = c.speak;
        f.settings.activationMode = c.mode;
        f.manager->setup();
        const QString speak = f.manager->dictationHotkeyState().reason.value_or(QString());
        EXPECT_FALSE(f.manager->dictationHotkeyState().isRegistered) << c.name;
        EXPECT_TRUE(speak.contains(QStringLiteral("no global-shortcut service"))) << c.name << speak.toStdString();
        EXPECT_TRUE(speak.contains(QStringLiteral("\"kelvara --speak\""))) << c.name;
        // Only hold-to-talk setups add the sentence about holding; the commands in the next test
        // only toggle.
        EXPECT_EQ(speak.contains(QStringLiteral("Hold to talk can't work that way.")), c.mentionsHold) << c.name;
        const QString listen = f.manager->pauseHotkeyState().reason.value_or(QString());
        EXPECT_TRUE(listen.contains(QStringLiteral("\"kelvara --pause\""))) << c.name << listen.toStdString();
    }
}

TEST(HotkeyManager, CommandsToggleSpeakWhateverTheModeAndPauseListen)
{
    Fixture f;
    f.settings.activationMode = DictationActivationMode::holdToTalk;
    // commandSpeak toggles even with holdToTalk set. The first call starts a session; the fake
    // then reports a toggle session, so the second call stops it.
    f.manager->commandSpeak();
    test::processEvents();
    f.manager->commandSpeak();
    test::processEvents();
    EXPECT_EQ(f.dictation.calls, (QStringList{"startToggleDictation", "stopToggleDictation"}));
    // A hold-to-talk session running from a key is left to its key.
    f.dictation.mode = DictationSessionMode::holdToTalk;
    // With a hold-to-talk session running, commandSpeak calls nothing.
    f.manager->commandSpeak();
    test::processEvents();
    EXPECT_EQ(f.dictation.calls.size(), 2);
    // The Listen command runs at once, without processing events.
    f.manager->commandPause();
    EXPECT_EQ(f.togglePauses, 1);
}

TEST(HotkeyManager, SetupTwiceRegistersOnceAndReloadReleasesFirst)
{
    Fixture f;
    f.settings.hotkey = hk("k", {M::control});
    f.manager->setup();
    // A second setup keeps the same two grabs and makes no new registration call.
    f.manager->setup();
    EXPECT_EQ(f.registrar.registered().size(), 2u);
    EXPECT_EQ(f.registrar.registrationCalls(), 2);

    // Reloading the same chord succeeds only because the old grab is released first (the registrar
    // refuses a chord it holds).
    f.manager->reloadDictationHotkey();
    EXPECT_TRUE(f.manager->dictationHotkeyState().isRegistered);
    EXPECT_EQ(f.registrar.registered().size(), 2u);

    // Switching Speak to the modifier-only Ctrl+Alt leaves only the Listen grab and one watch.
    f.settings.hotkey = DictationHotkey::controlOption();
    f.manager->reloadDictationHotkey();
    EXPECT_EQ(f.registrar.registered().size(), 1u);
    EXPECT_EQ(f.modifiers.activeWatches(), 1);

    // Listen moves to the chord Speak used: Listen is released and registered first, then Speak again.
    f.pause = hk("k", {M::control});
    f.settings.hotkey = hk("k", {M::control});
    // Reloading Listen re-registers Speak too. Speak now conflicts with Listen's Ctrl+K, so it
    // holds no grab, and, no longer modifier-only, no watch.
    f.manager->reloadPauseHotkey();
    EXPECT_EQ(f.manager->pauseHotkeyState().displayName, "Ctrl+K");
    EXPECT_TRUE(f.manager->isPauseHotkeyRegistered());
    EXPECT_EQ(f.manager->dictationHotkeyState().reason, QStringLiteral("Speak shortcut conflicts with Ctrl+K (Listen pause / resume)."));
    EXPECT_EQ(f.modifiers.activeWatches(), 0);
    EXPECT_EQ(f.registrar.registered().size(), 1u);
}

TEST(HotkeyManager, ModifierSequencesBeginAndEndHoldToTalk)
{
    struct Case {
        const char* name;
        std::vector<quint32> flags;
        QStringList calls;
    };
    // Speak is the default Ctrl+Alt. A session begins when the four modifier flags are exactly
    // Control and Option, and it is released when they change. Repeating the same flags does
    // nothing, and bits outside the four are ignored.
    const Case cases[] = {
        {"control then option, release option", {kCtrl, kCtrl | kOption, kCtrl}, {"beginHoldToTalk", "releaseHoldToTalk"}},
        {"release control first", {kOption, kCtrl | kOption, kOption, 0}, {"beginHoldToTalk", "releaseHoldToTalk"}},
        {"adding shift ends it", {kCtrl, kCtrl | kOption, kCtrl | kOption | kShift, kCtrl | kOption}, {"beginHoldToTalk", "releaseHoldToTalk", "beginHoldToTalk"}},
        {"chord repeated while held", {kCtrl | kOption, kCtrl | kOption, kCtrl | kOption}, {"beginHoldToTalk"}},
        {"other modifiers only", {kCtrl, kCtrl | kShift, kCmd | kOption, 0}, {}},
        {"flags beyond the four are ignored", {kCtrl | kOption | 0x1000000, 0x1000000}, {"beginHoldToTalk", "releaseHoldToTalk"}},
        // A desktop chord (Ctrl+Alt+T, Ctrl+Alt+Left): the session is dropped, never released into text.
        {"another key joins", {kCtrl, kCtrl | kOption, Fixture::kOtherKey, kCtrl, 0}, {"beginHoldToTalk", "cancelActiveSession"}},
        {"held on after the other key", {kCtrl | kOption, Fixture::kOtherKey, Fixture::kOtherKey, kCtrl | kOption}, {"beginHoldToTalk", "cancelActiveSession"}},
        {"chord pressed again afterwards", {kCtrl | kOption, Fixture::kOtherKey, kCtrl, kCtrl | kOption, kCtrl},
         {"beginHoldToTalk", "cancelActiveSession", "beginHoldToTalk", "releaseHoldToTalk"}},
        {"other key before the chord is whole", {kCtrl, Fixture::kOtherKey, kCtrl | kOption, kCtrl}, {"beginHoldToTalk", "releaseHoldToTalk"}},
    };
    // Toggle changes nothing here: a shortcut of modifiers alone is always held to talk, as the
    // settings' Mode row says.
    for (const auto mode : allDictationActivationModes()) {
        // After another key cancels a session, the chord must be broken and made whole again
        // before a new session begins. Another key pressed before the chord is whole has no
        // effect.
        for (const auto& c : cases) {
            Fixture f;
            f.settings.activationMode = mode;
            f.manager->setup();
            for (const quint32 flags : c.flags)
                f.flags(flags);
            EXPECT_EQ(f.dictation.calls, c.calls) << c.name << " " << toString(mode).toStdString();
        }
    }
}

TEST(HotkeyManager, ModifierChordRespectsTheRunningSession)
{
    Fixture f;
    f.manager->setup();
    f.dictation.mode = DictationSessionMode::toggle; // a toggle session runs
    f.flags(kCtrl | kOption);
    EXPECT_TRUE(f.dictation.calls.isEmpty());
    // The chord counts as active while held, even though it started nothing.
    EXPECT_TRUE(f.manager->dictationModifierActive());
    // The chord's other key never cancels a session the chord did not start.
    f.flags(Fixture::kOtherKey);
    EXPECT_TRUE(f.dictation.calls.isEmpty());
    EXPECT_EQ(f.dictation.mode, DictationSessionMode::toggle);
    f.flags(kCtrl);
    f.flags(kCtrl | kOption);
    // Breaking the chord, remaking it and releasing it all leave the toggle session alone.
    f.flags(0);
    EXPECT_TRUE(f.dictation.calls.isEmpty());
    EXPECT_FALSE(f.manager->dictationModifierActive());
}

TEST(HotkeyManager, KeyPressesFollowModeAndActiveSession)
{
    struct Case {
        DictationActivationMode mode;
        bool down;
        std::optional<DictationSessionMode> active;
        QStringList calls;
    };
    using A = DictationActivationMode;
    using S = DictationSessionMode;
    // Toggle mode acts on presses only: a press starts a session when nothing runs, stops a toggle
    // session and leaves a hold-to-talk session alone. In hold-to-talk mode, a press begins a
    // session only when nothing runs, and a release ends only a hold-to-talk session.
    const Case cases[] = {
        {A::toggle, true, std::nullopt, {"startToggleDictation"}},
        {A::toggle, true, S::toggle, {"stopToggleDictation"}},
        {A::toggle, true, S::holdToTalk, {}},
        {A::toggle, false, std::nullopt, {}},
        {A::toggle, false, S::toggle, {}},
        {A::toggle, false, S::holdToTalk, {}},
        {A::holdToTalk, true, std::nullopt, {"beginHoldToTalk"}},
        {A::holdToTalk, true, S::toggle, {}},
        {A::holdToTalk, true, S::holdToTalk, {}},
        {A::holdToTalk, false, std::nullopt, {}},
        {A::holdToTalk, false, S::toggle, {}},
        {A::holdToTalk, false, S::holdToTalk, {"releaseHoldToTalk"}},
    };
    for (const auto& c : cases) {
        Fixture f;
        f.settings.hotkey = hk("k", {M::control});
        f.settings.activationMode = c.mode;
        f.manager->setup();
        // The running mode is set after setup, so only the press sees it.
        f.dictation.mode = c.active;
        if (c.down)
            f.pressSpeak('k', kCtrl);
        else
            f.releaseSpeak('k', kCtrl);
        EXPECT_EQ(f.dictation.calls, c.calls) << int(c.mode) << c.down << (c.active ? int(*c.active) : -1);
    }
}

TEST(HotkeyManager, TogglePressesStartThenStop)
{
    Fixture f;
    f.settings.hotkey = hk("k", {M::control});
    f.settings.activationMode = DictationActivationMode::toggle;
    f.manager->setup();
    f.pressSpeak('k', kCtrl);
    // Releases in toggle mode call nothing, so two press-release pairs give just start, then stop.
    f.releaseSpeak('k', kCtrl);
    f.pressSpeak('k', kCtrl);
    f.releaseSpeak('k', kCtrl);
    EXPECT_EQ(f.dictation.calls, (QStringList{"startToggleDictation", "stopToggleDictation"}));
}

TEST(HotkeyManager, RefusalsAreLoggedAndReported)
{
    struct Case {
        DictationServiceError error;
        bool foreign;
        QStringList log;
        std::optional<Kind> notified;
    };
    // meetingRecordingActive is reported without a log line. Disabled and accessibility refusals
    // are logged with the error's description. A foreign exception is logged with its what() text
    // and reported as transcriptionFailed.
    const Case cases[] = {
        {DictationServiceError::meetingRecordingActive(), false, {}, Kind::meetingRecordingActive},
        {DictationServiceError::disabled(), false, {"Dictation keydown refused: Speak is turned off."}, Kind::disabled},
        {DictationServiceError::accessibilityPermissionMissing(), false,
         {"Dictation keydown refused: Accessibility permission is required for Speak."}, Kind::accessibilityPermissionMissing},
        {DictationServiceError::disabled(), true, {"Dictation keydown failed unexpectedly: boom"}, Kind::transcriptionFailed},
    };
    for (const auto& c : cases) {
        // LogCapture is made before the fixture, so it is installed during setup and removed only
        // after the manager is destroyed.
        LogCapture log;
        Fixture f;
        f.settings.hotkey = hk("k", {M::control});
        f.manager->setup();
        f.dictation.nextError = c.error;
        f.dictation.throwForeign = c.foreign;
        f.pressSpeak('k', kCtrl);
        EXPECT_EQ(LogCapture::lines(), c.log);
        ASSERT_EQ(f.notified.size(), 1u);
        // Each case reports exactly one error, of the expected kind.
        EXPECT_EQ(f.notified.front().kind(), *c.notified);
    }
    // The release and the modifier handlers name themselves.
    LogCapture log;
    Fixture f;
    f.manager->setup();
    f.flags(kCtrl | kOption);
    // The error is set after the chord began, so only the release fails.
    f.dictation.nextError = DictationServiceError::noActiveSession();
    f.flags(0);
    EXPECT_EQ(LogCapture::lines(), QStringList{"Modifier dictation release refused: No active Speak session."});
}

TEST(HotkeyManager, UnsupportedKeyLogsTheFallback)
{
    LogCapture log;
    Fixture f;
    f.settings.hotkey = hk("f5", {M::command});
    f.manager->setup();
    // Setup logs the fallback once, naming the unsupported key and the chord used.
    EXPECT_EQ(LogCapture::lines(), QStringList{"Dictation hotkey key 'f5' unsupported; using fallback chord Shift+Super+D"});
}

TEST(HotkeyManager, HandlersDoNothingOnceTheManagerIsGone)
{
    Fixture f;
    f.settings.hotkey = hk("k", {M::control});
    f.manager->setup();
    // The press is accepted, but its handler waits in the event queue.
    ASSERT_TRUE(f.registrar.press('k', kCtrl));
    f.manager.reset(); // the task was scheduled before
    test::processEvents();
    // Processing events after the reset runs nothing against the dictation service.
    EXPECT_TRUE(f.dictation.calls.isEmpty());
    // The tokens were released with the manager.
    EXPECT_TRUE(f.registrar.registered().empty());
}

TEST(HotkeyManager, SpeakPressesThatComeToNothingShowTheirNotice)
{
    struct Expected {
        QString title;
        QString body;
        double seconds;
    };
    struct Case {
        DictationServiceError error;
        std::optional<Expected> notice;
    };
    const Case cases[] = {
        // Speak off is said in the settings and by the command; no Accessibility has the service's
        // own notice; a release after a failed start adds nothing to the start's notice.
        {DictationServiceError::disabled(), std::nullopt},
        {DictationServiceError::accessibilityPermissionMissing(), std::nullopt},
        {DictationServiceError::noActiveSession(), std::nullopt},
        {DictationServiceError::meetingRecordingActive(),
         Expected{"Speak isn't available", "Speak is unavailable while a meeting is recording.", 5}},
        // Speak started listening and the capture found the sound server frozen.
        {DictationServiceError::soundServerNotResponding(),
         Expected{"Couldn't start Speak", "Sound server (PulseAudio or PipeWire) not responding. Restart it or your session.", 8}},
    };
    struct Press {
        const char* name;
        std::function<void(Fixture&)> press;
    };
    // Each press style sets up its own shortcut and mode, so every error meets the modifier chord,
    // the hold key, the toggle key and the command.
    const Press presses[] = {
        {"modifier chord held and released",
         [](Fixture& f) {
             f.manager->setup();
             f.flags(kCtrl | kOption);
             f.flags(0);
         }},
        {"hold-to-talk key pressed and released",
         [](Fixture& f) {
             f.settings.hotkey = hk("k", {M::control});
             f.manager->setup();
             f.pressSpeak('k', kCtrl);
             f.releaseSpeak('k', kCtrl);
         }},
        {"toggle key pressed",
         [](Fixture& f) {
             f.settings.hotkey = hk("k", {M::control});
             f.settings.activationMode = DictationActivationMode::toggle;
             f.manager->setup();
             f.pressSpeak('k', kCtrl);
             f.releaseSpeak('k', kCtrl);
         }},
        {"kelvara --speak",
         [](Fixture& f) {
             f.manager->commandSpeak();
             test::processEvents();
         }},
    };
    // The panel is shared by all cases, so each case is measured against the count shown before
    // it.
    auto& panel = NotificationPanel::shared();
    for (const auto& c : cases) {
        for (const auto& p : presses) {
            const std::string name = toString(c.error.kind()).toStdString() + ", " + p.name;
            // Dismissing first keeps a notice from an earlier case out of current().
            panel.dismiss();
            const int shownBefore = panel.shownCount();
            // productionNotices is on, so errors go to showDictationRefusal and the shared panel.
            Fixture f(true, true);
            f.dictation.nextError = c.error;
            p.press(f);
            if (!c.notice) {
                // Events are processed before checking, so a notice that is shown late would still
                // be counted.
                test::processEvents();
                EXPECT_EQ(panel.shownCount(), shownBefore) << name;
                EXPECT_FALSE(panel.current().has_value()) << name;
                continue;
            }
            // The notice appears asynchronously, so the test waits for the count to rise before
            // checking it.
            ASSERT_TRUE(test::runUntil([&] { return panel.shownCount() > shownBefore; })) << name;
            test::processEvents();
            // Each press sequence shows exactly one notice, even where a release follows the
            // failed start.
            EXPECT_EQ(panel.shownCount(), shownBefore + 1) << name;
            ASSERT_TRUE(panel.current().has_value()) << name;
            EXPECT_EQ(panel.current()->icon, "mic.slash.fill") << name;
            EXPECT_EQ(panel.current()->iconColor, NoticeColor::systemOrange) << name;
            EXPECT_EQ(panel.current()->title, c.notice->title) << name;
            EXPECT_EQ(panel.current()->body, c.notice->body) << name;
            // Meeting notices stay 5 seconds and sound-server notices 8, as in the table.
            EXPECT_EQ(panel.current()->autoDismissSeconds, c.notice->seconds) << name;
            EXPECT_FALSE(panel.current()->hasPrimaryButton()) << name;
        }
    }
    // Leaves the shared panel empty for later tests.
    panel.dismiss();
}
