/*
 * Tests how meeting titles are judged and settled: the pure MeetingTitles rules decide whether a
 * title is a placeholder, build a fallback from the first words of a summary or transcript, and
 * reduce a model's answer to one printable line. The TitleSettlement fixture then runs
 * MeetingService::applyTitleHierarchy against a real database and a fake title model. Settlement
 * runs in the background, so each case waits on waitForBackgroundTasks before reading the row. A
 * Latch can hold the fake model mid-call so that other writers and typed titles can race it. Later
 * cases check the exported file's rename, stored typed titles, refused writes and the settle
 * announcement.
 */
#include "MeetingTestSupport.h"

#include "core/common/AppEvents.h"
#include "core/library/MeetingTitles.h"
#include "core/llm/LanguageModelError.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <stdexcept>

using namespace kelvara;
using namespace kelvara::test;

// Placeholder detection is case-sensitive and matches only at the very start. A leading space,
// lowercase 'monday', 'MON', a plain hyphen in place of the dash, or a bare 'Meeting' or 'Notes'
// with nothing after it all count as typed titles. An empty title is never a placeholder.
TEST(MeetingTitleRules, PlaceholderPrefixes)
{
    const std::pair<QString, bool> cases[] = {
        {QStringLiteral("Notes \u2014 Jan 5, 3:04 PM"), true},
        {QStringLiteral("Notes \u2500 Jan 5"), true},
        {QStringLiteral("Notes \u2014"), true},
        {QStringLiteral("Monday standup"), true},
        {QStringLiteral("Mon"), true},
        {QStringLiteral("Tue 10am"), true},
        {QStringLiteral("Wednesday"), true},
        {QStringLiteral("Thursday"), true},
        {QStringLiteral("Friday"), true},
        {QStringLiteral("Saturday"), true},
        {QStringLiteral("Sunday"), true},
        {QStringLiteral("Meeting with Ana"), true},
        {QStringLiteral(""), false},
        {QStringLiteral("Weekly sync"), false},
        {QStringLiteral("monday standup"), false},
        {QStringLiteral("Meeting"), false},
        {QStringLiteral("Meetings"), false},
        {QStringLiteral("Notes - Jan 5"), false},
        {QStringLiteral("Notes"), false},
        {QStringLiteral(" Notes \u2014 Jan"), false},
        {QStringLiteral("MON"), false},
    };
    // Streaming the title into the failure message names the failing case, since all cases share
    // one test.
    for (const auto& [title, expected] : cases)
        EXPECT_EQ(MeetingTitles::isPlaceholder(title), expected) << title.toStdString();
}

TEST(MeetingTitleRules, FallbackWordsAndModelTitleCleaning)
{
    // firstWords turns every run of spaces, tabs or line breaks into one space, trims both ends
    // and keeps at most eight words, so the nine-word input loses 'iota'.
    EXPECT_EQ(MeetingTitles::firstWords(QStringLiteral("  alpha beta   gamma delta epsilon zeta eta theta iota")),
              QStringLiteral("alpha beta gamma delta epsilon zeta eta theta"));
    EXPECT_EQ(MeetingTitles::firstWords(QStringLiteral("one\ttwo three\nfour")), QStringLiteral("one two three four"));
    // firstWords keeps the 'Me:'/'Them:' labels as plain words; only fallbackTitle strips them, as
    // the next test shows.
    EXPECT_EQ(MeetingTitles::firstWords(QStringLiteral("Me: hello\nThem: hi there\r\nMe: ok")),
              QStringLiteral("Me: hello Them: hi there Me: ok"));
    // Whitespace alone gives an empty string, not a single space.
    EXPECT_EQ(MeetingTitles::firstWords(QStringLiteral("   ")), QString());
    EXPECT_EQ(MeetingTitles::firstWords(QStringLiteral("a b")), QStringLiteral("a b"));

    // A summary with any text wins; a blank or absent summary falls through to the transcript, and
    // with neither usable the result is empty.
    EXPECT_EQ(MeetingTitles::fallbackTitle(QStringLiteral("from transcript"), QStringLiteral("from summary")),
              QStringLiteral("from summary"));
    EXPECT_EQ(MeetingTitles::fallbackTitle(QStringLiteral("from transcript"), QStringLiteral("   ")),
              QStringLiteral("from transcript"));
    EXPECT_EQ(MeetingTitles::fallbackTitle(QStringLiteral("from transcript"), QString()), QStringLiteral("from transcript"));
    EXPECT_EQ(MeetingTitles::fallbackTitle(QStringLiteral("  "), std::nullopt), QString());
    EXPECT_EQ(MeetingTitles::fallbackTitle(std::nullopt, std::nullopt), QString());
}

// The transcript's "Me: " / "Them: " line labels are layout: the title holds only what was said.
TEST(MeetingTitleRules, FallbackFromTheTranscriptLeavesOutSpeakerLabels)
{
    // Labels are removed once per line start, and unlabelled continuation lines are kept. In the
    // second case that leaves nine words, and the eight-word cap drops 'thanks'. In the third,
    // only the leading 'Them: ' is a label and the 'Me:' after it stays.
    const struct {
        QString transcript;
        QString title;
    } cases[] = {
        {QStringLiteral("Me: good morning thanks for joining the call everyone"),
         QStringLiteral("good morning thanks for joining the call everyone")},
        {QStringLiteral("Me: hi\nThem: hello there\nhow are you today\nMe: fine thanks"),
         QStringLiteral("hi hello there how are you today fine")},
        {QStringLiteral("Them: Me: is what she said"), QStringLiteral("Me: is what she said")},
        // Labels only at the start of a line, and only the transcript's own.
        {QStringLiteral("Note: the budget is fine Me: yes"), QStringLiteral("Note: the budget is fine Me: yes")},
        {QStringLiteral("Me:\nThem: "), QString()},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MeetingTitles::fallbackTitle(c.transcript, std::nullopt), c.title) << c.transcript.toStdString();
    // A summary is not in the transcript's layout and stays as it is.
    EXPECT_EQ(MeetingTitles::fallbackTitle(QStringLiteral("Me: x"), QStringLiteral("Me: summary")), QStringLiteral("Me: summary"));

    // cleanedModelTitle also joins lines and tabs with single spaces and trims. Unlike firstWords,
    // it limits length rather than word count.
    EXPECT_EQ(MeetingTitles::cleanedModelTitle(QStringLiteral("  Budget\nreview\tQ3 \r\n")), QStringLiteral("Budget review Q3"));
    EXPECT_EQ(MeetingTitles::cleanedModelTitle(QStringLiteral("Plain")), QStringLiteral("Plain"));
    EXPECT_EQ(MeetingTitles::cleanedModelTitle(QStringLiteral("\n\t ")), QString());
}

// Whatever a model answers, what is stored is one short line of printable text.
TEST(MeetingTitleRules, HostileModelTitlesAreCleaned)
{
    const QString longWords = QStringLiteral("word ").repeated(60); // 300 characters
    // Control characters vanish without leaving a space, so the printable tail '[31m' survives. A
    // Unicode line separator counts as whitespace. Text from an opening <think> to its </think> or
    // to the end is dropped, and so is everything before a lone </think>. Spaced text is cut back
    // to whole words (60 copies of 'word ' keep 40), while a run without spaces is cut hard (300
    // x's become 200).
    const std::pair<QString, QString> cases[] = {
        {QStringLiteral("Budget\x00 review\x1b[31m\x07"), QStringLiteral("Budget review[31m")},
        {QStringLiteral("Budget   \u2028 review"), QStringLiteral("Budget review")},
        {QStringLiteral("Roadmap <think>still reasoning about it"), QStringLiteral("Roadmap")},
        {QStringLiteral("<think>a</think>Roadmap <think>b"), QStringLiteral("Roadmap")},
        {QStringLiteral("<think>only thoughts"), QString()},
        {QStringLiteral("weighing the options</think>\nRoadmap"), QStringLiteral("Roadmap")},
        {QStringLiteral("\x01\x02"), QString()},
        {longWords, QStringLiteral("word ").repeated(40).trimmed()},
        {QString(300, u'x'), QString(200, u'x')},
    };
    for (const auto& [answer, expected] : cases)
        EXPECT_EQ(MeetingTitles::cleanedModelTitle(answer), expected) << answer.left(60).toStdString();

    // A 15 MiB answer without a space is cut at the limit.
    const QString huge(15 * 1024 * 1024, u'a');
    // The size must equal the limit exactly, so a spaceless answer of any length is cut rather
    // than rejected or emptied.
    EXPECT_EQ(MeetingTitles::cleanedModelTitle(huge).size(), MeetingTitles::kMaximumTitleLength);
}

namespace {

// db(), service, model and the make/insert/fetch helpers used below come from MeetingFixture.
class TitleSettlement : public ::testing::Test, public MeetingFixture {
protected:
    Meeting addMeeting(const QString& title)
    {
        Meeting m = makeMeeting(title);
        insertMeeting(db(), m);
        return m;
    }
    QString titleOf(const QUuid& id) { return fetchMeeting(db(), id)->title; }

    // The provider lambda hands back the same shared fake on every call. lastModel keeps that fake
    // so a test can read its call count.
    void useModel(std::function<QString(const LanguageModelTitleRequest&)> derive)
    {
        auto fake = std::make_shared<FakeTitleModel>(std::move(derive));
        lastModel = fake;
        model = [fake] { return fake; };
    }

    // applyTitleHierarchy only schedules the work; waiting makes the stored title final before a
    // test reads it.
    void settle(const Meeting& m, const std::optional<QString>& transcript, const std::optional<QString>& summary = {})
    {
        service->applyTitleHierarchy(m.id, transcript, summary);
        service->waitForBackgroundTasks();
    }

    // A placeholder meeting whose title the model derives only once latch is released.
    Meeting titlingHeldBy(Latch& latch)
    {
        useModel([&latch](const LanguageModelTitleRequest&) {
            latch.wait();
            return QStringLiteral("Derived");
        });
        const Meeting m = addMeeting(QStringLiteral("Notes \u2014 Mar 5"));
        // Not settle(): the caller must see the model blocked in the latch, so this returns
        // without waiting for background tasks.
        service->applyTitleHierarchy(m.id, QStringLiteral("words"), std::nullopt);
        return m;
    }

    // Set only by useModel; it stays null when a case assigns model directly.
    std::shared_ptr<FakeTitleModel> lastModel;
};

} // namespace

TEST_F(TitleSettlement, PlaceholdersAreReplacedByTheModelOrTheFirstEightWords)
{
    struct Case {
        const char* name;
        QString title;
        // With none the provider gives a null model, answers returns modelTitle, throws fails
        // inside the model call, and providerThrows fails while getting the model. Every failing
        // path ends in the same word fallback.
        enum { none, answers, throws, providerThrows } model;
        QString modelTitle;
        std::optional<QString> transcript;
        std::optional<QString> summary;
        QString expected;
    };
    const QString words = QStringLiteral("  alpha beta   gamma delta epsilon zeta eta theta iota");
    const QString eight = QStringLiteral("alpha beta gamma delta epsilon zeta eta theta");
    // A typed or empty title stays, whatever the model says. A placeholder takes the cleaned model
    // title. When the model is absent, fails or leaves nothing after cleaning, the fallback
    // applies, summary first. With no usable text the placeholder itself is kept.
    const Case cases[] = {
        {"generated title, no model", QStringLiteral("Notes \u2014 Jan 5, 3:04 PM"), Case::none, {}, words, {}, eight},
        {"typed title stays", QStringLiteral("Weekly sync"), Case::answers, QStringLiteral("Other"), words, {},
         QStringLiteral("Weekly sync")},
        {"Mon prefix counts", QStringLiteral("Monday standup"), Case::none, {}, QStringLiteral("hello world"), {},
         QStringLiteral("hello world")},
        {"empty title never replaced", QString(), Case::answers, QStringLiteral("Other"), words, {}, QString()},
        {"model title as returned", QStringLiteral("Meeting 3"), Case::answers, QStringLiteral("Q3 Budget Review"), words,
         {}, QStringLiteral("Q3 Budget Review")},
        {"model title on one line, trimmed", QStringLiteral("Meeting 3"), Case::answers,
         QStringLiteral("  Budget\nReview\tQ3\r\n"), words, {}, QStringLiteral("Budget Review Q3")},
        {"blank model title falls back", QStringLiteral("Meeting 3"), Case::answers, QStringLiteral(" \n "), words, {},
         eight},
        {"control characters dropped", QStringLiteral("Meeting 3"), Case::answers, QStringLiteral("Q3\x00 Review\x07"), words,
         {}, QStringLiteral("Q3 Review")},
        {"only an unclosed thinking block falls back", QStringLiteral("Meeting 3"), Case::answers,
         QStringLiteral("<think>Let me consider the budget"), words, {}, eight},
        {"model fails, blank transcript", QStringLiteral("Notes \u2014 Jan 5"), Case::throws, {}, QStringLiteral("   "),
         {}, QStringLiteral("Notes \u2014 Jan 5")},
        {"model fails, words", QStringLiteral("Notes \u2014 Jan 5"), Case::throws, {}, words, {}, eight},
        {"no settings, words", QStringLiteral("Notes \u2014 Jan 5"), Case::providerThrows, {}, words, {}, eight},
        {"blank summary falls through", QStringLiteral("Notes \u2014 Jan 5"), Case::none, {}, QStringLiteral("from transcript"),
         QStringLiteral("    "), QStringLiteral("from transcript")},
        {"summary first", QStringLiteral("Notes \u2014 Jan 5"), Case::none, {}, QStringLiteral("from transcript"),
         QStringLiteral("from the summary"), QStringLiteral("from the summary")},
        {"nothing at all", QStringLiteral("Notes \u2014 Jan 5"), Case::none, {}, std::nullopt, std::nullopt,
         QStringLiteral("Notes \u2014 Jan 5")},
    };
    for (const Case& c : cases) {
        switch (c.model) {
        // A default-constructed pointer means no model is configured.
        case Case::none: model = [] { return std::shared_ptr<LanguageModel>(); }; break;
        case Case::answers: useModel([t = c.modelTitle](const LanguageModelTitleRequest&) { return t; }); break;
        case Case::throws:
            useModel([](const LanguageModelTitleRequest&) -> QString {
                throw LanguageModelError::emptyResponse();
            });
            break;
        case Case::providerThrows:
            // The provider itself throws, so no model object ever exists for this case.
            model = []() -> std::shared_ptr<LanguageModel> { throw std::runtime_error("no settings row"); };
            break;
        }
        // Each case inserts a fresh meeting, so one case's outcome cannot leak into the title read
        // back for the next.
        const Meeting m = addMeeting(c.title);
        settle(m, c.transcript, c.summary);
        EXPECT_EQ(titleOf(m.id), c.expected) << c.name;
    }
}

TEST_F(TitleSettlement, TheModelGetsTheTranscriptAndSummaryAndOnlyForPlaceholders)
{
    std::optional<LanguageModelTitleRequest> seen;
    useModel([&seen](const LanguageModelTitleRequest& r) {
        seen = r;
        return QStringLiteral("Derived");
    });
    const Meeting typed = addMeeting(QStringLiteral("Weekly sync"));
    settle(typed, QStringLiteral("text"));
    // Zero calls: a typed title is settled without asking the model at all.
    EXPECT_EQ(lastModel->calls.load(), 0);

    const Meeting placeholder = addMeeting(QStringLiteral("Notes \u2014 Mar 5"));
    settle(placeholder, QStringLiteral("the transcript"), std::nullopt);
    ASSERT_TRUE(seen.has_value());
    EXPECT_EQ(seen->transcriptText, QStringLiteral("the transcript"));
    // An absent summary reaches the model as nullopt, not as an empty string.
    EXPECT_FALSE(seen->summaryText.has_value());
    EXPECT_EQ(titleOf(placeholder.id), QStringLiteral("Derived"));
}

TEST_F(TitleSettlement, OnlyTheTitleChangesAndOtherWritersKeepTheirFields)
{
    Latch latch;
    const Meeting m = titlingHeldBy(latch);
    // This waits until the model is blocked inside derive, so the write below lands after
    // settlement started and before its title is stored.
    ASSERT_TRUE(latch.waitForWaiters(1));
    // The transcription stores tags and status while the model works.
    db().write([&](SQLite::Database& d) {
        auto row = Meeting::fetchOne(d, m.id);
        row->tags = QStringLiteral("[]");
        row->status = MeetingStatus::complete;
        row->exportedFilePath = QStringLiteral("/x.md");
        row->update(d);
    });
    // Tags and the export path survive, so the settled write changes only the title and does not
    // restore the row as it was read before the model ran.
    latch.release();
    service->waitForBackgroundTasks();
    const auto row = fetchMeeting(db(), m.id);
    EXPECT_EQ(row->title, QStringLiteral("Derived"));
    EXPECT_EQ(row->tags, QStringLiteral("[]"));
    EXPECT_EQ(row->exportedFilePath, QStringLiteral("/x.md"));
}

TEST_F(TitleSettlement, ATitleTypedWhileTheModelWorksIsKept)
{
    Latch latch;
    const Meeting m = titlingHeldBy(latch);
    ASSERT_TRUE(latch.waitForWaiters(1));
    // The typed title is no longer a placeholder, so the model's late answer must not overwrite
    // it.
    service->updateTitle(m.id, QStringLiteral("Roadmap review"));
    latch.release();
    service->waitForBackgroundTasks();
    EXPECT_EQ(titleOf(m.id), QStringLiteral("Roadmap review"));
}

TEST_F(TitleSettlement, TheExportedFileFollowsTheSettledTitle)
{
    useModel([](const LanguageModelTitleRequest&) { return QStringLiteral("Budget Review"); });
    const Project folder = boundFolder(QStringLiteral("Work"));
    Meeting m = makeMeeting(QStringLiteral("Notes \u2014 Mar 1"));
    m.projectID = folder.id;
    insertMeeting(db(), m);
    // This writes the file under the placeholder title, which settlement must then rename.
    const QString oldPath = exportNow(m, folder, QStringLiteral("Me: budget talk"));
    ASSERT_TRUE(QFileInfo::exists(oldPath));

    settle(m, QStringLiteral("Me: budget talk"));
    // The rename goes through the project export queue, which is drained before the folder is
    // listed.
    projects->drainExportQueue();
    const auto row = fetchMeeting(db(), m.id);
    ASSERT_EQ(row->title, QStringLiteral("Budget Review"));
    const QStringList files = QDir(*folder.folderPath).entryList(QDir::Files);
    ASSERT_EQ(files.size(), 1) << files.join(u',').toStdString();
    // Only the suffix is checked, since the prefix before the title isn't fixed by this test.
    EXPECT_TRUE(files[0].endsWith(QStringLiteral("-Budget Review.md"))) << files[0].toStdString();
    EXPECT_FALSE(QFileInfo::exists(oldPath));
    EXPECT_EQ(row->exportedFilePath, QDir(*folder.folderPath).filePath(files[0]));
}

TEST_F(TitleSettlement, UpdateTitleStoresAsGivenAndRenames)
{
    const Project folder = boundFolder(QStringLiteral("Work"));
    Meeting m = makeMeeting(QStringLiteral("Weekly sync"));
    m.projectID = folder.id;
    insertMeeting(db(), m);
    exportNow(m, folder, QStringLiteral("Me: hello"));

    // The row keeps the text exactly as typed, spaces included, while the exported file name uses
    // the trimmed title.
    service->updateTitle(m.id, QStringLiteral("  Spaced title "));
    projects->drainExportQueue();
    EXPECT_EQ(titleOf(m.id), QStringLiteral("  Spaced title "));
    const QStringList files = QDir(*folder.folderPath).entryList(QDir::Files);
    ASSERT_EQ(files.size(), 1);
    EXPECT_TRUE(files[0].endsWith(QStringLiteral("-Spaced title.md"))) << files[0].toStdString();

    // A typed title keeps its spacing, but no control character reaches the row.
    const std::pair<QString, QString> typed[] = {
        {QStringLiteral("Plan") + QChar(0) + QStringLiteral("ning"), QStringLiteral("Planning")},
        {QStringLiteral("Two\nlines\tand\x1b[2Jtab"), QStringLiteral("Two lines and[2Jtab")},
        {QStringLiteral("C1\u0085\u009b31m end\u2028"), QStringLiteral("C1 31m end ")},
    };
    // Line breaks, tabs, NEL and the line separator become spaces, and other control characters
    // such as NUL, ESC and CSI are dropped. Unlike model titles, nothing is collapsed or trimmed,
    // so the trailing space stays.
    for (const auto& [title, stored] : typed) {
        EXPECT_EQ(service->updateTitle(m.id, title), MeetingService::TitleUpdate::stored);
        EXPECT_EQ(titleOf(m.id), stored) << stored.toStdString();
        EXPECT_FALSE(titleOf(m.id).contains(QChar(0))) << stored.toStdString();
    }
    projects->drainExportQueue();

    // A meeting that is gone: nothing written, nothing thrown.
    EXPECT_EQ(service->updateTitle(QUuid::createUuid(), QStringLiteral("Ghost")), MeetingService::TitleUpdate::meetingNotFound);
    projects->drainExportQueue();
}

TEST_F(TitleSettlement, AFailedTitleWriteIsReportedAndRenamesNothing)
{
    const Project folder = boundFolder(QStringLiteral("Work"));
    Meeting m = makeMeeting(QStringLiteral("Weekly sync"));
    m.projectID = folder.id;
    insertMeeting(db(), m);
    const QString exported = exportNow(m, folder, QStringLiteral("Me: hello"));
    db().write([](SQLite::Database& d) {
        // The trigger aborts only updates of the title column, so the row stays readable and
        // updateTitle takes its failure path.
        d.exec("CREATE TRIGGER refuse_titles BEFORE UPDATE OF title ON meetings BEGIN SELECT RAISE(ABORT, 'refused'); END");
    });

    LogCapture log("com.kelvara.MeetingService");
    EXPECT_EQ(service->updateTitle(m.id, QStringLiteral("Renamed")), MeetingService::TitleUpdate::failed);
    projects->drainExportQueue();
    EXPECT_EQ(titleOf(m.id), QStringLiteral("Weekly sync"));
    // No rename was queued for the refused title, so the earlier export is still there.
    EXPECT_TRUE(QFileInfo::exists(exported));
    EXPECT_TRUE(log.contains(QStringLiteral("Failed to save meeting title"))) << log.messages().join(u'\n').toStdString();

    // Once the trigger is gone, the same call is stored and the queued rename removes the old
    // file.
    db().write([](SQLite::Database& d) { d.exec("DROP TRIGGER refuse_titles"); });
    EXPECT_EQ(service->updateTitle(m.id, QStringLiteral("Renamed")), MeetingService::TitleUpdate::stored);
    projects->drainExportQueue();
    EXPECT_EQ(titleOf(m.id), QStringLiteral("Renamed"));
    EXPECT_FALSE(QFileInfo::exists(exported));
}

TEST(TitleSettlementClosed, WithoutADatabaseNothingHappens)
{
    // false builds the fixture without a database. The test then requires every call to return
    // quietly, with updateTitle reporting noDatabase.
    MeetingFixture f(false);
    f.service->applyTitleHierarchy(QUuid::createUuid(), QStringLiteral("text"), std::nullopt);
    EXPECT_EQ(f.service->updateTitle(QUuid::createUuid(), QStringLiteral("t")), MeetingService::TitleUpdate::noDatabase);
    f.service->waitForBackgroundTasks();
    EXPECT_TRUE(f.service->recordingWindows(QDateTime::currentDateTimeUtc().addDays(-1), QDateTime::currentDateTimeUtc()).empty());
}

TEST_F(TitleSettlement, AStoredTitleIsAnnouncedOnlyWhenItChanged)
{
    model = [] { return std::shared_ptr<LanguageModel>(); };
    test::processEvents(); // what earlier cases queued is announced before listening starts
    std::vector<QUuid> announced;
    const auto connection = QObject::connect(&AppEvents::shared(), &AppEvents::meetingTitleDidSettle,
                                             [&](const QUuid& id) { announced.push_back(id); });
    const Meeting placeholder = addMeeting(QStringLiteral("Notes \u2014 Jan 5"));
    const Meeting typed = addMeeting(QStringLiteral("Weekly sync"));
    const Meeting silent = addMeeting(QStringLiteral("Notes \u2014 Jan 6"));
    settle(placeholder, QStringLiteral("hello world"));
    settle(typed, QStringLiteral("hello world"));
    settle(silent, std::nullopt);
    test::processEvents();
    QObject::disconnect(connection);
    // Only the placeholder's title changed. The typed title stayed, and the meeting with no text
    // kept its placeholder, so neither is announced.
    EXPECT_EQ(announced, std::vector<QUuid>{placeholder.id});
}
