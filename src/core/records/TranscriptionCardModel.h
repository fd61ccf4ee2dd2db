#pragma once

#include "core/records/ModelTimers.h"
#include "core/records/RecordsLibrary.h"
#include "core/records/TranscriptionPanelState.h"
#include "core/store/Meeting.h"

#include <QDateTime>
#include <QObject>
#include <QUuid>

#include <optional>

namespace kelvara {

class DatabaseManager;
class NavigationRouter;
class RecordingCoordinator;

// The state behind the transcription card above the records view: the meeting in focus (the one
// being recorded, else the selected one), a short ready window after its transcription completes,
// and the card's state derived from both and the shared recording state. Main thread only.
class TranscriptionCardModel : public QObject {
    Q_OBJECT
public:
    struct Collaborators {
        DatabaseManager& database;
        RecordingCoordinator& recording;
        NavigationRouter& router;
        Clock& clock;
        RecordsLibrary library;
    };

    struct CompletionMarker {
        QUuid meetingId;
        QDateTime at;
        bool operator==(const CompletionMarker&) const = default;
    };

    static constexpr qint64 readyWindowClearMs = 10100;
    static constexpr qint64 secondLookMs = 1000;

    explicit TranscriptionCardModel(Collaborators collaborators, QObject* parent = nullptr);

    // The card came into view: reads the meeting in focus.
    void appear();
    // Rereads the meeting in focus; none when the database is closed, the read fails or the row
    // is gone.
    void reloadMeeting();
    // Opens the ready window when the meeting in focus has just completed its transcription;
    // never restarts an open one.
    void markCompletionIfReady();
    // The card's button: hands retryMeetingId() to transcription again, then rereads.
    void retry();

    const std::optional<Meeting>& meeting() const { return meeting_; }
    const std::optional<CompletionMarker>& completionMarker() const { return completionMarker_; }
    // The marker names the meeting in focus and the clock is still inside its window.
    bool recentlyCompleted() const;
    TranscriptionPanelState panelState() const;
    // The meeting to retry: only for a failed or waiting meeting whose audio folder exists.
    std::optional<QUuid> retryMeetingId() const;

signals:
    // Anything the card shows may have changed.
    void changed();

private:
    void onSelectionWritten(const std::optional<QUuid>& id);
    void onTranscribingWritten(bool value);
    void followTranscriptionEnd(bool isTranscribing);

    Collaborators c_;
    ModelTimers timers_;
    std::optional<Meeting> meeting_;
    std::optional<CompletionMarker> completionMarker_;
    // What the router and the coordinator last said: both announce equal values too.
    std::optional<QUuid> observedSelection_;
    bool observedTranscribing_ = false;
};

} // namespace kelvara
