/*
 * Keeps the meeting shown by the transcription card and marks it as just completed for a while
 * after its transcription ends. It follows the router's selection and the coordinator's
 * transcribing flag, rereading the meeting from the database on each real change.
 * markCompletionIfReady() sets a marker that a timer clears later. panelState() combines the
 * coordinator's progress with the meeting and that marker. retry() is offered only when the panel
 * allows it and the meeting's audio folder exists.
 */
#include "core/records/TranscriptionCardModel.h"

#include "core/capture/RecordingCoordinator.h"
#include "core/notices/NavigationRouter.h"
#include "core/store/DatabaseManager.h"

#include <QFileInfo>

namespace kelvara {

TranscriptionCardModel::TranscriptionCardModel(Collaborators collaborators, QObject* parent)
    : QObject(parent), c_(std::move(collaborators)), timers_(c_.clock, this)
{
    // Seeding the observed values lets the handlers ignore announcements that repeat what is
    // already known.
    observedSelection_ = c_.router.selectedMeetingId();
    observedTranscribing_ = c_.recording.isTranscribing();
    connect(&c_.router, &NavigationRouter::selectedMeetingIdChanged, this, &TranscriptionCardModel::onSelectionWritten);
    connect(&c_.recording, &RecordingCoordinator::isTranscribingChanged, this,
            &TranscriptionCardModel::onTranscribingWritten);
    // Progress and phase changes only need a redraw, not a reread.
    connect(&c_.recording, &RecordingCoordinator::transcriptionProgressChanged, this, &TranscriptionCardModel::changed);
    connect(&c_.recording, &RecordingCoordinator::transcriptionPhaseChanged, this, &TranscriptionCardModel::changed);
}

void TranscriptionCardModel::appear() { reloadMeeting(); }

void TranscriptionCardModel::reloadMeeting()
{
    // Reset first, so a closed database, no id or a failed read all leave no meeting.
    meeting_.reset();
    if (const auto db = c_.database.databaseIfOpen()) {
        // The library's current meeting wins when that hook is set; the router's selection is the
        // fallback.
        std::optional<QUuid> id = c_.library.currentMeetingId ? c_.library.currentMeetingId() : std::nullopt;
        if (!id)
            id = c_.router.selectedMeetingId();
        if (id) {
            try {
                meeting_ = db->read([&](SQLite::Database& d) { return Meeting::fetchOne(d, *id); });
            } catch (const std::exception&) {
                meeting_.reset();
            }
        }
    }
    emit changed();
}

void TranscriptionCardModel::markCompletionIfReady()
{
    // Marks only a complete meeting that is the coordinator's transcribing meeting. It marks it
    // once: an existing marker for the same meeting is not restarted.
    if (!meeting_ || meeting_->status != MeetingStatus::complete)
        return;
    if (c_.recording.transcribingMeetingId() != meeting_->id)
        return;
    if (completionMarker_ && completionMarker_->meetingId == meeting_->id)
        return;
    const CompletionMarker marker{meeting_->id, c_.clock.now()};
    completionMarker_ = marker;
    emit changed();
    // The callback holds its own marker, so a newer marker set meanwhile makes it do nothing.
    timers_.after(readyWindowClearMs, [this, marker] {
        if (completionMarker_ != marker)
            return;
        completionMarker_.reset();
        emit changed();
    });
}

void TranscriptionCardModel::retry()
{
    const auto id = retryMeetingId();
    if (!id)
        return;
    if (c_.library.retryTranscription)
        c_.library.retryTranscription(*id);
    // Rereads so the card shows whatever status the retry stored.
    reloadMeeting();
}

bool TranscriptionCardModel::recentlyCompleted() const
{
    // The ready-window check against the clock also expires the marker before the clearing timer
    // runs.
    return meeting_ && completionMarker_ && completionMarker_->meetingId == meeting_->id
        && TranscriptionPanelState::isWithinReadyWindow(completionMarker_->at, c_.clock.now());
}

TranscriptionPanelState TranscriptionCardModel::panelState() const
{
    return TranscriptionPanelState::derive(c_.recording.isTranscribing(), c_.recording.transcriptionProgress(),
                                           c_.recording.transcriptionPhase(), meeting_, recentlyCompleted());
}

std::optional<QUuid> TranscriptionCardModel::retryMeetingId() const
{
    if (!meeting_ || !panelState().showsRetryAction())
        return std::nullopt;
    if (meeting_->audioDirectory.isEmpty() || !QFileInfo::exists(meeting_->audioDirectory))
        return std::nullopt;
    return meeting_->id;
}

void TranscriptionCardModel::onSelectionWritten(const std::optional<QUuid>& id)
{
    if (id == observedSelection_)
        return;
    observedSelection_ = id;
    // A different selection drops any completion marker of the previous meeting.
    completionMarker_.reset();
    reloadMeeting();
}

void TranscriptionCardModel::onTranscribingWritten(bool value)
{
    // A repeated value only redraws.
    if (value == observedTranscribing_) {
        emit changed();
        return;
    }
    observedTranscribing_ = value;
    followTranscriptionEnd(value);
    // Reloads once more after secondLookMs, so a status stored after the first reload is still
    // picked up and can set the completion marker.
    timers_.after(secondLookMs, [this, value] { followTranscriptionEnd(value); });
}

void TranscriptionCardModel::followTranscriptionEnd(bool isTranscribing)
{
    reloadMeeting();
    if (!isTranscribing)
        markCompletionIfReady();
}

} // namespace kelvara
