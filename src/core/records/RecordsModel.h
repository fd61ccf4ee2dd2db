#pragma once

#include "core/common/AppEvents.h"
#include "core/records/ModelTimers.h"
#include "core/records/NotesToast.h"
#include "core/records/RecordsLibrary.h"
#include "core/records/TranscriptTimeline.h"
#include "core/store/Meeting.h"
#include "core/store/MeetingNote.h"
#include "core/store/Project.h"
#include "core/store/Segment.h"
#include "core/store/Transcript.h"
#include "core/transcription/ModelDownloadService.h"

#include <QObject>
#include <QString>
#include <QUuid>

#include <optional>
#include <vector>

namespace kelvara {

class DatabaseManager;
class DefaultsStore;
class NavigationRouter;
class RecordingCoordinator;

// The status line under the title: whether the meeting's audio is still on disk and how long the
// meeting lasted.
struct MeetingStatusLine {
    enum class Audio { none, preserved, cleared };

    bool shown = false;
    Audio audio = Audio::none;
    bool retryButton = false; // "Retry Transcription", only while nothing is transcribed
    std::optional<QString> duration;

    // Shown for a meeting with a transcript or in error.
    static MeetingStatusLine make(const Meeting& meeting, bool hasTranscript, bool audioExists, bool isTranscribing);
    bool operator==(const MeetingStatusLine&) const = default;
};

// The card of a meeting that waits for the speech model, by the download's state.
struct SpeechModelCard {
    enum class Progress { checking, downloading, downloadingFraction, downloadButton };

    Progress progress = Progress::downloadButton;
    // "Checking…", "Downloading…", or the fraction rounded half away from zero as "43%".
    QString progressText;
    double fraction = 0;
    bool transcribeNow = false; // only while the audio folder exists
    std::optional<QString> failureMessage;

    static SpeechModelCard make(const ModelDownloadState& state, bool audioExists);
    bool operator==(const SpeechModelCard&) const = default;
};

// The state of the records view: the meetings newest first, the selection it follows through the
// router, the selected meeting's detail and transcript rows, title editing, the banners and the
// toast. Every delay runs on the injected clock; the database reads are synchronous. Main thread.
class RecordsModel : public QObject {
    Q_OBJECT
public:
    struct Collaborators {
        DatabaseManager& database;
        RecordingCoordinator& recording;
        NavigationRouter& router;
        ModelDownloadService& modelDownload;
        AppEvents& events;
        DefaultsStore& defaults;
        Clock& clock;
        RecordsLibrary library;
    };

    enum class TitleSymbol { saved, dirty, hoverPencil };

    static constexpr qint64 titleSaveDelayMs = 500;
    static constexpr qint64 firstLateReloadMs = 3000;
    static constexpr qint64 secondLateReloadMs = 8000;

    explicit RecordsModel(Collaborators collaborators, QObject* parent = nullptr);

    // --- Lifecycle ---
    // The view came into view: reloads the meetings and the folders.
    void appear();
    // Rereads all meetings; selects the newest when nothing is selected and rereads the selected
    // meeting's detail. Nothing at all while the database is closed.
    void loadRecentMeetings();
    // Rereads a meeting's latest note, transcript, segments and rows. Nothing while the database
    // is closed; a failed read leaves that value empty.
    void load(const Meeting& meeting);
    void loadAvailableProjects();

    // --- Reading ---
    const std::vector<Meeting>& recentMeetings() const { return recentMeetings_; }
    std::optional<QUuid> selectedMeetingId() const;
    // The selected meeting when it is in the loaded list.
    std::optional<Meeting> selectedMeeting() const;
    const std::optional<MeetingNote>& latestNote() const { return latestNote_; }
    const std::optional<Transcript>& transcript() const { return transcript_; }
    const std::vector<Segment>& segments() const { return segments_; }
    const std::vector<TranscriptTimeline::Row>& transcriptRows() const { return transcriptRows_; }
    const std::vector<Project>& availableProjects() const { return availableProjects_; }
    bool isTranscribing() const;
    ModelDownloadState downloadState() const;

    // --- Sections ---
    bool showsSpeechModelCard() const;
    bool showsHeader() const { return !recentMeetings_.empty(); } // else the empty state
    bool showsTitleRow() const;
    bool showsStatusLine() const;
    bool showsTranscript() const;
    MeetingStatusLine statusLine() const;
    SpeechModelCard speechModelCard() const;
    // The selected meeting's start as the header shows it.
    std::optional<QString> selectedMeetingDateText() const;

    // --- Empty state ---
    // "Go to Listen": asks the shell for the Listen tab and changes nothing here.
    void goToListen();

    // --- Title editing ---
    const QString& editingTitle() const { return editingTitle_; }
    bool titleIsDirty() const { return titleIsDirty_; }
    bool titleSaved() const { return titleSaved_; }
    bool titleHovered() const { return titleHovered_; }
    TitleSymbol titleSymbol() const;
    // A change of the field's text: saved 0.5 s after the last change unless it equals the stored
    // title.
    void setEditingTitle(const QString& text);
    void setTitleHovered(bool hovered);
    // The title row came into view.
    void titleRowAppeared();
    // Replaces any waiting save by one of newTitle for meetingId, 0.5 s from now.
    void saveMeetingTitle(const QUuid& meetingId, const QString& newTitle);
    // The title unchanged when it has characters besides white space; none otherwise.
    static std::optional<QString> titleToPersist(const QString& title);

    // --- Actions of the detail ---
    // "Retry Transcription" of the status line and "Transcribe Now" of the speech-model card.
    void retryTranscription();
    // "Download Model".
    void downloadModel();

    // --- Banners and toast ---
    const std::optional<QString>& deleteFeedback() const { return deleteFeedback_; }
    void setDeleteFeedback(const std::optional<QString>& feedback);
    bool showExportWarning() const { return showExportWarning_; }
    void setShowExportWarning(bool show);
    bool showMeetingPicker() const { return showMeetingPicker_; }
    void setShowMeetingPicker(bool show);
    const std::optional<NotesToast>& toast() const { return toast_; }
    int toastGeneration() const { return toastGeneration_; }
    // Shows toast at once, replacing any, and hides it after its time unless a newer one came.
    void showToast(const NotesToast& toast);
    void closeToast();

    // --- Pure rules ---
    // "<1m", "42m", "1h 5m", "2h"; none for no duration or one of 0 s or less.
    static std::optional<QString> meetingDurationText(std::optional<qint64> seconds);
    // The date in the abbreviated style and the time in the short style of the user's locale.
    static QString dateText(const QDateTime& time);
    static bool pathExists(const QString& path);

signals:
    // Any state of the view may have changed.
    void changed();
    // The transcript's rows were replaced by different ones.
    void transcriptRowsChanged();
    // loadRecentMeetings() read the list.
    void meetingsReloaded();

private:
    void onSelectionWritten(const std::optional<QUuid>& id);
    void applySelectionChange(const std::optional<QUuid>& id);
    void onTranscribingWritten(bool value);
    void runTitleSave(const QUuid& meetingId, const QString& newTitle);

    Collaborators c_;
    ModelTimers timers_;
    std::vector<Meeting> recentMeetings_;
    std::optional<MeetingNote> latestNote_;
    std::optional<Transcript> transcript_;
    std::vector<Segment> segments_;
    std::vector<TranscriptTimeline::Row> transcriptRows_;
    std::vector<Project> availableProjects_;
    bool showExportWarning_ = false;
    std::optional<NotesToast> toast_;
    int toastGeneration_ = 0;
    QString editingTitle_;
    bool titleIsDirty_ = false;
    bool titleSaved_ = false;
    bool titleHovered_ = false;
    std::optional<TimerId> titleSaveTimer_;
    bool showMeetingPicker_ = false;
    std::optional<QString> deleteFeedback_;
    // What the router and the coordinator last said: both announce equal values too.
    std::optional<QUuid> observedSelection_;
    bool observedTranscribing_ = false;
};

QString toString(RecordsModel::TitleSymbol symbol);

} // namespace kelvara
