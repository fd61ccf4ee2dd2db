/*
 * Golden-file checks for ExportService's text exports: note exports in both formats, folder
 * transcript exports, transcript downloads, SRT subtitles and JSON records. Helpers build a fixed
 * meeting, project, transcript, note and segment list, and every export uses one locale and time
 * zone, so the output is byte-for-byte stable. expectGolden compares each result with a committed
 * fixture file. The last test feeds awkward titles and folder names through the front-matter
 * exports and parses the result with yaml-cpp to check that each value reads back unchanged.
 */
#include "core/common/StoredValues.h"
#include "core/library/ExportService.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include <cmath>

using namespace kelvara;

namespace {

// A fixed locale and time zone keep dates and times the same on every machine that runs the tests.
const ExportLocale kUS{QLocale(QLocale::English, QLocale::UnitedStates), QTimeZone("America/New_York")};
const QUuid kMeetingId = QUuid::fromString(QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC964FF"));

QDateTime utc(int y, int mo, int d, int h, int mi, int s = 0) { return QDateTime(QDate(y, mo, d), QTime(h, mi, s), QTimeZone::utc()); }

// The optional duration lets the golden files cover the case with no duration; start and end are
// fixed at 14:30 and 15:32:07 UTC.
Meeting meeting(std::optional<qint64> duration, QString title = QStringLiteral("Weekly sync"))
{
    Meeting m;
    m.id = kMeetingId;
    m.title = std::move(title);
    m.startedAt = utc(2026, 3, 5, 14, 30);
    m.endedAt = utc(2026, 3, 5, 15, 32, 7);
    m.durationSeconds = duration;
    return m;
}

Project project(QString name = QStringLiteral("Work"))
{
    Project p;
    p.id = QUuid::fromString(QStringLiteral("AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE"));
    p.name = std::move(name);
    p.folderPath = QStringLiteral("/home/ada/Notes/Work");
    return p;
}

Transcript transcript(QString text = QStringLiteral("Me: Hello there.\nThem: Hi! Let's start with the roadmap."))
{
    Transcript t;
    t.id = QUuid::fromString(QStringLiteral("01234567-89AB-CDEF-0123-456789ABCDEF"));
    t.meeting_id = kMeetingId;
    t.full_text = std::move(text);
    t.whisper_model = QStringLiteral("apple_speech_analyzer");
    t.language = QStringLiteral("en");
    t.processing_time_seconds = 12.0;
    t.created_at = utc(2026, 3, 5, 15, 33, 1);
    return t;
}

MeetingNote note()
{
    MeetingNote n;
    n.id = QUuid::fromString(QStringLiteral("FEDCBA98-7654-3210-FEDC-BA9876543210"));
    n.meetingId = kMeetingId;
    n.content = QStringLiteral("- Ship the beta on Friday\n- Ada follows up with design");
    n.provider = QStringLiteral("lm_studio");
    n.model = QStringLiteral("qwen2.5-7b");
    n.createdAt = utc(2026, 3, 5, 15, 40);
    return n;
}

Segment segment(qint64 start, qint64 end, QString text, std::optional<QString> speaker)
{
    Segment s;
    s.start_ms = start;
    s.end_ms = end;
    s.text = std::move(text);
    s.speaker = std::move(speaker);
    return s;
}

// Edge cases in one list: padded text, an embedded newline, no speaker, an empty speaker with its
// end before its start, and a time past a hundred hours. The segments are not in start order. For
// example, 3723004 ms is 1 h 2 min 3.004 s, and 360000000 ms is exactly 100 h.
std::vector<Segment> fiveSegments()
{
    return {
        segment(0, 2500, QStringLiteral("  Hello there.  "), QStringLiteral("Me")),
        segment(2500, 4000, QStringLiteral("Hi!\nLet's start."), QStringLiteral("Them")),
        segment(3723004, 3725004, QStringLiteral("No speaker here."), std::nullopt),
        segment(4000, 3000, QStringLiteral("\tEmpty speaker\n"), QString()),
        segment(360000000 + 61001, 360000000 + 62999, QStringLiteral("Past a hundred hours"), QStringLiteral("Them")),
    };
}

// Holds double quotes, a colon, backslashes, a literal backslash-n and a real newline, which all
// need escaping in front matter.
const QString kTrickyTitle = QStringLiteral("Q3 \"Plan\": C:\\roadmap\\n\nsecond line");

// Compares text with the committed golden file byte for byte. KELVARA_UPDATE_GOLDENS=1 rewrites
// the golden instead (then review the diff by hand).
void expectGolden(const QString& name, const QByteArray& actual)
{
    const QString path = test::fixture(QStringLiteral("export/") + name);
    // In update mode the golden file is written and nothing is compared.
    if (qEnvironmentVariableIsSet("KELVARA_UPDATE_GOLDENS")) {
        QFile out(path);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(actual);
        return;
    }
    QFile golden(path);
    ASSERT_TRUE(golden.open(QIODevice::ReadOnly)) << qPrintable(path);
    const QByteArray expected = golden.readAll();
    // On a mismatch, the actual output is saved to the output directory so it can be compared with
    // the golden file by hand.
    if (expected != actual) {
        QFile dump(test::outputDir() + u'/' + name);
        if (dump.open(QIODevice::WriteOnly))
            dump.write(actual);
    }
    // Compared as std::string so that a failure prints readable text rather than bytes.
    EXPECT_EQ(QString::fromUtf8(actual).toStdString(), QString::fromUtf8(expected).toStdString()) << qPrintable(name);
    // Exports must use bare newlines only.
    EXPECT_FALSE(actual.contains('\r'));
}

void expectGolden(const QString& name, const QString& actual) { expectGolden(name, actual.toUtf8()); }

} // namespace

TEST(ExportServiceGolden, NoteExports)
{
    // Covers the note export with a folder and a transcript, and without a duration, a folder or
    // transcript text.
    expectGolden(QStringLiteral("note.md"), ExportService::exportToMarkdown(note(), meeting(120), project(), transcript(), kUS));
    expectGolden(QStringLiteral("note-no-duration-no-folder-empty-transcript.md"),
                 ExportService::exportToMarkdown(note(), meeting(std::nullopt), std::nullopt, transcript(QString()), kUS));
    expectGolden(QStringLiteral("note-obsidian.md"),
                 ExportService::exportToObsidian(note(), meeting(3600), project(), transcript(), kUS));
    expectGolden(QStringLiteral("note-obsidian-no-duration-no-folder-no-transcript.md"),
                 ExportService::exportToObsidian(note(), meeting(std::nullopt), std::nullopt, std::nullopt, kUS));
    // The format setting chooses between the two.
    EXPECT_EQ(ExportService::folderExportContent(note(), meeting(120), project(), transcript(), ExportFormat::markdown, kUS),
              ExportService::exportToMarkdown(note(), meeting(120), project(), transcript(), kUS));
    EXPECT_EQ(ExportService::folderExportContent(note(), meeting(120), project(), transcript(), ExportFormat::obsidian, kUS),
              ExportService::exportToObsidian(note(), meeting(120), project(), transcript(), kUS));
}

TEST(ExportServiceGolden, FolderTranscriptExports)
{
    expectGolden(QStringLiteral("folder-transcript.md"),
                 ExportService::exportTranscriptForFolder(transcript(), meeting(60), project(), kUS));
    expectGolden(QStringLiteral("folder-transcript-empty-no-folder.md"),
                 ExportService::exportTranscriptForFolder(transcript(QString()), meeting(0), std::nullopt, kUS));
    expectGolden(QStringLiteral("folder-transcript-obsidian.md"),
                 ExportService::exportTranscriptForFolderObsidian(transcript(), meeting(1), project(), kUS));
    expectGolden(QStringLiteral("folder-transcript-obsidian-tricky.md"),
                 ExportService::exportTranscriptForFolderObsidian(transcript(), meeting(119, kTrickyTitle),
                                                                  project(QStringLiteral("Clients: \"A\\B\"")), kUS));
    EXPECT_EQ(ExportService::folderTranscriptExportContent(transcript(), meeting(60), project(), ExportFormat::obsidian, kUS),
              ExportService::exportTranscriptForFolderObsidian(transcript(), meeting(60), project(), kUS));
    EXPECT_EQ(ExportService::folderTranscriptExportContent(transcript(), meeting(60), project(), ExportFormat::markdown, kUS),
              ExportService::exportTranscriptForFolder(transcript(), meeting(60), project(), kUS));
}

TEST(ExportServiceGolden, TranscriptDownloads)
{
    expectGolden(QStringLiteral("transcript-download.md"), ExportService::exportTranscriptToMarkdown(transcript(), meeting(59), kUS));
    expectGolden(QStringLiteral("transcript-download-empty-no-duration.md"),
                 ExportService::exportTranscriptToMarkdown(transcript(QString()), meeting(std::nullopt), kUS));
    expectGolden(QStringLiteral("transcript-download-obsidian-tricky.md"),
                 ExportService::exportTranscriptToObsidian(transcript(), meeting(3600, kTrickyTitle), kUS));
}

TEST(ExportServiceGolden, Subtitles)
{
    // With no segments, the SRT is built from the whole transcript text.
    expectGolden(QStringLiteral("none.srt"), ExportService::exportAsSRT(transcript(QStringLiteral("  Whole text, untrimmed.\n")), {}));
    expectGolden(QStringLiteral("one.srt"),
                 ExportService::exportAsSRT(transcript(), {segment(3723004, 3725004, QStringLiteral("Only one."), QStringLiteral("Me"))}));
    expectGolden(QStringLiteral("five.srt"), ExportService::exportAsSRT(transcript(), fiveSegments()));
}

TEST(ExportServiceGolden, JsonRecords)
{
    // A fixed export time keeps the JSON timestamp stable.
    const QDateTime exportedAt = utc(2026, 3, 6, 8, 0, 59);
    auto full = ExportService::exportAsJSON(meeting(3725), transcript(), fiveSegments(), note(), exportedAt);
    ASSERT_TRUE(full.has_value());
    expectGolden(QStringLiteral("full.json"), *full);

    Meeting bare = meeting(std::nullopt, QStringLiteral("Design/Review — 日本 \"α\""));
    // With no end time, no duration and no transcript, the record must still be written.
    bare.endedAt.reset();
    auto noTranscript = ExportService::exportAsJSON(bare, std::nullopt, fiveSegments(), std::nullopt, exportedAt);
    ASSERT_TRUE(noTranscript.has_value());
    expectGolden(QStringLiteral("no-transcript.json"), *noTranscript);

    Transcript plain = transcript(QString());
    // An empty text and no processing time, with an empty segment list.
    plain.processing_time_seconds.reset();
    auto emptySegments = ExportService::exportAsJSON(meeting(0), plain, {}, std::nullopt, exportedAt);
    ASSERT_TRUE(emptySegments.has_value());
    expectGolden(QStringLiteral("empty-segments.json"), *emptySegments);

    Transcript broken = transcript();
    // JSON has no representation for NaN, so the export gives no record instead of invalid output.
    broken.processing_time_seconds = std::nan("");
    EXPECT_FALSE(ExportService::exportAsJSON(meeting(1), broken, {}, std::nullopt, exportedAt).has_value());
}

// Every front matter written parses as YAML and gives back the title, identifier and folder,
// whatever the title and folder name hold.
TEST(ExportServiceFrontMatter, ParsesAsYamlAndReadsBack)
{
    // Each title uses a feature YAML would misread if left unquoted: a key with a comment, a list
    // marker, flow and anchor characters, document markers, the word true, CR/LF and control
    // characters, non-ASCII text, and an empty string.
    const QStringList titles = {
        QStringLiteral("Weekly sync"),
        kTrickyTitle,
        QStringLiteral("key: value # comment"),
        QStringLiteral("- list item"),
        QStringLiteral("[flow] {map} & *alias !tag %directive @at `tick`"),
        QStringLiteral("'single' \"double\" \\ trailing\\"),
        QStringLiteral("crlf\r\nand\ttab\x01"),
        QStringLiteral("---\n..."),
        QStringLiteral("true"),
        QStringLiteral("日本語の会議 🎉"),
        QString(),
    };
    // "#hash" would start a YAML comment and "null" would read as a null, unless they are quoted.
    const QStringList folders = {QStringLiteral("Work"), QStringLiteral("Clients: \"A\\B\""), QStringLiteral("#hash"),
                                 QStringLiteral("multi\nline"), QStringLiteral("null")};
    // Takes the text between the opening "---" line and the next line that is exactly "---",
    // starting the search after the opening four characters.
    auto frontMatter = [](const QString& text) {
        EXPECT_TRUE(text.startsWith(QStringLiteral("---\n")));
        const qsizetype end = text.indexOf(QStringLiteral("\n---\n"), 4);
        EXPECT_GT(end, 0);
        return text.mid(4, end - 4);
    };
    for (const QString& title : titles) {
        for (const QString& folder : folders) {
            const Meeting m = meeting(120, title);
            const QString docs[] = {
                ExportService::exportToObsidian(note(), m, project(folder), transcript(), kUS),
                ExportService::exportTranscriptForFolderObsidian(transcript(), m, project(folder), kUS),
            };
            for (const QString& doc : docs) {
                // Both folder exports must give back the exact title, the meeting identifier, the
                // folder name, the local date and a single tag.
                const std::string yaml = frontMatter(doc).toStdString();
                YAML::Node node;
                ASSERT_NO_THROW(node = YAML::Load(yaml)) << yaml;
                EXPECT_EQ(QString::fromStdString(node["title"].as<std::string>()), title) << yaml;
                EXPECT_EQ(QString::fromStdString(node["kelvara_id"].as<std::string>()), uuidText(kMeetingId));
                EXPECT_EQ(QString::fromStdString(node["project"].as<std::string>()), folder) << yaml;
                EXPECT_EQ(QString::fromStdString(node["date"].as<std::string>()), QStringLiteral("2026-03-05"));
                EXPECT_EQ(node["tags"].size(), 1u);
            }
        }
        const QString download = ExportService::exportTranscriptToObsidian(transcript(), meeting(120, title), kUS);
        const std::string yaml = frontMatter(download).toStdString();
        YAML::Node node;
        ASSERT_NO_THROW(node = YAML::Load(yaml)) << yaml;
        // The download adds a suffix to the title and writes no meeting identifier key.
        EXPECT_EQ(QString::fromStdString(node["title"].as<std::string>()), title + QStringLiteral(" — Transcript"));
        EXPECT_FALSE(node["kelvara_id"].IsDefined());
    }
    // Without a folder there is no project key.
    const QString unfiled = ExportService::exportToObsidian(note(), meeting(120), std::nullopt, std::nullopt, kUS);
    // Checked once, outside the loops, with the default title.
    EXPECT_FALSE(YAML::Load(frontMatter(unfiled).toStdString())["project"].IsDefined());
}
