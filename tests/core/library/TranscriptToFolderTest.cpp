/*
 * Drives one meeting from recording to exported Markdown and checks the result in two phases. A
 * fake title model blocks on a latch, and fake speech answers the chunk files with one sentence. A
 * project is bound to a temporary directory, thirty one-second steps of tone are captured, and the
 * meeting is stopped. While the model is held, the meeting is complete under its starting title,
 * with exactly one exported file and one successful export event. Once the latch opens, the
 * settled title is stored, and the single file in the directory is renamed, with a heading to
 * match.
 */
#include "MeetingTestSupport.h"

#include "core/common/AppEvents.h"
#include "core/common/StoredValues.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using namespace kelvara;
using namespace kelvara::test;

namespace {

// Mixing the fixture into a gtest Test lets TEST_F reach the fixture's members (events, projects,
// service, capture, speech, mic, model and the helpers) unqualified.
class TranscriptToFolder : public ::testing::Test, public MeetingFixture {};

} // namespace

// From a recording to a Markdown file in the folder's bound directory, renamed when the meeting
// service settles the title: the transcription reaches the library through the meeting service.
TEST_F(TranscriptToFolder, AcceptedTranscriptLandsInTheBoundDirectoryAndFollowsTheTitle)
{
    // Collects every export-finished payload. The connection is owned by scope, so it is cut when
    // the test body ends.
    std::vector<FolderAutoExportResult> results;
    QObject scope;
    QObject::connect(&events, &AppEvents::folderAutoExportDidFinish, &scope,
                     [&](const FolderAutoExportResult& r) { results.push_back(r); });
    // The model answers only once the first export has been looked at.
    Latch titleGate;
    std::optional<QString> askedWith;
    // The responder records the transcript it was sent and then parks on the latch, so the title
    // request stays pending while the first export is inspected.
    auto fake = std::make_shared<FakeTitleModel>([&titleGate, &askedWith](const LanguageModelTitleRequest& request) {
        askedWith = request.transcriptText;
        titleGate.wait();
        return QStringLiteral("Launch deadline");
    });
    // The factory hands back the same fake every time, so calls counts requests across the whole
    // meeting.
    model = [fake] { return fake; };
    // The same recognized segment is registered under each of three chunk file names, so the
    // sentence comes back whichever of them gets transcribed.
    for (const char* suffix : {".wav", "_mixed.wav", "_sys.wav"}) {
        speech.hear(QStringLiteral("chunk_000") + QLatin1String(suffix),
                    {RecognizedSegment{QStringLiteral("the deadline for the launch is friday"), 1000, 4000}});
    }

    const QString bound = makeTempDir(QStringLiteral("vault"));
    const auto folder = projects->createProject(QStringLiteral("Vault"), bound);
    ASSERT_TRUE(folder.has_value());
    const auto m = start(std::nullopt, folder->id);
    ASSERT_TRUE(m.has_value());
    for (int s = 0; s < 30; ++s) {
        mic.playTone(440, 0.3, 1.0);
        // Draining each step passes finished chunk files on before the clock moves.
        capture->drainFileQueue();
        advanceSeconds(1);
    }
    // Each step below queues work that the next one consumes, so the first export exists before
    // the gate is examined.
    service->stopActiveMeeting();
    processEvents();
    transcription->waitUntilIdle();
    projects->drainExportQueue();
    processEvents();

    // The title settlement was asked for, once, and waits for the model.
    ASSERT_TRUE(titleGate.waitForWaiters(1));
    EXPECT_EQ(fake->calls.load(), 1);
    const auto meeting = fetchMeeting(db(), m->id);
    ASSERT_TRUE(meeting.has_value());
    EXPECT_EQ(meeting->status, MeetingStatus::complete) << meeting->errorMessage.value_or(QString()).toStdString();
    EXPECT_EQ(meeting->title, m->title);
    const QString firstName = ProjectService::filename(*meeting);
    EXPECT_EQ(QDir(bound).entryList(QDir::Files), QStringList{firstName});
    ASSERT_EQ(results.size(), 1u);
    EXPECT_TRUE(results[0].success);
    EXPECT_EQ(meeting->exportedFilePath, bound + u'/' + firstName);

    // The title settles: the meeting service stores it and the exported file follows.
    titleGate.release();
    ASSERT_TRUE(askedWith.has_value());
    EXPECT_TRUE(askedWith->contains(QStringLiteral("the deadline for the launch is friday"))) << askedWith->toStdString();
    service->waitForBackgroundTasks();
    projects->drainExportQueue();
    const auto settledMeeting = fetchMeeting(db(), m->id);
    EXPECT_EQ(settledMeeting->title, QStringLiteral("Launch deadline"));
    const QString settled = ProjectService::filename(*settledMeeting);
    EXPECT_TRUE(settled.endsWith(QStringLiteral("-Launch deadline.md")));
    // Only the renamed file remains, so the export moved the file rather than adding a second one.
    EXPECT_EQ(QDir(bound).entryList(QDir::Files), QStringList{settled});
    QFile file(bound + u'/' + settled);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    // The file starts with a comment carrying the meeting id, then the settled title as a heading.
    // Transcript lines are attributed to "Me".
    EXPECT_TRUE(text.startsWith(QStringLiteral("<!-- kelvara:") + uuidText(m->id) + QStringLiteral(" -->\n# Launch deadline\n")))
        << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Me: the deadline for the launch is friday"))) << text.toStdString();
}
