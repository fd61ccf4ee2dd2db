/*
 * Tests the listen tab's view model against a shell world of fakes. Each test builds the model
 * over the fixture's shared state, recording, router, defaults, clock and clipboard. It then
 * drives the model with taps and scripted recording events, and checks three things: the journal
 * of calls the fakes wrote, the shared state, and the model's own read-outs. Every timed behaviour
 * runs on the manual clock, so advancing it by exact milliseconds checks each boundary. An
 * AppController runs alongside, so effects of its reaction to the recording state are checked with
 * it in place.
 */
#include "ShellFakes.h"

#include "core/common/AppEvents.h"
#include "core/shell/AppController.h"
#include "core/capture/PermissionManager.h"
#include "core/shell/ListenTabModel.h"
#include "platform/audio/FakeAudioPermissionProbe.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace kelvara;
using namespace kelvara::test;

namespace {

struct ListenFixture : ::testing::Test {
    // Members are built in declaration order, and the controller below is handed parts of world
    // and events, so both must be declared before it.
    ShellWorld world;
    AppEvents events;
    // The application's own reaction to the recording state runs alongside, as in the program.
    AppController controller{world.state, world.recording, *world.defaults, world.clock, events, {}, world.services().updateTitle};

    // Each call builds a fresh model over the same world, so what an earlier model left in the
    // state or the defaults is seen by the next one; tests reopen the tab this way.
    std::unique_ptr<ListenTabModel> make()
    {
        return std::make_unique<ListenTabModel>(world.state, world.recording, world.router, *world.defaults, world.clock,
                                                world.clipboard, world.services());
    }
    // The journal entries expected below name ids by these first four characters of the brace-less
    // form, so comparisons build them the same way.
    QString id4(const QUuid& id) const { return id.toString(QUuid::WithoutBraces).left(4); }
};

} // namespace

// Each case resets the journal, the title field and the consent flag, then taps Start with a typed
// title and an optional folder.
TEST_F(ListenFixture, StartPassesTheTitleAsTypedAndShowsTheStartingTitle)
{
    const Project folder = makeFolder(QStringLiteral("Clients"));
    world.folders = {folder};
    struct Case {
        QString typed;
        bool withFolder;
        QString call;
        QString fieldAfter;
    };
    // An empty title is sent as none and the field then shows the starting title made from the
    // clock; a blank title is sent and kept exactly as typed; a folder is sent by its short id and
    // remembered under lastProjectKey.
    const std::vector<Case> cases = {
        {"", false, "start none none", "Notes — Mar 5, 2:30 PM"},
        {"   ", false, "start \"   \" none", "   "},
        {" Standup ", true, QStringLiteral("start \" Standup \" %1").arg(id4(folder.id)), " Standup "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        world.journal.clear();
        world.state.clearMeetingTitle();
        world.state.setConsentShownForCurrentRecording(false);
        auto tab = make();
        tab->selectProject(c.withFolder ? std::optional<QUuid>(folder.id) : std::nullopt);
        world.state.setMeetingTitle(c.typed);

        tab->tapRecordButton();
        EXPECT_EQ(world.journal, QStringList{c.call});
        EXPECT_EQ(world.state.meetingTitle(), c.fieldAfter);
        EXPECT_EQ(world.state.meetingTitleOwnerId(), world.activeMeeting);
        EXPECT_TRUE(world.state.consentShownForCurrentRecording());
        EXPECT_EQ(world.defaults->optionalString(ListenTabModel::lastProjectKey).has_value(), c.withFolder);
        EXPECT_TRUE(tab->recordButtonBusy());
        // Clears the meeting this start made active, so the next case's start begins with none.
        world.activeMeeting.reset();
    }
}

TEST_F(ListenFixture, BusyButtonIgnoresTapsUntilTheRecordingStateReallyChanges)
{
    auto tab = make();
    // The second tap comes while the button is busy, so only one start reaches the journal.
    tab->tapRecordButton();
    tab->tapRecordButton();
    EXPECT_EQ(world.journal.size(), 1);
    EXPECT_FALSE(world.recording.isRecording());

    // The recording was already off, so this setter announces no real change and the button must
    // stay busy.
    world.recording.setIsRecording(false); // announced, not changed
    EXPECT_TRUE(tab->recordButtonBusy());
    world.recordingStarts();
    EXPECT_FALSE(tab->recordButtonBusy());
    EXPECT_EQ(tab->recordButtonTitle(), QStringLiteral("Stop & Transcribe"));

    // A start that fails publishes its error; that frees the button too.
    world.recording.stopMeeting();
    tab->tapRecordButton();
    EXPECT_TRUE(tab->recordButtonBusy());
    world.recording.setLastError(QStringLiteral("Already recording. Stop the current session first."));
    EXPECT_FALSE(tab->recordButtonBusy());

    // With that error still shown, a new start clears it but stays busy until it is answered.
    world.journal.clear();
    // The tap clears the shown error at once, and the second tap is ignored because the new start
    // has not been answered.
    tab->tapRecordButton();
    EXPECT_FALSE(world.recording.lastError());
    EXPECT_TRUE(tab->recordButtonBusy());
    tab->tapRecordButton();
    EXPECT_EQ(world.journal.size(), 1);
}

// From the tap on Start Listening until the start is answered, the consent reminder's place stays
// held, so the button does not move under the pointer; whatever the answer, the hold ends with it.
TEST_F(ListenFixture, TheConsentRemindersPlaceIsHeldUntilTheStartIsAnswered)
{
    // returnsNothing makes the fake start answer with no meeting and no error; then the place is
    // never held, because the start is already answered when the tap returns.
    const struct {
        const char* answer;
        bool returnsNothing;
        std::function<void(ShellWorld&)> answerWith;
    } cases[] = {
        {"the recording runs", false, [](ShellWorld& w) { w.recordingStarts(); }},
        {"the start fails", false,
         [](ShellWorld& w) { w.recording.setLastError(QStringLiteral("Microphone is not available.")); }},
        {"no meeting and no error", true, [](ShellWorld&) {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        // Each case starts with no recording and the reminder not yet shown, so the reminder is
        // visible before the tap.
        world.recording.stopMeeting();
        world.state.setConsentShownForCurrentRecording(false);
        world.startReturnsNothing = c.returnsNothing;
        auto tab = make();
        ASSERT_TRUE(tab->isConsentReminderVisible());
        EXPECT_FALSE(tab->holdsConsentPlace());
        tab->tapRecordButton();
        EXPECT_FALSE(tab->isConsentReminderVisible());
        EXPECT_EQ(tab->holdsConsentPlace(), !c.returnsNothing);
        c.answerWith(world);
        EXPECT_FALSE(tab->holdsConsentPlace());
        EXPECT_FALSE(tab->recordButtonBusy());
    }
    // With the reminder already dealt with (a start that failed), there is no place to hold.
    world.recording.stopMeeting();
    world.state.setConsentShownForCurrentRecording(true);
    world.startReturnsNothing = false;
    auto tab = make();
    ASSERT_FALSE(tab->isConsentReminderVisible());
    tab->tapRecordButton();
    EXPECT_TRUE(tab->recordButtonBusy());
    EXPECT_FALSE(tab->holdsConsentPlace());
}

// With a start that yields nothing, the button is freed at once, the typed title stays, no meeting
// owns it, and a second tap sends a second start.
TEST_F(ListenFixture, AStartThatReturnsNoMeetingAndNoErrorFreesTheButton)
{
    world.startReturnsNothing = true;
    auto tab = make();
    world.state.setMeetingTitle(QStringLiteral("Kept"));
    tab->tapRecordButton();
    EXPECT_FALSE(tab->recordButtonBusy());
    EXPECT_EQ(world.state.meetingTitle(), QStringLiteral("Kept"));
    EXPECT_FALSE(world.state.meetingTitleOwnerId());
    tab->tapRecordButton();
    EXPECT_EQ(world.journal.size(), 2);
}

// Runs once with the notice left on the clipboard and once with other text copied over it.
TEST_F(ListenFixture, TheNoticeIsClearedFromTheClipboardAfter30SecondsOnlyWhenUnchanged)
{
    for (bool userCopiedSomethingElse : {false, true}) {
        world.recording.stopMeeting();
        auto tab = make();
        tab->tapRecordButton();
        EXPECT_EQ(world.clipboard.text(), world.notice);
        EXPECT_TRUE(tab->showClipboardToast());
        // The toast is gone after 3000 ms; then 26999 + 1 more ms reaches exactly 30000 ms from
        // the copy, the moment the clipboard is cleared.
        world.clock.advance(3000);
        EXPECT_FALSE(tab->showClipboardToast());
        if (userCopiedSomethingElse)
            world.clipboard.setText(QStringLiteral("https://example.com/doc"));
        world.clock.advance(26999);
        EXPECT_FALSE(world.clipboard.text().isEmpty());
        world.clock.advance(1);
        EXPECT_EQ(world.clipboard.text(), userCopiedSomethingElse ? QStringLiteral("https://example.com/doc") : QString());
    }
}

// Crosses three typed titles with and without a folder and with and without a meeting: twelve
// stops in all.
TEST_F(ListenFixture, StopStoresTheTitleFilesTheMeetingAndOpensRecords)
{
    const Project folder = makeFolder(QStringLiteral("Clients"));
    world.folders = {folder};
    for (const QString& typed : {QString(), QStringLiteral("   "), QStringLiteral("  Q3 planning ")}) {
        for (bool withFolder : {false, true}) {
            for (bool hasMeeting : {false, true}) {
                SCOPED_TRACE(QStringLiteral("'%1' folder=%2 meeting=%3").arg(typed).arg(withFolder).arg(hasMeeting).toStdString());
                auto tab = make();
                tab->selectProject(withFolder ? std::optional<QUuid>(folder.id) : std::nullopt);
                world.recordingStarts();
                const QUuid id = QUuid::createUuid();
                world.activeMeeting = hasMeeting ? std::optional<QUuid>(id) : std::nullopt;
                world.state.setMeetingTitleOwnerId(world.activeMeeting);
                // The stored title stands for the one given at the start, so an empty or blank
                // field leaves nothing new to store.
                world.state.setStoredTitle(QStringLiteral("Notes — Mar 5, 2:30 PM"));
                world.state.setMeetingTitle(typed);
                // The tab and selected meeting are reset first so the switch to Records and the
                // meeting's selection can be seen after the stop.
                world.state.setSelectedTab(0);
                world.router.setSelectedMeetingId(std::nullopt);
                world.journal.clear();

                tab->tapRecordButton();

                // A title is stored, trimmed, only for a meeting whose typed title is not blank;
                // filing goes to the folder or to none; the stop comes last.
                QStringList expected;
                if (hasMeeting && typed == QStringLiteral("  Q3 planning "))
                    expected << QStringLiteral("title %1 \"Q3 planning\"").arg(id4(id));
                if (hasMeeting)
                    expected << QStringLiteral("assign %1 %2").arg(id4(id), withFolder ? id4(folder.id) : QStringLiteral("none"));
                expected << QStringLiteral("stop");
                EXPECT_EQ(world.journal, expected); // the title is stored once, not again by the end reaction
                EXPECT_EQ(world.state.meetingTitle(), QString());
                EXPECT_FALSE(world.state.meetingTitleOwnerId());
                EXPECT_EQ(world.router.selectedMeetingId(), hasMeeting ? std::optional<QUuid>(id) : std::nullopt);
                EXPECT_EQ(world.state.selectedTab(), 1);
                EXPECT_FALSE(tab->recordButtonBusy());
            }
        }
    }
}

// The prompt waits 1000 ms after the stop: nothing at 999 ms, and at 1000 ms it shows only if no
// name is stored.
TEST_F(ListenFixture, TheNamePromptFollowsAStopAfterOneSecondUnlessANameIsStored)
{
    for (bool stored : {false, true}) {
        world.displayNameStored = stored;
        world.state.setShowNamePrompt(false);
        auto tab = make();
        world.recordingStarts();
        tab->tapRecordButton();
        world.clock.advance(999);
        EXPECT_FALSE(world.state.showNamePrompt());
        world.clock.advance(1);
        EXPECT_EQ(world.state.showNamePrompt(), !stored);
    }

    auto tab = make();
    world.state.setShowNamePrompt(true);
    // Input of only spaces and a tab cannot be saved and leaves the prompt open; a real name is
    // passed on untrimmed and closes it.
    world.state.setNameInput(QStringLiteral(" \t "));
    EXPECT_FALSE(tab->canSaveName());
    tab->saveName();
    EXPECT_TRUE(world.state.showNamePrompt());
    world.state.setNameInput(QStringLiteral(" Ada "));
    world.journal.clear();
    tab->saveName();
    EXPECT_EQ(world.journal, QStringList{"name \" Ada \""});
    EXPECT_FALSE(world.state.showNamePrompt());
}

TEST_F(ListenFixture, ConsentReminderAndItsCopyButton)
{
    auto tab = make();
    EXPECT_TRUE(tab->isConsentReminderVisible());
    tab->copyConsentNotice();
    EXPECT_EQ(world.clipboard.text(), world.notice);
    EXPECT_EQ(tab->consentButtonTitle(), QStringLiteral("Copied ✓"));
    // The Copied label turns back after 2000 ms.
    world.clock.advance(2000);
    EXPECT_EQ(tab->consentButtonTitle(), QStringLiteral("Copy Consent Notice"));

    tab->tapRecordButton(); // the start deals with the reminder
    EXPECT_FALSE(tab->isConsentReminderVisible());
    world.recordingStarts();
    // Stopping starts a new recording cycle, so the reminder shows again for it.
    world.recording.stopMeeting(); // after the recording it shows again
    EXPECT_TRUE(tab->isConsentReminderVisible());
}

// Copy Consent Notice and Start Listening tell the copy only once the clipboard holds it; where it
// kept the user's own text (Wayland: the desktop refused it, or no Kelvara window had the focus)
// they say which, as the call offer's copy does, and the notice's Copy tries again. Start
// Listening's notice comes once the start has ended, and says the recording started only if it did.
TEST_F(ListenFixture, TheConsentCopyIsToldAsTheClipboardHoldsIt)
{
    // The clipboard is given the user's own text before each case, so an outcome that keeps it can
    // be told apart from one that copied the notice.
    const QString own = QStringLiteral("my own draft for the chat");
    enum class Start { none, runs, fails, stopped };
    struct Case {
        const char* name;
        Start start; // none: the reminder's Copy Consent Notice, else Start Listening and how it ends
        CopyOutcome outcome;
        QString body; // of the "not copied" notice
    };
    const QString keptOff = QStringLiteral("Your desktop kept the notice off the clipboard. Press Copy to copy it.");
    const QString heldBack = QStringLiteral("Kelvara wasn't the active window, so it didn't copy the notice. Press Copy to copy it.");
    const Case cases[] = {
        {"copy, taken", Start::none, CopyOutcome::written, {}},
        {"copy, kept off", Start::none, CopyOutcome::failed, keptOff},
        {"copy, held back", Start::none, CopyOutcome::heldBack, heldBack},
        {"start, taken", Start::runs, CopyOutcome::written, {}},
        {"start, kept off", Start::runs, CopyOutcome::failed,
         QStringLiteral("Recording has started, but your desktop kept the notice off the clipboard. Press Copy to copy it.")},
        {"start, held back", Start::runs, CopyOutcome::heldBack,
         QStringLiteral("Recording has started, but Kelvara wasn't the active window, so it didn't copy the notice. Press Copy to copy it.")},
        // Nothing records: the notice must not say it started.
        {"start that fails, kept off", Start::fails, CopyOutcome::failed, keptOff},
        {"start that fails, held back", Start::fails, CopyOutcome::heldBack, heldBack},
        {"start stopped before it ran, kept off", Start::stopped, CopyOutcome::failed, keptOff},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        world.recording.stopMeeting();
        world.state.setConsentShownForCurrentRecording(false);
        world.notices.dismiss();
        // Notices persist across cases, so each case counts only the ones it adds.
        const int noticesBefore = world.notices.shownCount();
        world.clipboard.setText(own);
        // world.copies decides how the fake clipboard answers the next copy.
        world.copies = c.outcome;
        auto tab = make();

        if (c.start != Start::none)
            tab->tapRecordButton();
        else
            tab->copyConsentNotice();
        // Lets queued work run before the checks, since outcomes may be delivered through the
        // event loop.
        test::processEvents();

        const bool taken = c.outcome == CopyOutcome::written;
        EXPECT_EQ(world.clipboard.text(), taken ? world.notice : own);
        // The toast belongs to Start Listening and the Copied label to the reminder's button, each
        // only when the copy was taken.
        EXPECT_EQ(tab->showClipboardToast(), c.start != Start::none && taken);
        EXPECT_EQ(tab->consentButtonTitle(), c.start == Start::none && taken ? QStringLiteral("Copied ✓") : QStringLiteral("Copy Consent Notice"));
        if (c.start != Start::none) {
            // The devices are still coming up: nothing is known of the start yet.
            EXPECT_EQ(world.notices.shownCount(), noticesBefore);
            if (c.start == Start::runs)
                world.recordingStarts();
            else if (c.start == Start::fails)
                world.startFails(QStringLiteral("Microphone is not available."));
            else
                world.recording.stopMeeting();
            test::processEvents();
        }
        // A taken copy never raises a notice, whether the start ran or not.
        if (taken) {
            EXPECT_EQ(world.notices.shownCount(), noticesBefore);
            continue;
        }
        ASSERT_EQ(world.notices.shownCount(), noticesBefore + 1);
        const Notice notice = *world.notices.current();
        EXPECT_EQ(notice.title, QStringLiteral("Couldn't copy the consent notice"));
        EXPECT_EQ(notice.body.toStdString(), c.body.toStdString());
        EXPECT_TRUE(notice.primaryNeedsFocus);

        // The retry's copy is now taken: the clipboard gets the notice and no second notice
        // appears.
        world.copies = CopyOutcome::written;
        world.notices.pressPrimary();
        test::processEvents();
        EXPECT_EQ(world.clipboard.text(), world.notice);
        EXPECT_EQ(world.notices.shownCount(), noticesBefore + 1);
    }
}

// Choosing a folder with no recording files nothing; once a meeting runs, clearing the choice
// refiles it to none and drops the remembered key.
TEST_F(ListenFixture, FolderChoiceFilesTheRunningMeetingAndIsForgottenWhenDeleted)
{
    const Project a = makeFolder(QStringLiteral("A"));
    world.folders = {a};
    auto tab = make();
    tab->selectProject(a.id);
    EXPECT_TRUE(world.journal.isEmpty()); // nothing records
    world.recordingStarts();
    world.activeMeeting = QUuid::createUuid();
    tab->selectProject(std::nullopt);
    EXPECT_EQ(world.journal, QStringList{QStringLiteral("assign %1 none").arg(id4(*world.activeMeeting))});
    EXPECT_FALSE(world.defaults->contains(ListenTabModel::lastProjectKey));

    tab->selectProject(a.id);
    // A new model reads the remembered folder from the defaults.
    auto reopened = make();
    EXPECT_EQ(reopened->selectedProjectId(), a.id);
    world.folders.clear(); // deleted elsewhere
    // appear checks the remembered folder against the folder list and forgets one that is no
    // longer there.
    reopened->appear();
    EXPECT_FALSE(reopened->selectedProjectId());
    EXPECT_FALSE(world.defaults->contains(ListenTabModel::lastProjectKey));
}

TEST_F(ListenFixture, IndicatorAndTimer)
{
    auto tab = make();
    EXPECT_EQ(tab->indicator(), ListenTabModel::Indicator::hidden);
    world.recordingStarts();
    EXPECT_EQ(tab->indicator(), ListenTabModel::Indicator::meters);
    EXPECT_EQ(tab->elapsedText(), QStringLiteral("0:00"));
    // 754 s shows as 12:34; after another 3600 s, 4354 s shows as 1:12:34, so hours appear only
    // past an hour.
    world.clock.setNow(world.clock.now().addSecs(754));
    EXPECT_EQ(tab->elapsedText(), QStringLiteral("12:34"));
    world.recording.setIsPaused(true);
    EXPECT_EQ(tab->indicator(), ListenTabModel::Indicator::paused);
    EXPECT_EQ(tab->pauseButtonTitle(), QStringLiteral("Resume"));
    // The clock moves while paused and the elapsed text still counts on.
    world.clock.setNow(world.clock.now().addSecs(3600));
    EXPECT_EQ(tab->elapsedText(), QStringLiteral("1:12:34"));
}

// A pause stops the microphone only; the system audio goes on being recorded, and where the user
// pauses it says so. A recording without the system audio has nothing going on: it is all paused.
TEST_F(ListenFixture, APauseSaysTheSystemAudioGoesOnBeingRecorded)
{
    struct Case {
        const char* name;
        bool systemAudio;
        const char* toolTip;
        const char* paused;
    };
    const Case cases[] = {
        {"with system audio", true, "Pauses your microphone only; system audio (“Them”) goes on being recorded.",
         "Microphone paused — “Them” is still being recorded"},
        {"microphone only", false, "", "Recording paused"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case edits its own copy of the services; the lambda reads c by reference within
        // that iteration.
        ShellServices services = world.services();
        services.recordsSystemAudio = [&] { return c.systemAudio; };
        ListenTabModel tab(world.state, world.recording, world.router, *world.defaults, world.clock, world.clipboard, services);
        world.recordingStarts();
        EXPECT_EQ(tab.pauseButtonToolTip().toStdString(), c.toolTip);
        world.recording.setIsPaused(true);
        EXPECT_EQ(tab.indicator(), ListenTabModel::Indicator::paused);
        EXPECT_EQ(tab.pausedText().toStdString(), c.paused);
        EXPECT_EQ(tab.pauseButtonToolTip().toStdString(), "") << "Resume needs no warning";
        // Unpauses and stops so the next case begins from an idle recording.
        world.recording.setIsPaused(false);
        world.recording.setIsRecording(false);
    }
}

TEST_F(ListenFixture, ThePauseShortcutsNameFollowsItsChanges)
{
    DictationHotkeyRegistrationState listen{true, QStringLiteral("Ctrl+Alt+P"), false, std::nullopt};
    ShellServices services = world.services();
    // The lambda reads listen by reference, so later edits reach the model whenever it asks again.
    services.pauseHotkeyState = [&] { return listen; };
    ListenTabModel tab(world.state, world.recording, world.router, *world.defaults, world.clock, world.clipboard, services);
    int changes = 0;
    QObject::connect(&tab, &ListenTabModel::changed, [&] { ++changes; });
    EXPECT_EQ(tab.pauseShortcutText(), QStringLiteral("Ctrl+Alt+P"));
    listen.displayName = QStringLiteral("Ctrl+Shift+D");
    // The model only rereads on this call, which emits changed once.
    tab.pauseShortcutChanged();
    EXPECT_EQ(changes, 1) << "the view is told to read it again";
    EXPECT_EQ(tab.pauseShortcutText(), QStringLiteral("Ctrl+Shift+D"));

    // With no state service the model shows no shortcut at all.
    services.pauseHotkeyState = nullptr;
    ListenTabModel without(world.state, world.recording, world.router, *world.defaults, world.clock, world.clipboard, services);
    EXPECT_TRUE(without.pauseShortcutText().isEmpty());
}

// The Pause button names its shortcut only while pressing it would pause: not while nothing could
// register it, while the desktop has not answered, or after the desktop refused to bind it.
TEST_F(ListenFixture, ThePauseShortcutIsNamedOnlyWhileItWorks)
{
    struct Case {
        const char* name;
        DictationHotkeyRegistrationState state;
        QString shown;
    };
    const QString chord = QStringLiteral("Alt+Super+P");
    // Only the registered rows show the chord, the fallback one included; the fifth field marks a
    // request still waiting on the desktop.
    const Case cases[] = {
        {"registered", {true, chord, false, std::nullopt}, chord},
        {"registered on the fallback chord", {true, chord, true, QStringLiteral("Saved Listen shortcut Ctrl+5 isn't supported; using Alt+Super+P.")}, chord},
        {"no shortcut facility in this session", {false, chord, false, QStringLiteral("No global shortcuts in this session.")}, {}},
        {"asked of the desktop, no answer yet", {false, chord, false, std::nullopt, true}, {}},
        {"the desktop bound nothing", {false, chord, false, QStringLiteral("The desktop did not bind the Listen shortcut.")}, {}},
    };
    for (const Case& c : cases) {
        ShellServices services = world.services();
        services.pauseHotkeyState = [&] { return c.state; };
        ListenTabModel tab(world.state, world.recording, world.router, *world.defaults, world.clock, world.clipboard, services);
        EXPECT_EQ(tab.pauseShortcutText(), c.shown) << c.name;
    }

    // The registration arrives later (the desktop answered): the name comes with it.
    DictationHotkeyRegistrationState live{false, chord, false, std::nullopt, true};
    ShellServices services = world.services();
    services.pauseHotkeyState = [&] { return live; };
    ListenTabModel tab(world.state, world.recording, world.router, *world.defaults, world.clock, world.clipboard, services);
    EXPECT_TRUE(tab.pauseShortcutText().isEmpty());
    live = {true, chord, false, std::nullopt};
    tab.pauseShortcutChanged();
    EXPECT_EQ(tab.pauseShortcutText(), chord);
}

TEST_F(ListenFixture, MicrophoneBannerFollowsThePermission)
{
    // The permission as the capture's probe reports it.
    FakeAudioPermissionProbe probe;
    // A real PermissionManager over a probe whose status the test sets, so the tab sees the
    // permission as capture reports it.
    PermissionManager permissions(probe, world.clock);
    probe.setMicrophoneStatus(MicrophoneAuthorization::denied);
    ShellServices services = world.services();
    services.isMicrophoneAuthorized = [&] { return permissions.isMicrophoneAuthorized(); };
    services.ensureMicrophonePermission = [&](std::function<void(bool)> done) { permissions.ensureMicrophonePermission(std::move(done)); };
    ListenTabModel tab(world.state, world.recording, world.router, *world.defaults, world.clock, world.clipboard, services);
    EXPECT_FALSE(tab.micOK());

    // Opening the settings is only journalled and does not change the permission.
    tab.openMicrophoneSettings();
    EXPECT_EQ(world.journal, QStringList{"open x-apple.systempreferences:com.apple.preference.security?Privacy_Microphone"});
    EXPECT_FALSE(tab.micOK());

    // The tab reads the new status only after refreshMicrophone.
    probe.setMicrophoneStatus(MicrophoneAuthorization::authorized);
    tab.refreshMicrophone();
    EXPECT_TRUE(tab.micOK());
}
