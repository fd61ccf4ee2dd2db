/*
 * Tests RecordsModel's list loading, selection, reload timing, title updates, toasts and status
 * pieces. It also covers the static helpers for duration text, the status line, toast factories
 * and the speech model card. Most tests use the Records fixture: a RecordsFixture whose manual
 * clock fires timers only through f.clock.advance, plus a model built from its collaborators.
 * Count and countReloads observe Qt signals, so tests can assert how often, and at which clock
 * times, the model emitted. The lifetime test destroys a model with work still scheduled and
 * checks that nothing stays pending.
 */
#include "core/records/RecordsModel.h"
#include "core/records/RecordsTestSupport.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace kelvara;
using namespace kelvara::test;

namespace {

// Counts a signal's emissions while it lives.
struct Count {
    // The counter is shared so the connected lambda keeps its own copy alive; emissions after this
    // Count is gone still increment valid memory.
    std::shared_ptr<int> value = std::make_shared<int>(0);
    template <class Sender, class Signal>
    Count(Sender* sender, Signal signal)
    {
        // Connecting without a context object keeps the connection until the sender is destroyed.
        QObject::connect(sender, signal, [value = value] { ++*value; });
    }
    int count() const { return *value; }
};

class Records : public ::testing::Test {
protected:
    RecordsFixture f;
    std::unique_ptr<RecordsModel> model = std::make_unique<RecordsModel>(f.recordsCollaborators());

    // The manual clock's times (ms) of every list reload from now on.
    std::vector<qint64> reloadTimes;
    void countReloads()
    {
        // Connecting after appear leaves appear's own reload out of the recorded times.
        QObject::connect(model.get(), &RecordsModel::meetingsReloaded, [this] { reloadTimes.push_back(f.clock.elapsedMs()); });
    }
};

} // namespace

// appear orders the list newest first, selects the newest, fills the title field and builds one
// row per transcript line with its start time.
TEST_F(Records, AppearingSelectsTheNewestAndLoadsItsDetail)
{
    f.insert(QStringLiteral("Older"), 0);
    const Meeting newest = f.insert(QStringLiteral("Newest"), 60);
    f.insertTranscript(newest.id, {QStringLiteral("Me: hello"), QStringLiteral("Them: hi")}, {0, 4000});
    model->appear();
    ASSERT_EQ(model->recentMeetings().size(), 2u);
    EXPECT_EQ(model->recentMeetings().front().id, newest.id);
    EXPECT_EQ(f.router.selectedMeetingId(), newest.id);
    EXPECT_EQ(model->editingTitle(), QStringLiteral("Newest"));
    ASSERT_EQ(model->transcriptRows().size(), 2u);
    EXPECT_EQ(model->transcriptRows()[1].startMs, 4000);
    EXPECT_TRUE(model->showsTranscript());
    EXPECT_TRUE(model->showsTitleRow());
    EXPECT_EQ(f.scripted.projectReads >= 1, true);
}

// An id that matches no loaded meeting stays selected rather than being replaced by the newest.
// The header still shows for the non-empty list, but every section tied to a meeting is hidden.
TEST_F(Records, AnUnknownSelectionStaysAndHidesTheMeetingSections)
{
    const Meeting m = f.insert(QStringLiteral("Waiting"), 0, MeetingStatus::needsModel);
    f.insertTranscript(m.id, {QStringLiteral("Me: x")});
    const QUuid unknown = QUuid::createUuid();
    f.router.setSelectedMeetingId(unknown);
    model->appear();
    EXPECT_EQ(f.router.selectedMeetingId(), unknown);
    EXPECT_FALSE(model->selectedMeeting());
    EXPECT_TRUE(model->showsHeader());
    EXPECT_FALSE(model->showsSpeechModelCard()); // section 4
    EXPECT_FALSE(model->showsTitleRow());
    EXPECT_FALSE(model->showsStatusLine()); // section 7 (section 6 follows the same selection)
}

TEST_F(Records, AClosedDatabaseChangesNothing)
{
    // Passing false gives a fixture whose database is closed.
    RecordsFixture closed(false);
    RecordsModel m(closed.recordsCollaborators());
    Count reloads(&m, &RecordsModel::meetingsReloaded);
    // With the database closed, appear emits no reload, selects nothing and loads no folders.
    m.appear();
    EXPECT_EQ(reloads.count(), 0);
    EXPECT_TRUE(m.recentMeetings().empty());
    EXPECT_FALSE(m.showsHeader()); // the empty state
    EXPECT_FALSE(closed.router.selectedMeetingId());
    EXPECT_TRUE(m.availableProjects().empty());
}

// The end of transcription at t=1000 reloads at once and again 3 s and 8 s later, giving 1000,
// 4000 and 9000. Repeated equal writes start no extra timers.
TEST_F(Records, ATranscriptionEndReloadsAtZeroThreeAndEightSeconds)
{
    f.insert(QStringLiteral("A"));
    model->appear();
    countReloads();
    f.recording.setIsTranscribing(true);
    f.recording.setIsTranscribing(true); // equal writes change nothing
    f.clock.advance(1000);
    f.recording.setIsTranscribing(false);
    f.recording.setIsTranscribing(false);
    f.clock.advance(20000);
    EXPECT_EQ(reloadTimes, (std::vector<qint64>{1000, 4000, 9000}));
}

// A title stored after transcription ends is picked up by the reload 3 s later, in both the list
// and the header.
TEST_F(Records, ATitleSettledAfterTheEndArrivesWithALateReload)
{
    const Meeting m = f.insert(QStringLiteral("Notes \u2014 Mar 1"));
    model->appear();
    f.recording.setIsTranscribing(true);
    f.recording.setIsTranscribing(false);
    f.db().write([&](SQLite::Database& d) {
        auto row = Meeting::fetchOne(d, m.id);
        row->title = QStringLiteral("Budget review");
        row->update(d);
    });
    f.clock.advance(3000);
    EXPECT_EQ(model->recentMeetings().front().title, QStringLiteral("Budget review"));
    EXPECT_EQ(model->editingTitle(), QStringLiteral("Budget review")) << "the header follows the stored title";
}

// The settled-title event reloads the header at once. Once the user has typed into the title
// field, a later settled title leaves the typed text alone.
TEST_F(Records, TheSettledTitleEventReloadsTheHeaderButNotAFieldBeingEdited)
{
    const Meeting m = f.insert(QStringLiteral("Notes \u2014 Mar 1"));
    model->appear();
    const auto store = [&](const QString& title) {
        f.db().write([&](SQLite::Database& d) {
            auto row = Meeting::fetchOne(d, m.id);
            row->title = title;
            row->update(d);
        });
    };
    store(QStringLiteral("Budget review"));
    emit f.events.meetingTitleDidSettle(m.id);
    EXPECT_EQ(model->editingTitle(), QStringLiteral("Budget review")) << "no wait for a late reload";

    model->setEditingTitle(QStringLiteral("Budget rev"));
    store(QStringLiteral("Something else"));
    emit f.events.meetingTitleDidSettle(m.id);
    EXPECT_EQ(model->editingTitle(), QStringLiteral("Budget rev")) << "typing is never overwritten";
}

// B is newest, so appear selected it. Setting the same id again changes nothing and reads no
// folders. Another id clears the delete banner and the export warning, loads that title and reads
// the folders once more.
TEST_F(Records, ASelectionChangeClearsTheBannerAndTheWarning)
{
    const Meeting a = f.insert(QStringLiteral("A"), 0);
    const Meeting b = f.insert(QStringLiteral("B"), 10);
    model->appear();
    const int readsBefore = f.scripted.projectReads;

    model->setDeleteFeedback(QStringLiteral("Couldn't delete the meeting."));
    model->setShowExportWarning(true);
    f.router.setSelectedMeetingId(b.id); // equal: nothing happens
    EXPECT_TRUE(model->deleteFeedback());
    EXPECT_TRUE(model->showExportWarning());
    EXPECT_EQ(f.scripted.projectReads, readsBefore);

    f.router.setSelectedMeetingId(a.id);
    EXPECT_FALSE(model->deleteFeedback());
    EXPECT_FALSE(model->showExportWarning());
    EXPECT_EQ(model->editingTitle(), QStringLiteral("A"));
    EXPECT_EQ(f.scripted.projectReads, readsBefore + 1);
}

// goToListen only emits switchToRecordTab; it emits no model change and sets no selection.
TEST_F(Records, GoToListenOnlyAsksForTheListenTab)
{
    Count listen(&f.events, &AppEvents::switchToRecordTab);
    Count changed(model.get(), &RecordsModel::changed);
    model->goToListen();
    EXPECT_EQ(listen.count(), 1);
    EXPECT_EQ(changed.count(), 0);
    EXPECT_FALSE(f.router.selectedMeetingId());
}

// A finished folder export shows its toast whichever meeting is selected.
TEST_F(Records, AFolderExportShowsItsToastWhicheverMeetingItConcerns)
{
    f.insert(QStringLiteral("A"));
    model->appear();
    emit f.events.folderAutoExportDidFinish(FolderAutoExportResult{true, QStringLiteral("Work"), std::nullopt, QStringLiteral("/w/x.md"), false});
    ASSERT_TRUE(model->toast());
    EXPECT_EQ(model->toast()->message, QStringLiteral("Saved to Work"));
}

// Reloading an unchanged transcript emits no transcriptRowsChanged.
TEST_F(Records, AReloadOfTheSameTranscriptKeepsItsRows)
{
    const Meeting m = f.insert(QStringLiteral("A"));
    f.insertTranscript(m.id, {QStringLiteral("Me: one")});
    model->appear();
    Count rows(model.get(), &RecordsModel::transcriptRowsChanged);
    model->loadRecentMeetings();
    EXPECT_EQ(rows.count(), 0);
}

// A transcript whose only line is empty gives no rows and hides the text area. The status line
// still shows, reporting the audio as cleared because the meeting has no audio folder.
TEST_F(Records, AnEmptyTranscriptShowsNoAreaButKeepsTheStatusLine)
{
    const Meeting m = f.insert(QStringLiteral("Silent"));
    f.insertTranscript(m.id, {QString()});
    model->appear();
    ASSERT_TRUE(model->transcript());
    EXPECT_FALSE(model->showsTranscript());
    EXPECT_TRUE(model->transcriptRows().empty());
    EXPECT_TRUE(model->showsStatusLine());
    EXPECT_EQ(model->statusLine().audio, MeetingStatusLine::Audio::cleared);
}

// Missing, zero and negative durations give no text, and under a minute gives "<1m". Minutes round
// down and zero minutes are omitted. For example, 3659 gives "1h", and 7322 gives 2h plus 122 s,
// which is "2h 2m".
TEST(RecordsDuration, Table)
{
    const std::vector<std::pair<std::optional<qint64>, std::optional<QString>>> cases = {
        {std::nullopt, std::nullopt}, {0, std::nullopt}, {-5, std::nullopt}, {59, QStringLiteral("<1m")},
        {60, QStringLiteral("1m")}, {2520, QStringLiteral("42m")}, {3599, QStringLiteral("59m")}, {3600, QStringLiteral("1h")},
        {3659, QStringLiteral("1h")}, {3660, QStringLiteral("1h 1m")}, {3900, QStringLiteral("1h 5m")},
        {7230, QStringLiteral("2h")}, {7322, QStringLiteral("2h 2m")},
    };
    for (const auto& [seconds, text] : cases)
        EXPECT_EQ(RecordsModel::meetingDurationText(seconds), text) << seconds.value_or(-999);
}

// The line shows when there is a transcript or an error. Audio is "preserved" when the audio
// folder exists; without one it is "cleared" with a transcript, otherwise "none". Retry needs
// audio, a transcript or error, and no transcription running.
TEST(RecordsStatusLine, AudioFolderTranscriptErrorAndTranscribing)
{
    using Audio = MeetingStatusLine::Audio;
    struct Case {
        bool audio;
        bool transcript;
        bool error;
        bool transcribing;
        bool shown;
        Audio group;
        bool retry;
    };
    const std::vector<Case> cases = {
        {false, false, false, false, false, Audio::none, false}, // e.g. still transcribing, no text yet
        {true, false, false, false, false, Audio::none, false},
        {false, true, false, false, true, Audio::cleared, false},
        {true, true, false, false, true, Audio::preserved, true},
        {true, true, false, true, true, Audio::preserved, false},
        {true, false, true, false, true, Audio::preserved, true},
        {true, false, true, true, true, Audio::preserved, false},
        {false, false, true, false, true, Audio::none, false}, // only the duration group
        {false, true, true, false, true, Audio::cleared, false},
    };
    // Only in-memory meetings are built here, so a closed database is enough.
    RecordsFixture f(false);
    const QString audioDir = f.audioFolder();
    for (const Case& c : cases) {
        Meeting m = f.meeting(QStringLiteral("M"), 0, c.error ? MeetingStatus::error : MeetingStatus::complete);
        if (c.audio)
            m.audioDirectory = audioDir;
        // Audio presence comes from pathExists on the meeting's folder; f.audioFolder() exists,
        // and an empty path counts as absent.
        const auto line = MeetingStatusLine::make(m, c.transcript, RecordsModel::pathExists(m.audioDirectory), c.transcribing);
        const std::string what = std::string(c.audio ? "audio " : "") + (c.transcript ? "transcript " : "") + (c.error ? "error " : "")
            + (c.transcribing ? "transcribing" : "");
        EXPECT_EQ(line.shown, c.shown) << what;
        EXPECT_EQ(line.audio, c.group) << what;
        EXPECT_EQ(line.retryButton, c.retry) << what;
        // The fixture's meeting yields "10m" whenever the line is shown.
        EXPECT_EQ(line.duration, c.shown ? std::optional<QString>(QStringLiteral("10m")) : std::nullopt) << what;
    }
    EXPECT_FALSE(RecordsModel::pathExists(QString()));
}

// A failed meeting whose audio folder exists shows the line with preserved audio. Retry forwards
// exactly this meeting's id, and no transcript area appears.
TEST_F(Records, RetryAndTheStatusLineFollowTheSelectedMeeting)
{
    Meeting m = f.meeting(QStringLiteral("Failed"), 0, MeetingStatus::error);
    m.audioDirectory = f.audioFolder();
    f.insert(m);
    model->appear();
    ASSERT_TRUE(model->showsStatusLine());
    EXPECT_EQ(model->statusLine().audio, MeetingStatusLine::Audio::preserved);
    model->retryTranscription();
    EXPECT_EQ(f.scripted.retries, std::vector<QUuid>{m.id});
    EXPECT_FALSE(model->showsTranscript());
}

// Every factory toast lasts 8 s. Error toasts never carry a reveal path, even when the result has
// one. A folder failure without a message says "Unknown error", and an export success names only
// the file, not its folder.
TEST(RecordsToast, Factories)
{
    using Style = NotesToast::Style;
    struct Case {
        NotesToast toast;
        QString message;
        Style style;
        std::optional<QString> reveal;
    };
    const std::vector<Case> cases = {
        {NotesToast::folderExport({true, QStringLiteral("Work"), std::nullopt, QStringLiteral("/w/a.md"), false}),
         QStringLiteral("Saved to Work"), Style::success, QStringLiteral("/w/a.md")},
        {NotesToast::folderExport({true, QStringLiteral("Work"), std::nullopt, std::nullopt, false}), QStringLiteral("Saved to Work"),
         Style::success, std::nullopt},
        {NotesToast::folderExport({true, QStringLiteral("Vault"), std::nullopt, QStringLiteral("/v/b.md"), true}),
         QStringLiteral("Previous file wasn't found. Saved a new copy to Vault"), Style::success, QStringLiteral("/v/b.md")},
        {NotesToast::folderExport({false, QStringLiteral("Work"), QStringLiteral("Disk full"), QStringLiteral("/w/a.md"), false}),
         QStringLiteral("Couldn't export to folder. Disk full"), Style::error, std::nullopt},
        {NotesToast::folderExport({false, QStringLiteral("Work"), std::nullopt, std::nullopt, false}),
         QStringLiteral("Couldn't export to folder. Unknown error"), Style::error, std::nullopt},
        {NotesToast::exportResult({QStringLiteral("/home/u/Weekly sync-transcript.md"), std::nullopt}),
         QStringLiteral("Exported to Weekly sync-transcript.md"), Style::success, QStringLiteral("/home/u/Weekly sync-transcript.md")},
        {NotesToast::exportResult({std::nullopt, QStringLiteral("Permission denied")}), QStringLiteral("Export failed: Permission denied"),
         Style::error, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.toast.message, c.message);
        EXPECT_EQ(c.toast.style, c.style) << c.message.toStdString();
        EXPECT_EQ(c.toast.revealURL, c.reveal) << c.message.toStdString();
        EXPECT_EQ(c.toast.dismissAfter, 8.0);
    }
}

// The second toast, shown at t=3000, lives its full 8 s until t=11000. At t=8000 the first toast's
// timer finds a newer generation and leaves it. Two shows give generation 2.
TEST_F(Records, TwoToastsThreeSecondsApart)
{
    const NotesToast first = NotesToast::folderExport({true, QStringLiteral("One"), std::nullopt, std::nullopt, false});
    const NotesToast second = NotesToast::folderExport({true, QStringLiteral("Two"), std::nullopt, std::nullopt, false});
    model->showToast(first);
    f.clock.advance(3000);
    model->showToast(second);
    EXPECT_EQ(model->toast(), second);
    f.clock.advance(5000); // the first toast's timer fires here
    EXPECT_EQ(model->toast(), second);
    f.clock.advance(2999);
    EXPECT_EQ(model->toast(), second);
    f.clock.advance(1);
    EXPECT_FALSE(model->toast());
    EXPECT_EQ(model->toastGeneration(), 2);
}

// Closing at t=2000 and showing again at t=3000 means the stale timer at t=8000 changes nothing.
// The new toast ends at t=11000.
TEST_F(Records, AClosedToastThenANewOneStaysItsOwnTime)
{
    const NotesToast first = NotesToast::exportResult({std::nullopt, QStringLiteral("x")});
    const NotesToast second = NotesToast::exportResult({QStringLiteral("/a/b.srt"), std::nullopt});
    model->showToast(first);
    f.clock.advance(2000);
    model->closeToast();
    EXPECT_FALSE(model->toast());
    f.clock.advance(1000);
    model->showToast(second);
    f.clock.advance(5000); // the closed toast's timer finds a newer generation
    EXPECT_EQ(model->toast(), second);
    f.clock.advance(3000);
    EXPECT_FALSE(model->toast());
}

// Fractions become percentages rounded to the nearest whole: 0.426 gives 43%, 0.004 gives 0%, and
// 0.125 (12.5) rounds up to 13%. Without a fraction the card shows "Downloading…". Every other
// state except checking shows the download button, and only a failed state carries a message.
TEST(RecordsSpeechModelCard, ByDownloadState)
{
    using Progress = SpeechModelCard::Progress;
    struct Case {
        ModelDownloadState state;
        Progress progress;
        QString text;
    };
    const std::vector<Case> cases = {
        {ModelDownloadState::downloading(0.426), Progress::downloadingFraction, QStringLiteral("43%")},
        {ModelDownloadState::downloading(0.004), Progress::downloadingFraction, QStringLiteral("0%")},
        {ModelDownloadState::downloading(1.0), Progress::downloadingFraction, QStringLiteral("100%")},
        {ModelDownloadState::downloading(0.125), Progress::downloadingFraction, QStringLiteral("13%")},
        {ModelDownloadState::downloading(std::nullopt), Progress::downloading, QStringLiteral("Downloading\u2026")},
        {ModelDownloadState::checking(), Progress::checking, QStringLiteral("Checking\u2026")},
        {ModelDownloadState::idle(), Progress::downloadButton, QString()},
        {ModelDownloadState::completed(), Progress::downloadButton, QString()},
        {ModelDownloadState::unsupported(QStringLiteral("No")), Progress::downloadButton, QString()},
        {ModelDownloadState::failed(QStringLiteral("Network lost")), Progress::downloadButton, QString()},
    };
    for (const Case& c : cases) {
        const auto card = SpeechModelCard::make(c.state, true);
        EXPECT_EQ(card.progress, c.progress) << c.state.toString().toStdString();
        EXPECT_EQ(card.progressText, c.text) << c.state.toString().toStdString();
        EXPECT_EQ(card.failureMessage.has_value(), c.state.kind() == ModelDownloadState::Kind::failed);
    }
    EXPECT_EQ(SpeechModelCard::make(ModelDownloadState::failed(QStringLiteral("Network lost")), true).failureMessage,
              QStringLiteral("Network lost"));
    // The second argument gates Transcribe Now, which needs the meeting's audio.
    EXPECT_TRUE(SpeechModelCard::make(ModelDownloadState::idle(), true).transcribeNow);
    EXPECT_FALSE(SpeechModelCard::make(ModelDownloadState::idle(), false).transcribeNow) << "no Transcribe Now without audio";
}

// A meeting waiting for the model shows the card, but any running transcription hides it.
TEST_F(Records, TheSpeechModelCardIsHiddenWhileAnyTranscriptionRuns)
{
    f.insert(QStringLiteral("Waiting"), 0, MeetingStatus::needsModel);
    model->appear();
    EXPECT_TRUE(model->showsSpeechModelCard());
    f.recording.setIsTranscribing(true);
    EXPECT_FALSE(model->showsSpeechModelCard());
}

// Destroying the model cancels its toast timer, the reload timers started by the end of
// transcription and the pending title edit. After 20 s no timer is left and the typed title is
// never written.
TEST(RecordsLifetime, StepsDueAfterTheModelIsGoneDoNothing)
{
    RecordsFixture f;
    f.insert(QStringLiteral("A"));
    auto model = std::make_unique<RecordsModel>(f.recordsCollaborators());
    model->appear();
    model->showToast(NotesToast::exportResult({std::nullopt, QStringLiteral("x")}));
    f.recording.setIsTranscribing(true);
    f.recording.setIsTranscribing(false);
    model->setEditingTitle(QStringLiteral("Typed"));
    model.reset();
    f.clock.advance(20000);
    EXPECT_EQ(f.clock.pendingTimers(), 0);
    EXPECT_TRUE(f.scripted.titleWrites.empty());
}
