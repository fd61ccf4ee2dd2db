/*
 * Tests how the transcription card decides what to show. The pure tests call
 * TranscriptionPanelState::derive and its helpers directly. They cover every meeting status
 * crossed with whether any transcription is running and whether the ready window is open, the body
 * and button texts, the truncated progress line and the ten-second window boundary. The fixture
 * tests drive a TranscriptionCardModel through RecordsFixture's recording state, router selection,
 * database rows and manual clock. They check the completion marker that opens the ready window and
 * the timed clearing that ends it. Each fixture test selects or scripts a meeting, then calls
 * appear() before changing state.
 */
#include "core/records/RecordsTestSupport.h"
#include "core/records/TranscriptionCardModel.h"
#include "core/records/TranscriptionPanelState.h"
#include "support/TestSupport.h"

#include <QDir>
#include <gtest/gtest.h>

using namespace kelvara;
using namespace kelvara::test;
using Kind = TranscriptionPanelState::Kind;

namespace {

// Builds a bare meeting with a fresh id, the given status and an optional error message, leaving
// every other field at Meeting's defaults.
Meeting withStatus(MeetingStatus status, std::optional<QString> error = std::nullopt)
{
    Meeting m;
    m.id = QUuid::createUuid();
    m.status = status;
    m.errorMessage = std::move(error);
    return m;
}

} // namespace

TEST(TranscriptionPanelStateDerive, EveryStatusWithAndWithoutATranscriptionAndTheReadyWindow)
{
    struct Case {
        // One row of the expected table: with no status the card has no meeting at all.
        std::optional<MeetingStatus> status; // none: no meeting
        bool isTranscribing;
        bool recentlyCompleted;
        Kind kind;
        QString text;
    };
    const QString ready = QStringLiteral("Transcript is ready.");
    const QString fallback = QStringLiteral("Transcription did not complete. Audio is preserved when available.");
    // The fixed rows cover no meeting, which is idle or transcribing depending only on the flag.
    // They also cover a transcribing meeting, which shows the progress view while the flag is set
    // and otherwise a waiting message.
    std::vector<Case> cases = {
        {std::nullopt, false, false, Kind::idle, {}},
        {std::nullopt, true, false, Kind::transcribing, {}},
        {MeetingStatus::transcribing, true, false, Kind::transcribing, {}},
        {MeetingStatus::transcribing, false, false, Kind::message, QStringLiteral("Turning your meeting into text\u2026")},
    };
    // Another meeting's transcription does not change what the card says of this one.
    for (bool transcribing : {false, true}) {
        // Each status below is added four times, once per flag combination, so its expected kind
        // and text must not depend on isTranscribing. Only complete depends on recentlyCompleted:
        // inside the window it shows the ready message, outside it the card is hidden.
        for (bool recent : {false, true}) {
            cases.push_back({MeetingStatus::recording, transcribing, recent, Kind::message, QStringLiteral("Recording is in progress.")});
            cases.push_back({MeetingStatus::paused, transcribing, recent, Kind::message, QStringLiteral("Recording is paused.")});
            cases.push_back({MeetingStatus::summarizing, transcribing, recent, Kind::message,
                             QStringLiteral("Transcript is ready; notes are being generated.")});
            cases.push_back({MeetingStatus::complete, transcribing, recent, recent ? Kind::message : Kind::hidden, recent ? ready : QString()});
            // With no stored error message the failed state carries the fallback text;
            // TextsOfTheBodyAndTheButton covers a meeting that has one.
            cases.push_back({MeetingStatus::error, transcribing, recent, Kind::failed, fallback});
            cases.push_back({MeetingStatus::needsModel, transcribing, recent, Kind::needsModel, {}});
        }
    }
    for (const Case& c : cases) {
        std::optional<Meeting> meeting;
        if (c.status)
            meeting = withStatus(*c.status);
        // Progress and phase are fixed, so only the status and the two flags vary between rows.
        const auto state = TranscriptionPanelState::derive(c.isTranscribing, 0.5, TranscriptionPhase::transcribing, meeting, c.recentlyCompleted);
        // Labels a failure with the status name and the set flags, e.g. "complete transcribing
        // recent".
        const std::string what = (c.status ? toString(*c.status) : QStringLiteral("none")).toStdString()
            + (c.isTranscribing ? " transcribing" : "") + (c.recentlyCompleted ? " recent" : "");
        EXPECT_EQ(state.kind, c.kind) << what << " got " << toString(state.kind).toStdString();
        EXPECT_EQ(state.text, c.text) << what;
        // The retry action must be offered for exactly the failed and needsModel kinds, across
        // every row.
        EXPECT_EQ(state.showsRetryAction(), c.kind == Kind::failed || c.kind == Kind::needsModel) << what;
    }
}

TEST(TranscriptionPanelStateDerive, TextsOfTheBodyAndTheButton)
{
    // A failed meeting's bodyText is its stored error message. The button title differs by kind:
    // retry for a failure, "Transcribe Now" for a meeting waiting on the model.
    const auto failed = TranscriptionPanelState::derive(false, 0, TranscriptionPhase::preparing,
                                                        withStatus(MeetingStatus::error, QStringLiteral("Audio was silent.")), false);
    EXPECT_EQ(failed.bodyText(), QStringLiteral("Audio was silent."));
    EXPECT_EQ(failed.retryButtonTitle(), QStringLiteral("Retry Transcription"));
    const auto waiting = TranscriptionPanelState::derive(false, 0, TranscriptionPhase::preparing, withStatus(MeetingStatus::needsModel), false);
    EXPECT_EQ(waiting.bodyText(),
              QStringLiteral("Waiting for the speech model (PocketSphinx, US English). This recording will be transcribed once it's installed."));
    EXPECT_EQ(waiting.retryButtonTitle(), QStringLiteral("Transcribe Now"));
    // With no meeting the body is the start hint.
    EXPECT_EQ(TranscriptionPanelState::derive(false, 0, TranscriptionPhase::preparing, std::nullopt, false).bodyText(),
              QStringLiteral("Start listening and your transcript shows up here."));
}

TEST(TranscriptionPanelStateDerive, ProgressLineTruncatesThePercentage)
{
    struct Case {
        TranscriptionPhase phase;
        double progress;
        QString line;
    };
    // The percentage is truncated, not rounded: 0.427 gives 42.7 and so 42, and 0.999 gives 99,
    // not 100. Only the transcribing phase shows a number; preparing and finalizing show a plain
    // line whatever the progress.
    const std::vector<Case> cases = {
        {TranscriptionPhase::preparing, 0.05, QStringLiteral("Preparing audio\u2026")},
        {TranscriptionPhase::transcribing, 0.427, QStringLiteral("Transcribing audio\u2026 42%")},
        {TranscriptionPhase::transcribing, 0.29, QStringLiteral("Transcribing audio\u2026 28%")}, // 28.999… in doubles
        {TranscriptionPhase::transcribing, 0.999, QStringLiteral("Transcribing audio\u2026 99%")},
        {TranscriptionPhase::transcribing, 1.0, QStringLiteral("Transcribing audio\u2026 100%")},
        {TranscriptionPhase::finalizing, 0.9, QStringLiteral("Finalizing\u2026")},
    };
    for (const Case& c : cases) {
        const auto state = TranscriptionPanelState::derive(true, c.progress, c.phase, std::nullopt, false);
        EXPECT_EQ(state.progressLine(), c.line) << c.progress;
    }
}

TEST(TranscriptionPanelStateDerive, ReadyWindowIsStrictlyUnderTenSeconds)
{
    // The window is half open, [at, at + 10 s): 9.9 s is inside, exactly 10.0 s is outside.
    const QDateTime at = QDateTime::fromMSecsSinceEpoch(1'000'000, QTimeZone::utc());
    EXPECT_TRUE(TranscriptionPanelState::isWithinReadyWindow(at, at));
    EXPECT_TRUE(TranscriptionPanelState::isWithinReadyWindow(at, at.addMSecs(9900)));
    EXPECT_FALSE(TranscriptionPanelState::isWithinReadyWindow(at, at.addMSecs(10000)));
    EXPECT_FALSE(TranscriptionPanelState::isWithinReadyWindow(at, at.addMSecs(10100)));
}

// Each test gets its own fixture and a card built from the fixture's collaborators, so changes to
// f.recording, f.router, the database and f.clock all reach the card.
class TranscriptionCard : public ::testing::Test {
protected:
    RecordsFixture f;
    std::unique_ptr<TranscriptionCardModel> card = std::make_unique<TranscriptionCardModel>(f.cardCollaborators());

    // A meeting of the card whose transcription runs, then ends complete.
    Meeting transcribeToCompletion(const Meeting& m)
    {
        // The status is written as complete while isTranscribing is still true and the flag is
        // dropped last, the same order ReadyWindowOpensAtTheEndAndClosesAfterTenSeconds follows by
        // hand.
        f.recording.setTranscribingMeetingId(m.id);
        f.recording.setIsTranscribing(true);
        f.setStatus(m.id, MeetingStatus::complete);
        f.recording.setIsTranscribing(false);
        return m;
    }
};

TEST_F(TranscriptionCard, ReadyWindowOpensAtTheEndAndClosesAfterTenSeconds)
{
    const Meeting m = f.insert(QStringLiteral("Standup"), 0, MeetingStatus::transcribing);
    f.router.setSelectedMeetingId(m.id);
    card->appear();
    f.recording.setTranscribingMeetingId(m.id);
    f.recording.setIsTranscribing(true);
    f.recording.setTranscriptionPhase(TranscriptionPhase::transcribing);
    f.recording.setTranscriptionProgress(0.427);
    EXPECT_EQ(card->panelState().kind, Kind::transcribing);
    EXPECT_EQ(card->panelState().progressLine(), QStringLiteral("Transcribing audio\u2026 42%"));

    // The marker is asserted right after the flag drops, so the window starts at this clock time,
    // t0.
    f.setStatus(m.id, MeetingStatus::complete);
    f.recording.setIsTranscribing(false);
    ASSERT_TRUE(card->completionMarker());
    EXPECT_EQ(card->panelState().bodyText(), QStringLiteral("Transcript is ready."));

    // At t0 + 9.9 s a fresh panelState still shows the message. At t0 + 10.0 s it is already
    // hidden while the marker still exists, so hiding comes from the window check when the state
    // is read, not from the clearing.
    f.clock.advance(9900);
    EXPECT_EQ(card->panelState().kind, Kind::message) << "a redraw at 9.9 s still shows it";
    f.clock.advance(100);
    EXPECT_EQ(card->panelState().kind, Kind::hidden) << "a redraw at 10.0 s removes the card";
    EXPECT_TRUE(card->completionMarker());
    // The counter is connected only now, so it counts what the clearing at t0 + 10.1 s emits.
    int changes = 0;
    QObject::connect(card.get(), &TranscriptionCardModel::changed, [&] { ++changes; });
    f.clock.advance(100);
    EXPECT_FALSE(card->completionMarker()) << "cleared at 10.1 s";
    EXPECT_GE(changes, 1);
}

TEST_F(TranscriptionCard, TheSecondLookAfterOneSecondDoesNotRestartTheWindow)
{
    const Meeting m = f.insert(QStringLiteral("Standup"), 0, MeetingStatus::transcribing);
    f.router.setSelectedMeetingId(m.id);
    card->appear();
    transcribeToCompletion(m);
    const auto first = card->completionMarker();
    ASSERT_TRUE(first);
    // A look at t0 + 1 s returns the same marker. At t0 + 10.1 s the marker is gone; a window
    // restarted at 1 s would have kept it until 11.1 s.
    f.clock.advance(1000);
    EXPECT_EQ(card->completionMarker(), first);
    f.clock.advance(9100);
    EXPECT_FALSE(card->completionMarker());
    EXPECT_EQ(card->panelState().kind, Kind::hidden);
}

TEST_F(TranscriptionCard, AnOldClearingNeverRemovesANewerMarker)
{
    const Meeting a = f.insert(QStringLiteral("A"), 0, MeetingStatus::transcribing);
    f.router.setSelectedMeetingId(a.id);
    card->appear();
    transcribeToCompletion(a);
    // Timeline: the first marker is set at 0 ms and the user leaves and returns at 4000 ms.
    f.clock.advance(4000);
    // The user leaves and comes back: the marker is cleared, and a new transcription of the same
    // meeting opens a new one whose time differs.
    f.router.setSelectedMeetingId(std::nullopt);
    // Deselecting and reselecting clears the marker, so the next completion sets a new marker at
    // 4000 ms.
    f.router.setSelectedMeetingId(a.id);
    EXPECT_FALSE(card->completionMarker());
    f.setStatus(a.id, MeetingStatus::transcribing);
    transcribeToCompletion(a);
    const auto newer = card->completionMarker();
    ASSERT_TRUE(newer);
    // At 10100 ms the clearing scheduled for the first marker runs; the newer marker must survive
    // it, so a clearing removes only the marker it was scheduled for.
    f.clock.advance(6100); // the first marker's clearing falls due here
    EXPECT_EQ(card->completionMarker(), newer);
    // At 14100 ms, 10.1 s after the newer marker, its own clearing removes it.
    f.clock.advance(4000);
    EXPECT_FALSE(card->completionMarker());
}

TEST_F(TranscriptionCard, AnotherMeetingsCompletionLeavesACompleteMeetingHidden)
{
    const Meeting a = f.insert(QStringLiteral("A"), 0, MeetingStatus::transcribing);
    // B is already complete and selected while A finishes; only completion of the shown meeting
    // sets a marker, so B stays hidden.
    const Meeting b = f.insert(QStringLiteral("B"), 5, MeetingStatus::complete);
    f.router.setSelectedMeetingId(b.id);
    card->appear();
    transcribeToCompletion(a);
    EXPECT_FALSE(card->completionMarker());
    EXPECT_EQ(card->panelState().kind, Kind::hidden);
}

TEST_F(TranscriptionCard, ReselectingDuringTheWindowKeepsTheCardRemoved)
{
    const Meeting a = f.insert(QStringLiteral("A"), 0, MeetingStatus::transcribing);
    const Meeting b = f.insert(QStringLiteral("B"), 5);
    f.router.setSelectedMeetingId(a.id);
    card->appear();
    transcribeToCompletion(a);
    ASSERT_EQ(card->panelState().kind, Kind::message);
    // Leaving and coming back during the window clears the marker, so A reads as an ordinary
    // complete meeting: hidden, not ready again.
    f.router.setSelectedMeetingId(b.id);
    f.router.setSelectedMeetingId(a.id);
    EXPECT_EQ(card->panelState().kind, Kind::hidden);
}

TEST_F(TranscriptionCard, AnEqualSelectionWriteKeepsTheWindow)
{
    const Meeting a = f.insert(QStringLiteral("A"), 0, MeetingStatus::transcribing);
    f.router.setSelectedMeetingId(a.id);
    card->appear();
    transcribeToCompletion(a);
    // Writing the id that is already selected must not count as leaving: the marker and the
    // message remain.
    f.router.setSelectedMeetingId(a.id); // the router announces equal values too
    EXPECT_TRUE(card->completionMarker());
    EXPECT_EQ(card->panelState().kind, Kind::message);
}

TEST_F(TranscriptionCard, TheRecordingMeetingWinsOverTheSelection)
{
    // The selected meeting failed, and another meeting is being recorded.
    const Meeting selected = f.insert(QStringLiteral("Old"), 0, MeetingStatus::error);
    const Meeting live = f.insert(QStringLiteral("Live"), 30, MeetingStatus::recording);
    f.router.setSelectedMeetingId(selected.id);
    // The scripted current recording takes precedence over the router selection, even with
    // isTranscribing set for an earlier meeting. So the card shows the live meeting's recording
    // text, not the selected meeting's error.
    f.scripted.current = live.id;
    // Also while an earlier meeting is still being transcribed.
    f.recording.setIsTranscribing(true);
    card->appear();
    ASSERT_TRUE(card->meeting());
    EXPECT_EQ(card->meeting()->id, live.id);
    EXPECT_EQ(card->panelState().bodyText(), QStringLiteral("Recording is in progress."));
}

TEST_F(TranscriptionCard, RetryNeedsTheAudioFolder)
{
    Meeting failed = f.meeting(QStringLiteral("Failed"), 0, MeetingStatus::error);
    failed.errorMessage = QStringLiteral("Audio was silent.");
    f.insert(failed);
    f.router.setSelectedMeetingId(failed.id);
    card->appear();
    EXPECT_EQ(card->panelState().kind, Kind::failed);
    // retryMeetingId is empty while the meeting has no audio folder, and retry() then sends no
    // request.
    EXPECT_FALSE(card->retryMeetingId()) << "no button without audio";
    card->retry();
    EXPECT_TRUE(f.scripted.retries.empty());

    const QString audio = f.audioFolder();
    // The row is changed straight in the database, and reloadMeeting() is called after each change
    // before the card is checked.
    f.db().write([&](SQLite::Database& d) {
        auto row = Meeting::fetchOne(d, failed.id);
        row->audioDirectory = audio;
        row->update(d);
    });
    card->reloadMeeting();
    ASSERT_EQ(card->retryMeetingId(), failed.id);
    card->retry();
    // With the audio folder present, one retry sends exactly one request carrying this meeting's
    // id.
    EXPECT_EQ(f.scripted.retries, std::vector<QUuid>{failed.id});

    // A waiting meeting offers "Transcribe Now" while its audio exists.
    f.setStatus(failed.id, MeetingStatus::needsModel);
    card->reloadMeeting();
    EXPECT_EQ(card->retryMeetingId(), failed.id);
    EXPECT_EQ(card->panelState().retryButtonTitle(), QStringLiteral("Transcribe Now"));
    // A complete meeting never does.
    f.setStatus(failed.id, MeetingStatus::complete);
    card->reloadMeeting();
    EXPECT_FALSE(card->retryMeetingId());
}

TEST(TranscriptionCardClosed, AClosedDatabaseShowsIdleOrTheRunningTranscription)
{
    // The fixture is built with false, the closed-database case. The selected id cannot be loaded,
    // so meeting() stays empty and the kind is idle; a running transcription alone switches the
    // kind to transcribing.
    RecordsFixture f(false);
    TranscriptionCardModel card(f.cardCollaborators());
    f.router.setSelectedMeetingId(QUuid::createUuid());
    card.appear();
    EXPECT_FALSE(card.meeting());
    EXPECT_EQ(card.panelState().kind, Kind::idle);
    f.recording.setIsTranscribing(true);
    EXPECT_EQ(card.panelState().kind, Kind::transcribing);
}

TEST(TranscriptionCardLifetime, AStepDueAfterTheCardIsGoneDoesNothing)
{
    RecordsFixture f;
    auto card = std::make_unique<TranscriptionCardModel>(f.cardCollaborators());
    // A transcription that starts and ends with the card alive may leave a step scheduled on the
    // clock. The card is then destroyed before that step falls due.
    f.recording.setIsTranscribing(true);
    f.recording.setIsTranscribing(false);
    card.reset();
    f.clock.advance(20000); // must not touch the destroyed card
    // No timer may stay pending after the clock has passed every due time.
    EXPECT_EQ(f.clock.pendingTimers(), 0);
}
