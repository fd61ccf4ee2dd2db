/*
 * Tests the delete card of RecordsModel against scripted meeting-service calls. The test answers
 * each exported-file lookup and each deletion by hand, by index into the recorded calls, so late,
 * dropped and replaced answers can be ordered exactly. The card goes from checking to readyNoFile
 * or readyFileFound, or straight to closed with feedback when the lookup times out. From there it
 * can pass through askingAboutFile, then deleting, and ends closed. Other tests cover which
 * answers count, refusals for active meetings, how the selection follows a deletion, and answers
 * arriving after the model is destroyed.
 */
#include "core/records/RecordsModel.h"
#include "core/records/RecordsTestSupport.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace kelvara;
using namespace kelvara::test;
using Card = RecordsModel::DeleteCard;
using Lookup = MeetingService::ExportedFileLookupResult;
using Outcome = MeetingService::DeleteOutcome;

namespace kelvara {
// Lets gtest print a card by its string form in failure messages; it sits in the card's namespace
// so argument-dependent lookup finds it.
inline void PrintTo(RecordsModel::DeleteCard card, std::ostream* out) { *out << toString(card).toStdString(); }
} // namespace kelvara

namespace {

const QString activeText = QStringLiteral("Cannot delete an active recording. Stop recording first.");
const QString failedText = QStringLiteral("Could not delete meeting. Try again.");
const QString lookupText = QStringLiteral("Could not check for an exported file. Try again.");

class Deletion : public ::testing::Test {
protected:
    RecordsFixture f;
    std::unique_ptr<RecordsModel> model = std::make_unique<RecordsModel>(f.recordsCollaborators());

    // Invokes the stored callback of the index-th recorded lookup; at() throws if that call was
    // never made.
    void answerLookup(size_t index, const Lookup& answer) { f.scripted.lookups.at(index).second(answer); }
    // An outcome that reports the meeting gone first removes its row from the database, so the
    // model's reload after the answer no longer finds it.
    void answerDeletion(size_t index, const Outcome& outcome)
    {
        auto& d = f.scripted.deletions.at(index);
        if (outcome.meetingGone())
            f.db().write([&](SQLite::Database& db) { Meeting::deleteById(db, d.id); });
        d.answer(outcome);
    }
};

} // namespace

TEST_F(Deletion, TransitionsOfTheCard)
{
    // lookup answer, then the buttons pressed, then the deletion's answer → the end.
    struct Case {
        const char* name;
        Lookup lookup;
        bool askAboutFile;
        bool withFile;
        std::optional<bool> deleted; // nothing: no deletion expected
        Card afterLookup;
        std::optional<QString> feedback;
        bool gone;
    };
    // timedOut is the only case with no deletion: the card closes right after the lookup with
    // lookupText. A refused deletion closes with failedText and keeps the meeting.
    const Case cases[] = {
        {"notFound, deleted", Lookup::notFound(), false, false, true, Card::readyNoFile, std::nullopt, true},
        {"notFound, refused", Lookup::notFound(), false, false, false, Card::readyNoFile, failedText, false},
        {"found, keep file", Lookup::found(QStringLiteral("/x.md")), true, false, true, Card::readyFileFound, std::nullopt, true},
        {"found, file too", Lookup::found(QStringLiteral("/x.md")), true, true, true, Card::readyFileFound, std::nullopt, true},
        {"found, refused", Lookup::found(QStringLiteral("/x.md")), true, true, false, Card::readyFileFound, failedText, false},
        {"timedOut", Lookup::timedOut(), false, false, std::nullopt, Card::closed, lookupText, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts with empty call records, so index 0 is this case's call; meetings left
        // over are removed at the end of the case.
        f.scripted.lookups.clear();
        f.scripted.deletions.clear();
        const Meeting m = f.insert(QStringLiteral("Weekly"), 0);
        model->appear();
        model->prepareDelete(m);
        EXPECT_EQ(model->deleteCard(), Card::checking);
        ASSERT_EQ(f.scripted.lookups.size(), 1u);
        EXPECT_EQ(f.scripted.lookups[0].first, m.id);
        answerLookup(0, c.lookup);
        EXPECT_EQ(model->deleteCard(), c.afterLookup);
        EXPECT_FALSE(model->hasDeleteLookupTask());
        if (!c.deleted) {
            EXPECT_EQ(model->deleteFeedback(), c.feedback);
            EXPECT_FALSE(model->meetingToDelete());
            EXPECT_TRUE(f.scripted.deletions.empty());
            EXPECT_TRUE(f.stored(m.id).has_value());
            f.db().write([&](SQLite::Database& d) { Meeting::deleteById(d, m.id); });
            continue;
        }
        if (c.askAboutFile) {
            model->askAboutExportedFile();
            EXPECT_EQ(model->deleteCard(), Card::askingAboutFile);
        }
        model->performDelete(c.withFile);
        EXPECT_EQ(model->deleteCard(), Card::deleting);
        ASSERT_EQ(f.scripted.deletions.size(), 1u);
        EXPECT_EQ(f.scripted.deletions[0].withFile, c.withFile);
        answerDeletion(0, *c.deleted ? Outcome::deleted() : Outcome::failed());
        EXPECT_EQ(model->deleteCard(), Card::closed);
        EXPECT_EQ(model->deleteFeedback(), c.feedback);
        EXPECT_EQ(f.stored(m.id).has_value(), !c.gone);
        if (!c.gone)
            f.db().write([&](SQLite::Database& d) { Meeting::deleteById(d, m.id); });
        // Clears the selection so the next case starts without one.
        f.router.setSelectedMeetingId(std::nullopt);
    }
}

TEST_F(Deletion, ANewRequestReplacesTheCheckingCardAndOnlyItsAnswerCounts)
{
    const Meeting a = f.insert(QStringLiteral("A"), 0);
    const Meeting b = f.insert(QStringLiteral("B"), 10);
    model->appear();
    model->prepareDelete(a);
    model->prepareDelete(b);
    ASSERT_EQ(f.scripted.lookups.size(), 2u);
    // A's answer arrives after B replaced the card and is ignored: no feedback, and the card stays
    // checking for B.
    answerLookup(0, Lookup::timedOut()); // A's late answer
    EXPECT_EQ(model->deleteCard(), Card::checking);
    EXPECT_EQ(model->meetingToDelete()->id, b.id);
    EXPECT_FALSE(model->deleteFeedback());
    answerLookup(1, Lookup::found(QStringLiteral("/b.md")));
    EXPECT_EQ(model->deleteCard(), Card::readyFileFound);
}

TEST_F(Deletion, CancelDuringTheLookupDropsItsAnswer)
{
    const Meeting m = f.insert(QStringLiteral("A"), 0);
    model->appear();
    model->prepareDelete(m);
    model->cancelPendingDelete();
    EXPECT_EQ(model->deleteCard(), Card::closed);
    // After the cancel, a late timed-out answer must not produce the lookup feedback.
    answerLookup(0, Lookup::timedOut());
    EXPECT_EQ(model->deleteCard(), Card::closed);
    EXPECT_FALSE(model->deleteFeedback());
    // Cancelled and asked again for the same meeting: the first answer still counts for nothing.
    model->prepareDelete(m);
    // The stale first lookup answers found but the card stays checking; only the new lookup at
    // index 1 decides.
    answerLookup(0, Lookup::found(QStringLiteral("/a.md")));
    EXPECT_EQ(model->deleteCard(), Card::checking);
    answerLookup(1, Lookup::notFound());
    EXPECT_EQ(model->deleteCard(), Card::readyNoFile);
}

TEST_F(Deletion, ADoubleDeleteMakesOneCall)
{
    const Meeting m = f.insert(QStringLiteral("A"), 0);
    model->appear();
    model->prepareDelete(m);
    answerLookup(0, Lookup::notFound());
    model->performDelete(false);
    // Once deleting, further presses, with or without the file, make no new call.
    model->performDelete(false);
    model->performDelete(true);
    EXPECT_EQ(f.scripted.deletions.size(), 1u);
}

TEST_F(Deletion, RefusalsForActiveMeetingsCloseAnyOpenCard)
{
    const Meeting other = f.insert(QStringLiteral("Other"), 0);
    const Meeting recording = f.insert(QStringLiteral("Rec"), 10, MeetingStatus::recording);
    const Meeting paused = f.insert(QStringLiteral("Paused"), 20, MeetingStatus::paused);
    const Meeting active = f.insert(QStringLiteral("Active"), 30, MeetingStatus::complete);
    // Marks this completed meeting as the current one, so it is refused like the recording and
    // paused ones.
    f.scripted.current = active.id;
    model->appear();
    for (const Meeting& m : {recording, paused, active}) {
        SCOPED_TRACE(m.title.toStdString());
        // Opening a card for the other meeting first shows that a refusal closes an open card, not
        // just declines to open one.
        model->prepareDelete(other);
        EXPECT_EQ(model->deleteCard(), Card::checking);
        model->prepareDelete(m);
        EXPECT_EQ(model->deleteCard(), Card::closed);
        EXPECT_EQ(model->deleteFeedback(), activeText);
    }
    // The card for "other" was closed: its lookup's answer changes nothing.
    for (auto& [id, answer] : f.scripted.lookups)
        answer(Lookup::notFound());
    EXPECT_EQ(model->deleteCard(), Card::closed);
    // For a meeting that is not active, the refusal message is the generic failedText.
    EXPECT_EQ(model->deleteRefusalMessage(other), failedText);
}

TEST_F(Deletion, DeletingTheSelectedMeetingSelectsTheNewestAndOthersLeaveTheSelection)
{
    const Meeting older = f.insert(QStringLiteral("Older"), 0);
    const Meeting middle = f.insert(QStringLiteral("Middle"), 10);
    const Meeting newest = f.insert(QStringLiteral("Newest"), 20);
    // Gives the newest meeting a transcript, so the detail has something to show and later to
    // clear.
    f.insertTranscript(newest.id, {QStringLiteral("Me: hello")});
    model->appear();
    ASSERT_EQ(f.router.selectedMeetingId(), newest.id);

    // Not selected: the selection and the detail stay.
    model->prepareDelete(older);
    answerLookup(0, Lookup::notFound());
    model->performDelete(false);
    answerDeletion(0, Outcome::deleted());
    EXPECT_EQ(f.router.selectedMeetingId(), newest.id);
    EXPECT_TRUE(model->showsTranscript());
    EXPECT_EQ(model->recentMeetings().size(), 2u);

    // Selected: cleared, then the reload selects the newest remaining one.
    model->prepareDelete(newest);
    answerLookup(1, Lookup::notFound());
    model->performDelete(false);
    answerDeletion(1, Outcome::deleted());
    EXPECT_EQ(f.router.selectedMeetingId(), middle.id);
    EXPECT_FALSE(model->transcript());
    EXPECT_TRUE(model->transcriptRows().empty());

    // The last one: the list empties and the header gives way to the empty state.
    model->prepareDelete(middle);
    answerLookup(2, Lookup::notFound());
    model->performDelete(false);
    answerDeletion(2, Outcome::deleted());
    EXPECT_TRUE(model->recentMeetings().empty());
    EXPECT_FALSE(model->showsHeader());
    EXPECT_FALSE(f.router.selectedMeetingId());
}

TEST_F(Deletion, ADeletionWhoseCardWasReplacedIsDropped)
{
    const Meeting a = f.insert(QStringLiteral("A"), 0);
    const Meeting b = f.insert(QStringLiteral("B"), 10);
    model->appear();
    model->prepareDelete(a);
    answerLookup(0, Lookup::notFound());
    model->performDelete(false);
    model->prepareDelete(b);
    EXPECT_EQ(model->deleteCard(), Card::checking);
    // answerDeletion removed A's row from the database, so still listing two meetings shows the
    // model did not reload.
    answerDeletion(0, Outcome::deleted());
    EXPECT_EQ(model->deleteCard(), Card::checking);
    EXPECT_EQ(model->meetingToDelete()->id, b.id);
    EXPECT_EQ(model->recentMeetings().size(), 2u); // not reloaded by the dropped answer
}

TEST_F(Deletion, AnAnswerAfterTheModelIsGoneIsDropped)
{
    const Meeting m = f.insert(QStringLiteral("A"), 0);
    model->appear();
    f.router.setSelectedMeetingId(m.id);
    model->prepareDelete(m);
    answerLookup(0, Lookup::notFound());
    model->performDelete(false);
    // Destroys the model while its deletion is pending; the answer below must find nothing to
    // update.
    model.reset();
    answerDeletion(0, Outcome::deleted());
    // Applied, the answer would have cleared the selection of the meeting it deleted.
    EXPECT_EQ(f.router.selectedMeetingId(), m.id);
    f.scripted.lookups.clear();
}

TEST_F(Deletion, AMeetingDeletedWhoseFileStayedSaysWhere)
{
    const Meeting m = f.insert(QStringLiteral("A"), 0);
    f.insert(QStringLiteral("B"), 10);
    model->appear();
    f.router.setSelectedMeetingId(m.id);
    model->prepareDelete(m);
    answerLookup(0, Lookup::found(QStringLiteral("/exports/A.md")));
    model->askAboutExportedFile();
    model->performDelete(true);
    // fileKept deletes the meeting but reports the path it could not remove. The feedback names
    // that path, the list drops to the one other meeting, and the selection moves off the deleted
    // one.
    answerDeletion(0, Outcome::fileKept(QStringLiteral("/exports/A.md")));
    EXPECT_EQ(model->deleteCard(), Card::closed);
    EXPECT_EQ(model->deleteFeedback(),
              QStringLiteral("Meeting deleted, but its exported file couldn't be removed: /exports/A.md"));
    EXPECT_EQ(model->recentMeetings().size(), 1u);
    EXPECT_NE(f.router.selectedMeetingId(), m.id);
}
