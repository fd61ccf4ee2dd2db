/*
 * Tests how ExportService's panel-based exports propose file names and types to an installed save
 * panel, write content only once the user confirms, and report each outcome through a completion.
 * SetUp installs the fixture's FakeSavePanel, so every export call in a test leaves a request on
 * that fake. The test then answers the pending requests with confirm or cancel, and the answers
 * are taken in the order the requests were made. Completions made by record() append each
 * SaveResult to results_, where the checks read them.
 */
#include "core/common/Clock.h"
#include "core/library/ExportService.h"
#include "core/library/SavePanel.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

#include <cmath>

using namespace kelvara;

namespace {

// Gives an empty array when the file cannot be opened, so a file that was never written fails the
// content comparison instead of stopping the test.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class ExportSavePanels : public ::testing::Test {
protected:
    void SetUp() override
    {
        SavePanel::install(&panel_);
        meeting_.id = QUuid::createUuid();
        // The slash, colon and question mark test how the proposed name is cleaned: this title
        // becomes "a-b- c-" in ProposedNamesAndTypes.
        meeting_.title = QStringLiteral("a/b: c?");
        meeting_.startedAt = QDateTime(QDate(2026, 3, 5), QTime(14, 30), QTimeZone::utc());
        meeting_.durationSeconds = 90;
        transcript_.id = QUuid::createUuid();
        transcript_.meeting_id = meeting_.id;
        transcript_.full_text = QStringLiteral("Me: hello");
        transcript_.whisper_model = QStringLiteral("apple_speech_analyzer");
        transcript_.language = QStringLiteral("en");
        transcript_.processing_time_seconds = 3.5;
        transcript_.created_at = meeting_.startedAt.addSecs(600);
        // A fresh temporary directory, so the file counts and emptiness checks see only what this
        // test wrote.
        dir_ = test::makeTempDir(QStringLiteral("chosen"));
    }
    // Clears the installed panel so that no pointer to this fixture's panel_ outlives the fixture.
    void TearDown() override { SavePanel::install(nullptr); }

    ExportService::SaveCompletion record()
    {
        // Captures this, so a completion must not run after the fixture is gone.
        return [this](const ExportService::SaveResult& result) { results_.push_back(result); };
    }

    FakeSavePanel panel_;
    Meeting meeting_;
    Transcript transcript_;
    QString dir_;
    std::vector<ExportService::SaveResult> results_;
};

} // namespace

TEST_F(ExportSavePanels, ProposedNamesAndTypes)
{
    ExportService::downloadTranscript(meeting_, transcript_, ExportFormat::markdown, record());
    ExportService::downloadTranscript(meeting_, transcript_, ExportFormat::obsidian, record());
    ExportService::exportSRTWithPanel(meeting_, transcript_, {}, record());
    ExportService::exportJSONWithPanel(meeting_, transcript_, {}, std::nullopt, record());
    // An all-blank title yields a proposed name that is only the extension (".json", request 4),
    // and this export has no transcript.
    meeting_.title = QStringLiteral("   ");
    ExportService::exportJSONWithPanel(meeting_, std::nullopt, {}, std::nullopt, record());
    ASSERT_EQ(panel_.requests().size(), 5u);
    // Markdown and Obsidian downloads both propose the cleaned title plus "-transcript.md".
    EXPECT_EQ(panel_.requests()[0].defaultName, QStringLiteral("a-b- c--transcript.md"));
    EXPECT_EQ(panel_.requests()[0].extension, QStringLiteral("md"));
    EXPECT_EQ(panel_.requests()[1].defaultName, QStringLiteral("a-b- c--transcript.md"));
    EXPECT_EQ(panel_.requests()[2].defaultName, QStringLiteral("a-b- c-.srt"));
    EXPECT_EQ(panel_.requests()[2].extension, QStringLiteral("srt"));
    EXPECT_EQ(panel_.requests()[3].defaultName, QStringLiteral("a-b- c-.json"));
    EXPECT_EQ(panel_.requests()[3].extension, QStringLiteral("json"));
    EXPECT_EQ(panel_.requests()[4].defaultName, QStringLiteral(".json"));
    for (const auto& request : panel_.requests())
        EXPECT_TRUE(request.canCreateDirectories);
}

TEST_F(ExportSavePanels, ConfirmWritesTheTextAndCancelWritesNothing)
{
    ExportService::downloadTranscript(meeting_, transcript_, ExportFormat::obsidian, record());
    ExportService::exportSRTWithPanel(meeting_, transcript_, {}, record());
    ExportService::exportSRTWithPanel(meeting_, transcript_, {}); // no completion: still written
    const QString md = dir_ + QStringLiteral("/t.md");
    const QString srt = dir_ + QStringLiteral("/t.srt");
    // The answers go to the pending requests in order: this confirm answers the Obsidian download,
    // the cancel answers the first SRT export, and the second confirm answers the SRT export that
    // has no completion.
    panel_.confirm(md);
    panel_.cancel();
    panel_.confirm(srt);
    EXPECT_EQ(readFile(md), ExportService::exportTranscriptToObsidian(transcript_, meeting_).toUtf8());
    EXPECT_EQ(readFile(srt), ExportService::exportAsSRT(transcript_, {}).toUtf8());
    // Only the confirmed download records a result here, because the panel's cancel adds none and
    // the last export has no completion to call.
    ASSERT_EQ(results_.size(), 1u);
    EXPECT_EQ(results_[0].filePath, md);
    // Exactly two files exist, which shows the cancelled export wrote nothing.
    EXPECT_EQ(QDir(dir_).entryList(QDir::Files).size(), 2);
}

TEST_F(ExportSavePanels, JsonIsMadeWhenTheUserConfirms)
{
    ManualClock clock;
    ExportService::exportJSONWithPanel(meeting_, transcript_, {}, std::nullopt, record(), clock);
    // The clock moves between the request and the confirm, and the file matches JSON made with the
    // advanced clock.now(), so the JSON is built when the user confirms, not when the panel opens.
    clock.advance(90 * 1000);
    const QString path = dir_ + QStringLiteral("/r.json");
    panel_.confirm(path);
    ASSERT_EQ(results_.size(), 1u);
    EXPECT_TRUE(results_[0].ok());
    EXPECT_EQ(readFile(path), *ExportService::exportAsJSON(meeting_, transcript_, {}, std::nullopt, clock.now()));
    EXPECT_TRUE(readFile(path).contains("\"exportedAt\" : \"2026-03-05T14:31:30Z\""));
}

TEST_F(ExportSavePanels, FailuresAreReportedNotThrown)
{
    // A NaN processing time makes JSON generation fail, and that failure is reported as the
    // generic message checked below.
    transcript_.processing_time_seconds = std::nan("");
    ExportService::exportJSONWithPanel(meeting_, transcript_, {}, std::nullopt, record());
    panel_.confirm(dir_ + QStringLiteral("/bad.json"));
    ExportService::exportSRTWithPanel(meeting_, transcript_, {}, record());
    // The parent folder does not exist, so this write fails and the result carries a non-empty
    // error text.
    panel_.confirm(dir_ + QStringLiteral("/missing/sub.srt"));
    ASSERT_EQ(results_.size(), 2u);
    EXPECT_FALSE(results_[0].ok());
    EXPECT_EQ(results_[0].errorDescription, QStringLiteral("Failed to generate export content."));
    EXPECT_FALSE(results_[1].ok());
    EXPECT_FALSE(results_[1].errorDescription.value_or(QString()).isEmpty());
    // Neither failure leaves any file or directory behind.
    EXPECT_TRUE(QDir(dir_).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
}

// Without a save panel (no display), a caller waiting for the answer still gets one.
TEST_F(ExportSavePanels, WithNoPanelTheSaveCompletesAsCancelled)
{
    SavePanel::install(nullptr);
    ExportService::exportSRTWithPanel(meeting_, transcript_, {}, record());
    ExportService::exportJSONWithPanel(meeting_, transcript_, {}, std::nullopt, record());
    ExportService::exportSRTWithPanel(meeting_, transcript_, {}); // no completion: nothing to call
    // Events are processed before the check so that completions delivered through the event loop
    // are counted too.
    test::processEvents();
    ASSERT_EQ(results_.size(), 2u);
    for (const auto& result : results_) {
        // A missing panel counts as a cancel, and a cancelled result is never ok.
        EXPECT_TRUE(result.cancelled());
        EXPECT_FALSE(result.ok());
    }
    EXPECT_TRUE(QDir(dir_).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
}
