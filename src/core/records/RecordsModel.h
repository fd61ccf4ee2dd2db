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

class Clipboard;
class DatabaseManager;
class DefaultsStore;
class FolderChooser;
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
        // Copy's clipboard and the folder prompt's chooser; without them those do nothing.
        Clipboard* clipboard = nullptr;
        FolderChooser* folderChooser = nullptr;
    };

    // The delete confirmation card, as its flags encode it.
    enum class DeleteCard { closed, checking, readyNoFile, readyFileFound, askingAboutFile, deleting };
    // The transcript's export formats, in menu order.
    enum class ExportChoice { markdown, obsidian, json, subtitles };

    enum class TitleSymbol { saved, dirty, hoverPencil };

    static constexpr qint64 titleSaveDelayMs = 500;
    static constexpr qint64 firstLateReloadMs = 3000;
    static constexpr qint64 secondLateReloadMs = 8000;
    static constexpr double deleteLookupTimeoutSeconds = 3.0;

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

    // --- Actions row ---
    bool showsActionsRow() const { return selectedMeeting().has_value() && !availableProjects_.empty(); }
    // The selected meeting's folder when it is among the loaded folders.
    std::optional<Project> assignedProject() const;
    bool exportedFileMissing() const { return exportedFileMissing_; }
    // "Exported file missing" with "Export again": only for a meeting in a known folder.
    bool showsMissingFileWarning() const { return exportedFileMissing_ && assignedProject().has_value(); }
    // Files the meeting (none: takes it out of its folder), reloads and checks its file again.
    void assignMeetingToFolder(const Meeting& meeting, const std::optional<QUuid>& projectId);
    // The row's menu: files the selected meeting.
    void assignSelectedMeeting(const std::optional<QUuid>& projectId);
    // "Export again".
    void reExport();
    // Asks, off the main thread, whether the selected meeting's exported file has gone; the
    // answer counts only while that meeting is still selected.
    void refreshExportedFileStatus();

    // --- Folder prompt ---
    bool showFolderTip() const { return showFolderTip_; }
    // A line under the prompt: why the chosen folder cannot be used (checked as the Settings
    // section checks it), or "Couldn't create the folder. Try again." when it was not stored.
    bool folderCreationFailed() const { return folderCreationFailed_; }
    QString folderPromptErrorText() const { return folderPromptError_; }
    void updateFolderTipVisibility();
    static bool folderTipShown(bool dismissed, bool hasFolders, qint64 recordingCount);
    // "Choose Folder…": asks the chooser for a directory and makes a folder of it.
    void pickFolder();
    // The chooser's answer: nothing (cancelled) leaves all as it was.
    void folderChosen(const std::optional<QString>& path);
    // A folder was made from the prompt: files the selected meeting and closes the prompt for good.
    void folderCreated(const Project& project);
    // The prompt's close button.
    void dismissFolderTip();

    // --- Copy and export ---
    // The transcript's text on the clipboard; nothing for an empty one.
    void copyTranscript();
    // "Export": the default format of "export.defaultFormat".
    void exportDefault();
    void exportAs(ExportChoice choice);
    void handleExportResult(const ExportService::SaveResult& result);
    // Raises the privacy warning the first time ever.
    void showExportPrivacyNotice();
    // "obsidian" selects Obsidian; everything else Markdown.
    static ExportChoice defaultExportChoice(const QString& storedFormat);

    // --- Picker ---
    static QString meetingCountLabel(int count);
    static QString strippingHTMLTags(const QString& text);
    bool isSelected(const QUuid& meetingId) const;
    void selectMeetingFromPicker(const Meeting& meeting);
    void chooseSearchResult(const SearchResult& result);
    // What the drop-down lists.
    enum class PickerContent { noResults, results, meetings };
    PickerContent pickerContent() const;
    // No results for "<query>", the query as typed.
    QString noResultsText() const;

    // --- Search ---
    const QString& meetingSearchQuery() const { return meetingSearchQuery_; }
    const std::vector<SearchResult>& searchResults() const { return searchResults_; }
    bool isSearching() const { return isSearching_; }
    quint64 searchGeneration() const { return searchGeneration_; }
    // The field's text changed: searches, and opens the drop-down for a non-empty text.
    void setMeetingSearchQuery(const QString& query);
    void performSearch(const QString& query);
    // The clear button.
    void clearSearch();
    // The picker button: empties the query and the results, then opens or closes the drop-down.
    void toggleMeetingPicker();

    // --- Deletion ---
    const std::optional<Meeting>& meetingToDelete() const { return meetingToDelete_; }
    bool showDeleteConfirm() const { return showDeleteConfirm_; }
    bool showDeleteExportConfirm() const { return showDeleteExportConfirm_; }
    bool deletedMeetingHasExport() const { return deletedMeetingHasExport_; }
    bool isPreparingDelete() const { return isPreparingDelete_; }
    bool isDeletingMeeting() const { return isDeletingMeeting_; }
    bool hasDeleteLookupTask() const { return deleteLookupTask_.has_value(); }
    DeleteCard deleteCard() const;
    void prepareDelete(const Meeting& meeting);
    void cancelPendingDelete();
    // "Delete" of a card whose meeting has an exported file: asks about the file.
    void askAboutExportedFile();
    void performDelete(bool deleteExportedFile);
    QString deleteRefusalMessage(const Meeting& meeting) const;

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
    void applyDeletion(const Meeting& meeting, bool wasSelected, const MeetingService::DeleteOutcome& outcome);
    // Wraps a main-thread answer so that it is dropped once this model is gone.
    template <class T>
    std::function<void(T)> guarded(std::function<void(T)> answer);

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
    bool exportedFileMissing_ = false;
    bool showFolderTip_ = false;
    bool folderCreationFailed_ = false;
    QString folderPromptError_;
    QString meetingSearchQuery_;
    std::vector<SearchResult> searchResults_;
    bool isSearching_ = false;
    quint64 searchGeneration_ = 0;
    std::optional<Meeting> meetingToDelete_;
    bool showDeleteConfirm_ = false;
    bool showDeleteExportConfirm_ = false;
    bool deletedMeetingHasExport_ = false;
    bool isPreparingDelete_ = false;
    bool isDeletingMeeting_ = false;
    // The running lookup, by number: cancelling forgets the number, so its answer is dropped.
    std::optional<quint64> deleteLookupTask_;
    quint64 deleteLookupCounter_ = 0;
    // What the router and the coordinator last said: both announce equal values too.
    std::optional<QUuid> observedSelection_;
    bool observedTranscribing_ = false;
};

QString toString(RecordsModel::TitleSymbol symbol);
QString toString(RecordsModel::DeleteCard card);

} // namespace kelvara
