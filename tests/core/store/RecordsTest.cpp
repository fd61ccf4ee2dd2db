/*
 * Exercises the stored record types against a migrated database. It covers round trips with and
 * without optional fields, the exact storage encodings, and update, save and delete by id. It also
 * covers the ordering of recent meetings, fallbacks for unknown enumeration text, the settings row
 * rules, and the errors raised for rows that cannot be decoded. The fixture opens a fresh database
 * for each test and builds minimal meetings. Helpers from the test support headers bind values and
 * read single results as text.
 */
#include "StoreTestSupport.h"

#include "core/common/StoredValues.h"
#include "core/store/AIProvider.h"
#include "core/store/AppSetting.h"
#include "core/store/DatabaseManager.h"
#include "core/store/Meeting.h"
#include "core/store/MeetingNote.h"
#include "core/store/NoteTemplate.h"
#include "core/store/Project.h"
#include "core/store/Segment.h"
#include "core/store/Transcript.h"
#include "support/TestSupport.h"

#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>

using namespace kelvara;
using namespace kelvara::test;

namespace {

// Builds a UTC time in one fixed month so tests vary only day, hour, minute and milliseconds. The
// milliseconds let tests check that sub-second precision survives storage.
QDateTime at(int day, int hour, int minute, int ms = 0)
{
    return QDateTime(QDate(2026, 3, day), QTime(hour, minute, 0, ms), QTimeZone::utc());
}

class RecordTypes : public ::testing::Test {
protected:
    void SetUp() override
    {
        db = openDatabase(freshDatabasePath());
        applyMigrations(*db, allMigrations());
    }

    // A meeting with only the required fields set, and with creation and update times equal to its
    // start.
    Meeting meeting(const QString& title, const QDateTime& started)
    {
        return Meeting{.id = QUuid::createUuid(), .title = title, .startedAt = started,
            .audioDirectory = QStringLiteral("/audio/x"), .createdAt = started, .updatedAt = started};
    }

    std::unique_ptr<SQLite::Database> db;
};

} // namespace

TEST_F(RecordTypes, EveryRecordTypeRoundTripsWithAndWithoutItsOptionals)
{
    const Project fullProject{QUuid::createUuid(), QStringLiteral("Clients"), QStringLiteral("#FF0000"),
        QStringLiteral("/home/u/Notes"), at(1, 8, 0, 5)};
    // The bare project leaves colour and folder unset, to check how each optional reads back.
    const Project bareProject{QUuid::createUuid(), QStringLiteral("Bare"), std::nullopt, std::nullopt, at(1, 8, 1)};
    fullProject.insert(*db);
    bareProject.insert(*db);
    EXPECT_EQ(Project::fetchOne(*db, fullProject.id), fullProject);
    auto bareBack = Project::fetchOne(*db, bareProject.id);
    ASSERT_TRUE(bareBack);
    // An absent colour is stored as the default colour.
    EXPECT_EQ(bareBack->color, QStringLiteral("#5B5BFF"));
    // Unlike the colour, an absent folder reads back as unset.
    EXPECT_EQ(bareBack->folderPath, std::nullopt);

    // Every optional is set and the title holds non-ASCII text, so all fields and the text must
    // survive storage unchanged.
    const Meeting full{QUuid::createUuid(), QStringLiteral("Weekly sync — Ünïcode"), at(2, 9, 0, 123), at(2, 9, 30, 456),
        1800, QStringLiteral("/audio/a"), MeetingStatus::needsModel, SummaryStatus::generating,
        QStringLiteral("why"), fullProject.id, true, QStringLiteral("[{\"keyword\":\"budget\"}]"), 1500,
        QStringLiteral("/out/a.md"), at(2, 9, 0), at(2, 9, 31)};
    const Meeting bare = meeting(QStringLiteral("Bare"), at(3, 9, 0));
    full.insert(*db);
    bare.insert(*db);
    EXPECT_EQ(Meeting::fetchOne(*db, full.id), full);
    EXPECT_EQ(Meeting::fetchOne(*db, bare.id), bare);

    const Transcript transcript{QUuid::createUuid(), full.id, QStringLiteral("Me: hello\nThem: hi"),
        QStringLiteral("apple_speech_analyzer"), QStringLiteral("en"), 12.5, at(2, 9, 32)};
    // The copy differs only in id and an unset processing time, which isolates that one optional.
    Transcript bareTranscript = transcript;
    bareTranscript.id = QUuid::createUuid();
    bareTranscript.processing_time_seconds = std::nullopt;
    transcript.insert(*db);
    bareTranscript.insert(*db);
    EXPECT_EQ(Transcript::fetchOne(*db, transcript.id), transcript);
    EXPECT_EQ(Transcript::fetchOne(*db, bareTranscript.id), bareTranscript);

    const std::vector<Segment> segments{
        {QUuid::createUuid(), transcript.id, QStringLiteral("hello"), 0, 900, QStringLiteral("Me")},
        {QUuid::createUuid(), transcript.id, QStringLiteral("hi"), 1000, 1500, std::nullopt}};
    // The segments read back for the transcript must equal the inserted vector, including the
    // unset speaker of the second one.
    kelvara::Records::insertAll(*db, segments);
    EXPECT_EQ(Segment::forTranscript(*db, transcript.id), segments);

    const MeetingNote note{QUuid::createUuid(), full.id, builtinNoteTemplateId(), QStringLiteral("notes"),
        QStringLiteral("local"), QStringLiteral("m"), 42, at(2, 10, 0), true};
    const MeetingNote bareNote{QUuid::createUuid(), full.id, std::nullopt, QStringLiteral("n"), QStringLiteral("p"),
        QStringLiteral("m"), std::nullopt, at(2, 11, 0), false};
    note.insert(*db);
    bareNote.insert(*db);
    EXPECT_EQ(MeetingNote::fetchOne(*db, note.id), note);
    // The note with the later time is returned as latest, even though its template and count are
    // unset.
    EXPECT_EQ(MeetingNote::latestForMeeting(*db, full.id), bareNote);

    const AIProvider provider{QUuid::createUuid(), QStringLiteral("LM Studio"), ProviderType::custom,
        QStringLiteral("local-model"), QStringLiteral("http://localhost:1234/v1"), false, at(4, 1, 0), false};
    const AIProvider bareProvider{QUuid::createUuid(), QStringLiteral("X"), ProviderType::local, QStringLiteral("m"),
        std::nullopt, true, std::nullopt, std::nullopt};
    provider.insert(*db);
    bareProvider.insert(*db);
    EXPECT_EQ(AIProvider::fetchOne(*db, provider.id), provider);
    EXPECT_EQ(AIProvider::fetchOne(*db, bareProvider.id), bareProvider);

    const NoteTemplate tpl{QUuid::createUuid(), QStringLiteral("Standup"), QStringLiteral("p"), false,
        TemplateCategory::oneOnOne, 3, true, at(5, 1, 0)};
    NoteTemplate bareTpl = tpl;
    bareTpl.id = QUuid::createUuid();
    bareTpl.category = std::nullopt;
    tpl.insert(*db);
    bareTpl.insert(*db);
    EXPECT_EQ(NoteTemplate::fetchOne(*db, tpl.id), tpl);
    EXPECT_EQ(NoteTemplate::fetchOne(*db, bareTpl.id), bareTpl);
    // The category is checked as its stored raw text as well as through the record.
    EXPECT_EQ(scalar(*db, "SELECT category FROM note_templates WHERE name = 'Standup' AND category IS NOT NULL"),
        "one_on_one");

    // Saving leaves exactly one row in the settings table, and load returns what was saved.
    AppSetting setting{1, false, QStringLiteral("narrative"), NotesEngine::lmStudio};
    setting.save(*db);
    EXPECT_EQ(AppSetting::load(*db), setting);
    EXPECT_EQ(countRows(*db, "app_settings"), 1);
}

TEST_F(RecordTypes, StoredEncodingsAreBlobsTextTimesAndIntegers)
{
    // A +01:00 offset with milliseconds shows whether times are converted to UTC before they are
    // written as text.
    Meeting m = meeting(QStringLiteral("Enc"), QDateTime(QDate(2026, 3, 5), QTime(9, 4, 7, 12), QTimeZone(3600)));
    m.id = QUuid::fromString(QStringLiteral("00112233-4455-6677-8899-aabbccddeeff"));
    m.isPinned = true;
    m.status = MeetingStatus::needsModel;
    m.insert(*db);
    // The id is stored as a 16-byte blob whose bytes follow the hex digits of the text form, not
    // as text.
    EXPECT_EQ(scalar(*db, "SELECT hex(id) FROM meetings"), "00112233445566778899AABBCCDDEEFF");
    EXPECT_EQ(scalar(*db, "SELECT typeof(id) || ':' || length(id) FROM meetings"), "blob:16");
    // 09:04:07.012 at +01:00 is written as 08:04:07.012 in UTC, with three millisecond digits.
    EXPECT_EQ(scalar(*db, "SELECT started_at FROM meetings"), "2026-03-05 08:04:07.012");
    // Booleans are stored as integers, enumerations as raw text, and unset optionals as NULL.
    EXPECT_EQ(scalar(*db, "SELECT typeof(is_pinned) || ':' || is_pinned FROM meetings"), "integer:1");
    EXPECT_EQ(scalar(*db, "SELECT status FROM meetings"), "needs_model");
    EXPECT_EQ(scalar(*db, "SELECT typeof(ended_at) || typeof(project_id) FROM meetings"), "nullnull");
}

TEST_F(RecordTypes, UpdateSaveAndDeleteUseTheId)
{
    Meeting m = meeting(QStringLiteral("Before"), at(6, 9, 0));
    // Updating a record that was never stored throws RecordError, and save() on the same record
    // then inserts it.
    EXPECT_THROW(m.update(*db), RecordError);
    m.save(*db);
    m.title = QStringLiteral("After");
    m.status = MeetingStatus::complete;
    m.update(*db);
    EXPECT_EQ(Meeting::fetchOne(*db, m.id)->title, QStringLiteral("After"));
    m.endedAt = at(6, 10, 0);
    // A second save on a stored meeting updates it, so the count below stays at one.
    m.save(*db);
    EXPECT_EQ(Meeting::fetchOne(*db, m.id), m);
    EXPECT_EQ(kelvara::Records::count<Meeting>(*db), 1);
    // fetchAll takes a SQL tail plus bound values, and status is matched by its raw text.
    EXPECT_EQ(Meeting::fetchAll(*db, "WHERE status = ?", "complete").size(), 1u);
    EXPECT_TRUE(Meeting::deleteById(*db, m.id));
    // deleteById reports whether a row was removed, so repeating the delete gives false.
    EXPECT_FALSE(Meeting::deleteById(*db, m.id));
    EXPECT_EQ(Meeting::fetchOne(*db, m.id), std::nullopt);
}

TEST_F(RecordTypes, RecentFirstOrdersByStartNewestFirst)
{
    EXPECT_TRUE(Meeting::recentFirst(*db).empty());
    // Insertion order differs from start order, so the result shows a real sort with the newest
    // start first.
    for (int day : {3, 9, 1, 7})
        meeting(QStringLiteral("Day %1").arg(day), at(day, 12, 0)).insert(*db);
    QStringList titles;
    for (const auto& m : Meeting::recentFirst(*db))
        titles << m.title;
    EXPECT_EQ(titles, (QStringList{"Day 9", "Day 7", "Day 3", "Day 1"}));
}

TEST_F(RecordTypes, StoredEnumerationsFallBackAsSpecified)
{
    struct Case {
        const char* stored;
        MeetingStatus status;
    };
    // Stored status text must match exactly: a different case, unknown text or an empty string
    // reads back as recording. Summary status is given the same text and falls back to pending
    // wherever its own parse fails.
    for (const auto& [stored, expected] : {Case{"recording", MeetingStatus::recording}, Case{"paused", MeetingStatus::paused},
             Case{"transcribing", MeetingStatus::transcribing}, Case{"summarizing", MeetingStatus::summarizing},
             Case{"complete", MeetingStatus::complete}, Case{"error", MeetingStatus::error},
             Case{"needs_model", MeetingStatus::needsModel}, Case{"Complete", MeetingStatus::recording},
             Case{"bogus", MeetingStatus::recording}, Case{"", MeetingStatus::recording}}) {
        db->exec("DELETE FROM meetings");
        Meeting m = meeting(QStringLiteral("m"), at(1, 1, 0));
        m.insert(*db);
        // Both columns are set through plain SQL so the record's own encoding is bypassed.
        SQLite::Statement set(*db, "UPDATE meetings SET status = ?, summary_status = ?");
        bindValues(set, stored, stored);
        set.exec();
        const auto back = Meeting::fetchOne(*db, m.id);
        ASSERT_TRUE(back) << stored;
        EXPECT_EQ(back->status, expected) << stored;
        const auto summary = fromRawValue<SummaryStatus>(QString::fromLatin1(stored));
        EXPECT_EQ(back->summaryStatus, summary.value_or(SummaryStatus::pending)) << stored;
    }

    // Provider type text is case-sensitive: only exact "local" maps to local, and every other text
    // maps to custom.
    for (const auto& [stored, expected] : {std::pair{"local", ProviderType::local}, std::pair{"LOCAL", ProviderType::custom},
             std::pair{"custom", ProviderType::custom}, std::pair{"openai", ProviderType::custom}}) {
        db->exec("DELETE FROM ai_providers");
        SQLite::Statement add(*db, "INSERT INTO ai_providers (id, name, type, model_name) VALUES (?, 'p', ?, 'm')");
        bindValues(add, QUuid::createUuid(), stored);
        add.exec();
        EXPECT_EQ(AIProvider::fetchAll(*db).at(0).type, expected) << stored;
    }

    // Unknown category text reads as unset instead of failing. The at(0) calls rely on migrations
    // leaving at least one template row.
    db->exec("UPDATE note_templates SET category = 'nonsense'");
    EXPECT_EQ(NoteTemplate::fetchAll(*db).at(0).category, std::nullopt);
    db->exec("UPDATE note_templates SET category = 'eos_l10'");
    EXPECT_EQ(NoteTemplate::fetchAll(*db).at(0).category, TemplateCategory::eosL10);
}

TEST_F(RecordTypes, SettingsRowReadingRules)
{
    struct Case {
        const char* update;
        AppSetting expected;
    };
    // Starting from a fully set row, each case changes one thing. A NULL or differently cased
    // engine reads as the default engine, a NULL template reads as bullet_summary, and a missing
    // row gives defaultSetting().
    const std::vector<Case> cases = {
        {"UPDATE app_settings SET notes_engine = NULL", {1, true, "bullet_summary", NotesEngine::appleOnDevice}},
        {"UPDATE app_settings SET notes_engine = 'lm_studio'", {1, true, "bullet_summary", NotesEngine::lmStudio}},
        {"UPDATE app_settings SET notes_engine = 'LM_STUDIO'", {1, true, "bullet_summary", NotesEngine::appleOnDevice}},
        {"UPDATE app_settings SET prompt_template = NULL", {1, true, "bullet_summary", NotesEngine::appleOnDevice}},
        {"UPDATE app_settings SET prompt_template = 'my own'", {1, true, "my own", NotesEngine::appleOnDevice}},
        {"UPDATE app_settings SET auto_generate_notes = 0", {1, false, "bullet_summary", NotesEngine::appleOnDevice}},
        {"DELETE FROM app_settings", AppSetting::defaultSetting()},
    };
    for (const auto& c : cases) {
        // Each case rebuilds the same base row first, so no case depends on an earlier one.
        db->exec("DELETE FROM app_settings");
        db->exec("INSERT INTO app_settings (id, auto_generate_notes, prompt_template, notes_engine) "
                 "VALUES (1, 1, 'bullet_summary', 'apple_on_device')");
        db->exec(c.update);
        EXPECT_EQ(AppSetting::load(*db), c.expected) << c.update;
    }
    EXPECT_EQ(AppSetting::defaultSetting(), (AppSetting{1, true, "bullet_summary", NotesEngine::appleOnDevice}));
}

TEST(AppSettingLoad, GivesTheDefaultWithoutAnOpenDatabaseAndTheRowWithOne)
{
    // Before initializeDatabase, both load through the manager and load with no argument give the
    // default.
    DatabaseManager manager(makeTempDir());
    EXPECT_EQ(AppSetting::load(manager), AppSetting::defaultSetting());
    EXPECT_EQ(AppSetting::load(), AppSetting::defaultSetting());
    manager.initializeDatabase();
    // After initialisation, load through the manager reads the row written through the manager's
    // database.
    manager.database()->write([](SQLite::Database& db) { db.exec("UPDATE app_settings SET notes_engine = 'lm_studio'"); });
    EXPECT_EQ(AppSetting::load(manager).notesEngine, NotesEngine::lmStudio);
    // A broken table is swallowed by load() and passed on by load(db).
    manager.database()->write([](SQLite::Database& db) { db.exec("ALTER TABLE app_settings RENAME TO old_settings"); });
    EXPECT_EQ(AppSetting::load(manager), AppSetting::defaultSetting());
    // read() passes an exception thrown inside its callback on to the caller.
    EXPECT_THROW(manager.database()->read([](SQLite::Database& db) { return AppSetting::load(db); }), SQLite::Exception);
}

// Rows that the system never writes but a damaged or foreign file may hold: each is a clear error
// naming the table and column, never a crash.
TEST_F(RecordTypes, UnreadableRowsGiveAClearErrorForThatRow)
{
    struct Case {
        const char* column;
        const char* value;
    };
    // Each case puts a value of the wrong type or shape into one column. The cases are ids that
    // are not 16-byte blobs, times that are not valid time text (including an impossible calendar
    // day and a bare integer), a blob for created_at, and text in integer columns.
    const std::vector<Case> cases = {
        {"id", "x'0102'"},
        {"id", "'11111111-2222-3333-4444-555555555555'"},
        {"started_at", "'yesterday'"},
        {"started_at", "'2026-02-30 10:00:00.000'"},
        {"started_at", "1700000000"},
        {"ended_at", "'soon'"},
        {"project_id", "x'00'"},
        {"created_at", "x'00112233'"},
        {"duration_seconds", "'long'"},
        {"is_pinned", "'yes'"},
    };
    // Foreign keys are off so a bad project_id can be written without a matching project.
    db->exec("PRAGMA foreign_keys = OFF");
    for (const auto& c : cases) {
        // Labels any failure with the column and value of the current case.
        SCOPED_TRACE(std::string(c.column) + " = " + c.value);
        db->exec("DELETE FROM meetings");
        const Meeting good = meeting(QStringLiteral("ok"), at(1, 1, 0));
        good.insert(*db);
        db->exec(std::string("UPDATE meetings SET ") + c.column + " = " + c.value);
        try {
            Meeting::fetchAll(*db);
            // Getting here means the bad row decoded, which fails the test.
            FAIL() << "read should fail";
        } catch (const RecordError& error) {
            // The error must name the table and the column, and its description must include the
            // column name.
            EXPECT_EQ(error.kind(), RecordError::Kind::badValue);
            EXPECT_EQ(error.table(), QStringLiteral("meetings"));
            EXPECT_EQ(error.column(), QString::fromLatin1(c.column));
            EXPECT_TRUE(error.description().contains(QString::fromLatin1(c.column))) << error.description().toStdString();
        }
    }
}

// Pins the listing order and raw texts of the stored enumerations. Parsing is case-exact, so
// "Narrative" is rejected, while providerTypeFromText maps any text other than exact "local" to
// custom rather than failing.
TEST(StoredEnums, RawTextsAndListingOrder)
{
    QStringList statuses;
    for (auto s : allCases<MeetingStatus>())
        statuses << rawValue(s);
    EXPECT_EQ(statuses, (QStringList{"recording", "paused", "transcribing", "summarizing", "complete", "error", "needs_model"}));
    QStringList templates;
    for (auto t : allCases<PromptTemplate>())
        templates << toString(t);
    EXPECT_EQ(templates, (QStringList{"action_items", "bullet_summary", "narrative", "executive_brief", "raw_qa"}));
    QStringList categories;
    for (auto c : allCases<TemplateCategory>())
        categories << rawValue(c);
    EXPECT_EQ(categories, (QStringList{"general", "eos_l10", "standup", "one_on_one", "sales_call", "interview"}));
    EXPECT_EQ(fromRawValue<NotesEngine>(u"lm_studio"), NotesEngine::lmStudio);
    EXPECT_EQ(fromRawValue<PromptTemplate>(u"Narrative"), std::nullopt);
    EXPECT_EQ(providerTypeFromText(u"local"), ProviderType::local);
    EXPECT_EQ(providerTypeFromText(u"Local"), ProviderType::custom);
    EXPECT_EQ(rawValue(SummaryStatus::done), QStringLiteral("done"));
}
