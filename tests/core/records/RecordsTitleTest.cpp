/*
 * Tests how RecordsModel edits and saves the selected meeting's title, using the fixture's manual
 * clock to drive the save delay. The fixture inserts "Weekly sync", builds the model and calls
 * appear() before each test, so that meeting is selected and fills the field. typeSlowly() sends
 * one change per character, 100 ms apart. The scripted titleOutcome decides what each write
 * reports, and only a stored outcome renames the row. The checks cover the half-second delay after
 * the last change, blank titles, reverting, failed and missing writes, switching the selection
 * mid-wait, and reappearing rows.
 */
#include "core/records/RecordsModel.h"
#include "core/records/RecordsTestSupport.h"

#include <gtest/gtest.h>

using namespace kelvara;
using namespace kelvara::test;
using Symbol = RecordsModel::TitleSymbol;

namespace {

class TitleEditing : public ::testing::Test {
protected:
    RecordsFixture f;
    Meeting meeting = f.insert(QStringLiteral("Weekly sync"));
    std::unique_ptr<RecordsModel> model = std::make_unique<RecordsModel>(f.recordsCollaborators());

    void SetUp() override { model->appear(); }

    // Types text one character at a time, 100 ms apart, after the stored title.
    void typeSlowly(const QString& text)
    {
        // Starts from the field's current text, so typing appends after whatever the field already
        // holds.
        QString field = model->editingTitle();
        for (QChar c : text) {
            field += c;
            model->setEditingTitle(field);
            f.clock.advance(100);
        }
    }
};

} // namespace

TEST_F(TitleEditing, ABurstOfKeysWritesOnceHalfASecondAfterTheLastWithItsSpaces)
{
    // Emptying the field first means that each key below is a change, ending in "  Roadmap " (ten
    // characters).
    model->setEditingTitle(QString());
    typeSlowly(QStringLiteral("  Roadmap "));
    // The last key came 100 ms ago: nothing written yet.
    EXPECT_TRUE(f.scripted.titleWrites.empty());
    EXPECT_EQ(model->titleSymbol(), Symbol::dirty);
    // The clock already moved 100 ms after the last key, so 399 ms more makes 499 ms, one short of
    // the 500 ms delay.
    f.clock.advance(399);
    EXPECT_TRUE(f.scripted.titleWrites.empty());
    // Reaching 500 ms triggers exactly one write, with the leading and trailing spaces kept.
    f.clock.advance(1);
    ASSERT_EQ(f.scripted.titleWrites.size(), 1u);
    EXPECT_EQ(f.scripted.titleWrites[0].second, QStringLiteral("  Roadmap "));
    EXPECT_EQ(f.stored(meeting.id)->title, QStringLiteral("  Roadmap "));
    EXPECT_EQ(model->titleSymbol(), Symbol::saved);
    EXPECT_EQ(model->recentMeetings().front().title, QStringLiteral("  Roadmap ")) << "the list is reloaded";
    // No further write follows without a new change.
    f.clock.advance(5000);
    EXPECT_EQ(f.scripted.titleWrites.size(), 1u);

    // Typing again takes the checkmark away until the next save.
    typeSlowly(QStringLiteral("x"));
    EXPECT_EQ(model->titleSymbol(), Symbol::dirty);
}

TEST_F(TitleEditing, BlankStoresNothingAndShowsTheCleanPencil)
{
    for (const QString& blank : {QString(), QStringLiteral("   "), QStringLiteral(" \t\n ")}) {
        // Setting "temp" first makes the blank a real change; 500 ms later neither text has been
        // written.
        model->setEditingTitle(QStringLiteral("temp"));
        model->setEditingTitle(blank);
        f.clock.advance(500);
        EXPECT_TRUE(f.scripted.titleWrites.empty());
        EXPECT_EQ(model->titleSymbol(), Symbol::hoverPencil);
        EXPECT_EQ(model->editingTitle(), blank) << "the field keeps its text";
    }
    EXPECT_EQ(f.stored(meeting.id)->title, QStringLiteral("Weekly sync"));
}

TEST_F(TitleEditing, ChangingBackToTheStoredTitleOnlyClearsTheDirtyFlag)
{
    // The "!" change is pending when the field goes back to the stored text.
    model->setEditingTitle(QStringLiteral("Weekly sync!"));
    model->setEditingTitle(QStringLiteral("Weekly sync"));
    EXPECT_FALSE(model->titleIsDirty());
    EXPECT_EQ(model->titleSymbol(), Symbol::hoverPencil);
    // The earlier save still runs (its text differs).
    f.clock.advance(500);
    ASSERT_EQ(f.scripted.titleWrites.size(), 1u);
    EXPECT_EQ(f.scripted.titleWrites[0].second, QStringLiteral("Weekly sync!"));
}

TEST_F(TitleEditing, AWriteWithoutADatabaseKeepsTheOrangePencilAndTheNextChangeTriesAgain)
{
    // noDatabase leaves the field dirty, so the next edit schedules another write.
    f.scripted.titleOutcome = MeetingService::TitleUpdate::noDatabase;
    model->setEditingTitle(QStringLiteral("Renamed"));
    f.clock.advance(500);
    EXPECT_EQ(model->titleSymbol(), Symbol::dirty);
    EXPECT_TRUE(model->titleIsDirty());
    f.scripted.titleOutcome = MeetingService::TitleUpdate::stored;
    model->setEditingTitle(QStringLiteral("Renamed!"));
    f.clock.advance(500);
    EXPECT_EQ(model->titleSymbol(), Symbol::saved);
}

TEST_F(TitleEditing, AFailedWriteShowsNoCheckmarkAndTheNextChangeTriesAgain)
{
    // One write is attempted and reported failed; the row and the list keep the old title.
    f.scripted.titleOutcome = MeetingService::TitleUpdate::failed;
    model->setEditingTitle(QStringLiteral("Renamed"));
    f.clock.advance(500);
    ASSERT_EQ(f.scripted.titleWrites.size(), 1u);
    EXPECT_EQ(model->titleSymbol(), Symbol::dirty) << "the orange pencil stays";
    EXPECT_FALSE(model->titleSaved());
    EXPECT_EQ(model->recentMeetings().front().title, QStringLiteral("Weekly sync"));

    f.scripted.titleOutcome = MeetingService::TitleUpdate::stored;
    model->setEditingTitle(QStringLiteral("Renamed."));
    f.clock.advance(500);
    // The second change wrote again, and this time it reached the database.
    ASSERT_EQ(f.scripted.titleWrites.size(), 2u);
    EXPECT_EQ(model->titleSymbol(), Symbol::saved);
    EXPECT_EQ(f.stored(meeting.id)->title, QStringLiteral("Renamed."));
}

TEST_F(TitleEditing, AMeetingGoneBeforeItsSaveStillEndsSaved)
{
    // A write that finds no meeting still ends in the saved symbol.
    f.scripted.titleOutcome = MeetingService::TitleUpdate::meetingNotFound;
    model->setEditingTitle(QStringLiteral("Renamed"));
    f.clock.advance(500);
    EXPECT_EQ(model->titleSymbol(), Symbol::saved);
}

TEST_F(TitleEditing, ASelectionSwitchedWhileASaveWaits)
{
    const Meeting other = f.insert(QStringLiteral("Design review"), 30);
    model->loadRecentMeetings();
    model->setEditingTitle(QStringLiteral("Weekly sync (moved)"));
    // The switch comes 200 ms into the wait; 300 ms more completes the 500 ms.
    f.clock.advance(200);
    f.router.setSelectedMeetingId(other.id);
    EXPECT_EQ(model->editingTitle(), QStringLiteral("Design review"));
    EXPECT_FALSE(model->titleIsDirty());
    f.clock.advance(300);
    // The pending save keeps the meeting it started for: it renames "Weekly sync" and leaves
    // "Design review" and the field alone.
    ASSERT_EQ(f.scripted.titleWrites.size(), 1u);
    EXPECT_EQ(f.scripted.titleWrites[0].first, meeting.id);
    EXPECT_EQ(f.stored(meeting.id)->title, QStringLiteral("Weekly sync (moved)"));
    EXPECT_EQ(f.stored(other.id)->title, QStringLiteral("Design review"));
    EXPECT_EQ(model->editingTitle(), QStringLiteral("Design review"));
}

TEST_F(TitleEditing, TheRowAppearingResetsACleanField)
{
    model->setEditingTitle(QStringLiteral("Weekly syn"));
    model->setEditingTitle(QStringLiteral("Weekly sync"));
    // The save of "Weekly syn" ran because it differed from the stored title, so "Weekly syn" is
    // now stored, and the reset below shows it.
    f.clock.advance(500);
    ASSERT_EQ(model->titleSymbol(), Symbol::saved);
    model->titleRowAppeared();
    EXPECT_EQ(model->titleSymbol(), Symbol::hoverPencil);
    EXPECT_EQ(model->editingTitle(), QStringLiteral("Weekly syn"));

    // A dirty field keeps its text.
    model->setEditingTitle(QStringLiteral("Typing"));
    model->titleRowAppeared();
    EXPECT_EQ(model->editingTitle(), QStringLiteral("Typing"));
}

TEST(TitleToPersist, KeepsSpacesAroundRealText)
{
    // Surrounding spaces are kept; only a title with no non-blank character maps to nullopt.
    EXPECT_EQ(RecordsModel::titleToPersist(QStringLiteral(" a ")), QStringLiteral(" a "));
    EXPECT_EQ(RecordsModel::titleToPersist(QStringLiteral(" \n\t")), std::nullopt);
    EXPECT_EQ(RecordsModel::titleToPersist(QString()), std::nullopt);
}
