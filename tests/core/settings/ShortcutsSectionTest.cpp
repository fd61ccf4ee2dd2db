/*
 * Tests the Shortcuts section of the settings through SectionsFixture, which joins the section
 * model to the Speak and Listen shortcut stores, a hotkey manager and a fake registrar. Recording,
 * applying or resetting a shortcut goes through a rule that refuses the other purpose's current
 * chord. An accepted chord is saved to its store and then registered. Each row shows the manager's
 * registered flag and reason. start() sets up the hotkey manager before building the view, so
 * tests that call only build() see the state before any registration.
 */
#include "SectionsFixture.h"

#include <gtest/gtest.h>

using namespace kelvara;
using M = DictationHotkeyModifier;

namespace {

// Builds a shortcut from UTF-8 key text and a modifier list.
DictationHotkey hk(const char* key, std::vector<M> modifiers) { return DictationHotkey(QString::fromUtf8(key), modifiers); }

// Registrar modifier flags; they are combined with | to match the exact mask of a registered
// chord.
constexpr quint32 kCmd = HotkeyModifierFlag::command, kShift = HotkeyModifierFlag::shift,
                  kOption = HotkeyModifierFlag::option;

// Linear search of the fake registrar's chords; a match needs both the keysym and the whole
// modifier mask to be equal.
bool isRegistered(const FakeHotkeyRegistrar& registrar, quint32 keysym, quint32 modifiers)
{
    for (const auto& chord : registrar.registered()) {
        if (chord.keysym == keysym && chord.modifiers == modifiers)
            return true;
    }
    return false;
}

class ShortcutsSectionTest : public ::testing::Test {
protected:
    // The manager registers before the view is built, so the view reads registered state from the
    // start.
    void start()
    {
        f.hotkeys.setup();
        f.build();
    }
    ShortcutsSectionModel& shortcuts() { return f.shortcuts(); }
    test::SectionsFixture f;
};

} // namespace

TEST_F(ShortcutsSectionTest, SpeakCardTitleFollowsTheModeOnlyForAShortcutWithAKey)
{
    struct Case {
        DictationHotkey hotkey;
        DictationActivationMode mode;
        const char* title;
    };
    // Only a shortcut with a key can show toggle; controlOption has no key, so it reads hold to
    // talk in both modes.
    const Case cases[] = {
        {DictationHotkey::controlOption(), DictationActivationMode::holdToTalk, "Speak (hold to talk)"},
        {DictationHotkey::controlOption(), DictationActivationMode::toggle, "Speak (hold to talk)"},
        {hk("d", {M::shift, M::command}), DictationActivationMode::holdToTalk, "Speak (hold to talk)"},
        {hk("d", {M::shift, M::command}), DictationActivationMode::toggle, "Speak (toggle)"},
    };
    start();
    // The same section model serves every case, and each case sets both the hotkey and the mode
    // before reading the title.
    for (const Case& c : cases) {
        shortcuts().applyDictationHotkey(c.hotkey);
        f.speak().setActivationMode(c.mode);
        EXPECT_EQ(shortcuts().speakRowTitle(), QString::fromUtf8(c.title)) << c.hotkey.displayName().toStdString();
    }
}

TEST_F(ShortcutsSectionTest, ACollisionNamesTheOthersCurrentShortcutAndSavesNothing)
{
    start();
    ShortcutRecorderModel& speakRecorder = shortcuts().speakRecorder();
    ShortcutRecorderModel& listenRecorder = shortcuts().listenRecorder();

    // Speak takes Listen's chord: refused, named after Listen as it is now.
    speakRecorder.startRecording();
    // Alt and Meta become option and command, which makes Listen's default chord, shown as
    // Alt+Super+P.
    speakRecorder.modifierKeyChanged(Qt::Key_Alt, true);
    speakRecorder.modifierKeyChanged(Qt::Key_Meta, true);
    speakRecorder.keyPressed(Qt::Key_P);
    EXPECT_EQ(speakRecorder.errorText(), QStringLiteral("Alt+Super+P is reserved for Listen pause / resume. Pick a different combination."));
    EXPECT_EQ(f.dictationStore.load().hotkey, DictationHotkey::controlOption());
    // The defaults have no hotkey key at all, so the refusal wrote nothing.
    EXPECT_FALSE(f.defaults.contains(DictationSettingsStore::Keys::hotkey));

    // Listen moves; Speak's next refusal names the new chord.
    shortcuts().applyPauseHotkey(hk("l", {M::option, M::command}));
    speakRecorder.startRecording();
    speakRecorder.modifierKeyChanged(Qt::Key_Alt, true);
    speakRecorder.modifierKeyChanged(Qt::Key_Meta, true);
    speakRecorder.keyPressed(Qt::Key_L);
    EXPECT_EQ(speakRecorder.errorText(), QStringLiteral("Alt+Super+L is reserved for Listen pause / resume. Pick a different combination."));

    // Listen takes Speak's chord.
    shortcuts().applyDictationHotkey(hk("k", {M::shift, M::command}));
    listenRecorder.startRecording();
    listenRecorder.modifierKeyChanged(Qt::Key_Shift, true);
    listenRecorder.modifierKeyChanged(Qt::Key_Meta, true);
    listenRecorder.keyPressed(Qt::Key_K);
    // Listen's recorder names Speak's current chord.
    EXPECT_EQ(listenRecorder.errorText(), QStringLiteral("Shift+Super+K is reserved for Speak. Pick a different combination."));
    // Both the store and the view keep Listen's previous shortcut after the refusal.
    EXPECT_EQ(f.pauseStore.load(), hk("l", {M::option, M::command}));
    EXPECT_EQ(f.view->pauseHotkey(), hk("l", {M::option, M::command}));
}

TEST_F(ShortcutsSectionTest, ApplyingAListenShortcutSavesItBeforeRegisteringAndThenTheSpeakShortcutAgain)
{
    start();
    shortcuts().applyPauseHotkey(hk("j", {M::shift, M::command}));
    // The registration read the new chord from the store, so the store was written first.
    EXPECT_TRUE(isRegistered(f.registrar, 'j', kShift | kCmd));
    EXPECT_FALSE(isRegistered(f.registrar, 'p', kOption | kCmd));
    EXPECT_TRUE(shortcuts().listenShortcutActive());
    EXPECT_EQ(f.view->pauseHotkeyState(), f.hotkeys.pauseHotkeyState());
    EXPECT_EQ(shortcuts().listenRecorder().current(), hk("j", {M::shift, M::command}));
    // Speak's registration state is copied into the view again after Listen changes.
    EXPECT_EQ(f.view->dictationHotkeyState(), f.hotkeys.dictationHotkeyState());
}

TEST_F(ShortcutsSectionTest, ASpeakShortcutRefusedForTheOldListenChordBecomesActiveWhenListenMoves)
{
    // Stored as equal (written by another version): the manager refuses Speak.
    DictationSettings settings = DictationSettings::defaultSettings();
    settings.hotkey = hk("k", {M::shift, M::command});
    f.dictationStore.save(settings);
    f.pauseStore.save(hk("k", {M::shift, M::command}));
    start();
    ASSERT_FALSE(shortcuts().speakShortcutActive());
    EXPECT_EQ(shortcuts().speakReason(), QStringLiteral("Speak shortcut conflicts with Shift+Super+K (Listen pause / resume)."));
    // statusText is static and depends only on the active flag.
    EXPECT_EQ(ShortcutsSectionModel::statusText(shortcuts().speakShortcutActive()), QStringLiteral("Shortcut not active"));

    // Moving Listen alone lets the manager register Speak; no new Speak apply is needed.
    shortcuts().applyPauseHotkey(hk("l", {M::option, M::command}));
    EXPECT_TRUE(shortcuts().speakShortcutActive());
    EXPECT_EQ(shortcuts().speakReason(), std::nullopt) << "no reason line once nothing prevents it";
    EXPECT_TRUE(isRegistered(f.registrar, 'k', kShift | kCmd));
}

TEST_F(ShortcutsSectionTest, AFallbackRegistrationCountsAsActiveAndARefusedOneDoesNot)
{
    // The manager registers Listen's default in its place, so the row counts as active but still
    // gives a reason.
    f.pauseStore.save(hk("€", {M::command})); // stored by another version; the registrar has no key for it
    start();
    EXPECT_TRUE(shortcuts().listenShortcutActive());
    EXPECT_EQ(shortcuts().listenReason(), QStringLiteral("Saved Listen shortcut Super+€ isn't supported; using Alt+Super+P."));

    // The fake refuses only this exact chord, with inUse.
    f.registrar.refuse('x', kShift | kCmd, HotkeyRefusal::inUse);
    shortcuts().applyPauseHotkey(hk("x", {M::shift, M::command}));
    EXPECT_FALSE(shortcuts().listenShortcutActive());
    EXPECT_EQ(ShortcutsSectionModel::statusText(shortcuts().listenShortcutActive()), QStringLiteral("Shortcut not active"));
    // The row shows the manager's own reason text unchanged.
    EXPECT_EQ(shortcuts().listenReason(), f.hotkeys.pauseHotkeyState().reason);
    EXPECT_TRUE(shortcuts().listenReason().has_value());
}

TEST_F(ShortcutsSectionTest, BeforeAnyRegistrationTheManagersStartUpReasonsShow)
{
    // build() without hotkeys.setup(), so nothing has been registered.
    f.build();
    EXPECT_FALSE(shortcuts().speakShortcutActive());
    EXPECT_FALSE(shortcuts().listenShortcutActive());
    EXPECT_EQ(shortcuts().speakReason(), QStringLiteral("Speak shortcut isn't registered yet."));
    EXPECT_EQ(shortcuts().listenReason(), QStringLiteral("Listen shortcut isn't registered yet."));

    f.hotkeys.setup();
    // onAppActivated re-reads the manager's state, so the rows pick up the registration made by
    // setup.
    f.view->onAppActivated();
    EXPECT_TRUE(shortcuts().speakShortcutActive());
    EXPECT_TRUE(shortcuts().listenShortcutActive());
    EXPECT_EQ(shortcuts().listenReason(), std::nullopt);
}

TEST_F(ShortcutsSectionTest, RowsSayRegisteringUntilTheDesktopAnswersThenFollowTheAnswer)
{
    // The fake holds each registration until answer() is called, so both stay pending.
    f.registrar.setAnswersLater(true);
    f.dictationStore.save([] {
        DictationSettings s = DictationSettings::defaultSettings();
        s.hotkey = hk("k", {M::control, M::shift});
        return s;
    }());
    start();
    EXPECT_EQ(shortcuts().speakStatusText(), QStringLiteral("Registering…"));
    EXPECT_EQ(shortcuts().listenStatusText(), QStringLiteral("Registering…"));
    EXPECT_FALSE(shortcuts().speakShortcutActive());

    // The answers come while the settings are open: the rows follow without a re-read.
    int changes = 0;
    QObject::connect(&shortcuts(), &ShortcutsSectionModel::changed, [&] { ++changes; });
    // answer reports whether a request for that purpose id was pending; the display name comes
    // from the desktop's reply.
    ASSERT_TRUE(f.registrar.answer(HotkeyManager::speakPurpose().id, {true, QStringLiteral("Ctrl+Alt+S")}));
    ASSERT_TRUE(f.registrar.answer(HotkeyManager::listenPurpose().id, {false, QString()}));
    // At least one change per answer; further signals are allowed.
    EXPECT_GE(changes, 2);
    EXPECT_EQ(shortcuts().speakStatusText(), QStringLiteral("Shortcut active"));
    EXPECT_EQ(f.view->dictationHotkeyState().displayName, QStringLiteral("Ctrl+Alt+S"));
    EXPECT_EQ(shortcuts().listenStatusText(), QStringLiteral("Shortcut not active"));
    // A refused answer leaves the row inactive with the manager's reason text.
    EXPECT_EQ(shortcuts().listenReason(), QStringLiteral("The desktop didn't bind the Listen shortcut."));
}

TEST_F(ShortcutsSectionTest, ResetGoesThroughTheRuleAndAnAcceptedOneIsRegistered)
{
    start();
    ShortcutRecorderModel& speakRecorder = shortcuts().speakRecorder();
    shortcuts().applyDictationHotkey(hk("d", {M::control, M::command}));
    // The reset title appears only while the current shortcut differs from the default.
    EXPECT_EQ(speakRecorder.resetTitle(), QStringLiteral("Reset to Ctrl+Alt (default)"));
    speakRecorder.resetToDefault();
    EXPECT_EQ(f.dictationStore.load().hotkey, DictationHotkey::controlOption());
    EXPECT_EQ(speakRecorder.current(), DictationHotkey::controlOption());
    EXPECT_EQ(speakRecorder.resetTitle(), std::nullopt);
    // Going back to the modifier-only default makes exactly one modifier-key watch active again.
    EXPECT_EQ(f.modifierKeys.activeWatches(), 1) << "the modifier-only default is watched again";

    // Listen's default collides with a Speak shortcut equal to it: the message shows, nothing changes.
    shortcuts().applyPauseHotkey(hk("l", {M::option, M::command}));
    // Speak takes the chord that Listen's default uses, so resetting Listen has to collide with
    // it.
    shortcuts().applyDictationHotkey(DictationHotkey::commandOptionP());
    ShortcutRecorderModel& listenRecorder = shortcuts().listenRecorder();
    listenRecorder.resetToDefault();
    EXPECT_EQ(listenRecorder.errorText(), QStringLiteral("Alt+Super+P is reserved for Speak. Pick a different combination."));
    EXPECT_EQ(f.pauseStore.load(), hk("l", {M::option, M::command}));
}
