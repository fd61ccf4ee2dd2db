/*
 * Drives the Records tab: loads the selected meeting's note, transcript and segments, derives what
 * the view shows (status line, model card, title row, folder tip, picker, delete card, toast) and
 * forwards actions to the RecordsLibrary operations. Selection lives in the navigation router; the
 * model mirrors it and reacts only to real changes. Asynchronous answers are wrapped by guarded
 * and, where replies can race, matched against a generation counter or task number so only the
 * latest applies. Delayed steps go through ModelTimers, so they end with the model. Nearly every
 * state change ends in changed().
 */
#include "core/records/RecordsModel.h"

#include "core/capture/RecordingCoordinator.h"
#include "core/common/DefaultsStore.h"
#include "core/library/ProjectService.h"
#include "core/records/FolderChooser.h"
#include "core/shell/Clipboard.h"
#include "core/notices/NavigationRouter.h"
#include "core/store/DatabaseManager.h"

#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QLoggingCategory>
#include <QPointer>
#include <QRegularExpression>

#include <cmath>

Q_LOGGING_CATEGORY(lcRecords, "com.kelvara.RecordsModel")

namespace kelvara {

// The line appears with a transcript or for a failed meeting. Example: an error meeting with no
// transcript and no audio on disk shows the line with only its duration and the default audio
// state.
MeetingStatusLine MeetingStatusLine::make(const Meeting& meeting, bool hasTranscript, bool audioExists, bool isTranscribing)
{
    MeetingStatusLine line;
    line.shown = hasTranscript || meeting.status == MeetingStatus::error;
    if (!line.shown)
        return line;
    if (audioExists) {
        line.audio = Audio::preserved;
        // Retry is offered only with the audio kept and is hidden while a transcription runs.
        line.retryButton = !isTranscribing;
    } else if (hasTranscript) {
        line.audio = Audio::cleared;
    }
    line.duration = RecordsModel::meetingDurationText(meeting.durationSeconds);
    return line;
}

// Maps the download state to the card's progress area; idle, completed, failed and unsupported all
// fall back to the download button.
SpeechModelCard SpeechModelCard::make(const ModelDownloadState& state, bool audioExists)
{
    SpeechModelCard card;
    switch (state.kind()) {
    case ModelDownloadState::Kind::checking:
        card.progress = Progress::checking;
        card.progressText = QStringLiteral("Checking\u2026");
        break;
    case ModelDownloadState::Kind::downloading:
        // A download without a known fraction shows the indeterminate text instead of a
        // percentage.
        if (state.fraction()) {
            card.progress = Progress::downloadingFraction;
            card.fraction = *state.fraction();
            // lround rounds halves away from zero: 0.125 shows 13%.
            card.progressText = QStringLiteral("%1%").arg(std::lround(card.fraction * 100));
        } else {
            card.progress = Progress::downloading;
            card.progressText = QStringLiteral("Downloading\u2026");
        }
        break;
    case ModelDownloadState::Kind::idle:
    case ModelDownloadState::Kind::completed:
    case ModelDownloadState::Kind::failed:
    case ModelDownloadState::Kind::unsupported:
        card.progress = Progress::downloadButton;
        break;
    }
    // Transcribe-now follows only whether audio exists, not the download state; only a failed
    // state carries a message.
    card.transcribeNow = audioExists;
    if (state.kind() == ModelDownloadState::Kind::failed)
        card.failureMessage = state.message();
    return card;
}

// Both mirrored values are seeded before connecting, so a first signal that repeats them is not
// taken as a change.
RecordsModel::RecordsModel(Collaborators collaborators, QObject* parent)
    : QObject(parent), c_(std::move(collaborators)), timers_(c_.clock, this)
{
    observedSelection_ = c_.router.selectedMeetingId();
    observedTranscribing_ = c_.recording.isTranscribing();
    connect(&c_.router, &NavigationRouter::selectedMeetingIdChanged, this, &RecordsModel::onSelectionWritten);
    connect(&c_.recording, &RecordingCoordinator::isTranscribingChanged, this, &RecordsModel::onTranscribingWritten);
    // Download progress only needs a repaint, so stateChanged goes straight to changed.
    connect(&c_.modelDownload, &ModelDownloadService::stateChanged, this, &RecordsModel::changed);
    // After an automatic export the toast reports it and the missing-file flag is checked again,
    // since the file may now exist.
    connect(&c_.events, &AppEvents::folderAutoExportDidFinish, this,
            [this](const FolderAutoExportResult& result) {
                showToast(NotesToast::folderExport(result));
                refreshExportedFileStatus();
            });
    connect(&c_.events, &AppEvents::meetingTitleDidSettle, this, [this] { loadRecentMeetings(); });
}

// ---------------------------------------------------------------------------------------------
// Lifecycle

void RecordsModel::appear()
{
    // Meetings load first so selectedMeeting() can find the router's selection for the steps after
    // it.
    loadRecentMeetings();
    loadAvailableProjects();
    refreshExportedFileStatus();
    updateFolderTipVisibility();
}

// Reloads the list and the selected meeting's detail; a closed database leaves everything as it
// was and signals nothing.
void RecordsModel::loadRecentMeetings()
{
    const auto db = c_.database.databaseIfOpen();
    if (!db)
        return;
    try {
        recentMeetings_ = db->read([](SQLite::Database& d) { return Meeting::recentFirst(d); });
    } catch (const std::exception& error) {
        qCWarning(lcRecords, "Failed to load meetings: %s", error.what());
        // A read failure empties the list rather than keeping stale meetings.
        recentMeetings_.clear();
    }
    emit meetingsReloaded();

    const auto selected = c_.router.selectedMeetingId();
    // With no selection the list's first meeting is selected and loaded; a selected id missing
    // from the list loads nothing and leaves the old detail.
    if (!selected && !recentMeetings_.empty()) {
        const Meeting newest = recentMeetings_.front();
        c_.router.setSelectedMeetingId(newest.id);
        load(newest);
    } else if (const auto meeting = selectedMeeting()) {
        // A title stored elsewhere (the one settled after transcription) replaces the header's,
        // unless the user is editing it.
        if (!titleIsDirty_ && !titleSaveTimer_)
            editingTitle_ = meeting->title;
        // The pending save counts as editing in the check above, so a title typed but not yet
        // written is not overwritten by the stored one.
        load(*meeting);
    }
    updateFolderTipVisibility();
    emit changed();
}

// The three reads fail independently: each failure clears only its own field, and segments are
// read, ordered by start_ms, only when a transcript exists.
void RecordsModel::load(const Meeting& meeting)
{
    const auto db = c_.database.databaseIfOpen();
    if (!db)
        return;
    try {
        latestNote_ = db->read([&](SQLite::Database& d) { return MeetingNote::latestForMeeting(d, meeting.id); });
    } catch (const std::exception&) {
        latestNote_.reset();
    }
    try {
        transcript_ = db->read([&](SQLite::Database& d) { return Transcript::fetchFirst(d, "WHERE meeting_id = ?", meeting.id); });
    } catch (const std::exception&) {
        transcript_.reset();
    }
    segments_.clear();
    if (transcript_) {
        try {
            segments_ = db->read([&](SQLite::Database& d) {
                return Segment::fetchAll(d, "WHERE transcript_id = ? ORDER BY start_ms", transcript_->id);
            });
        } catch (const std::exception&) {
            segments_.clear();
        }
    }
    // Rows are built only from a non-empty full text; otherwise rows stays empty.
    std::vector<TranscriptTimeline::Row> rows;
    if (transcript_ && !transcript_->full_text.isEmpty())
        rows = TranscriptTimeline::rows(transcript_->full_text, segments_);
    // A reload of the same transcript keeps the view's scroll position and selection.
    if (rows != transcriptRows_) {
        transcriptRows_ = std::move(rows);
        emit transcriptRowsChanged();
    }
    // changed is emitted even when the rows are equal, since the note or segments may differ.
    emit changed();
}

void RecordsModel::loadAvailableProjects()
{
    // An unbound allProjects yields no folders.
    availableProjects_ = c_.library.allProjects ? c_.library.allProjects() : std::vector<Project>{};
    emit changed();
}

// A router write that repeats the mirrored selection is ignored, so setting the same id twice
// neither reloads nor clears the banners.
void RecordsModel::onSelectionWritten(const std::optional<QUuid>& id)
{
    if (id == observedSelection_)
        return;
    observedSelection_ = id;
    applySelectionChange(id);
}

// A change clears the delete feedback and the export banner, reloads the detail and resets the
// title field; clearing to no meeting still refreshes folders and the exported-file flag.
void RecordsModel::applySelectionChange(const std::optional<QUuid>& id)
{
    deleteFeedback_.reset();
    showExportWarning_ = false;
    if (id) {
        if (const auto meeting = selectedMeeting()) {
            load(*meeting);
            // Setting the stored title itself marks the field clean and schedules no save.
            setEditingTitle(meeting->title);
        }
    }
    loadAvailableProjects();
    refreshExportedFileStatus();
    emit changed();
}

void RecordsModel::onTranscribingWritten(bool value)
{
    // An unchanged value repaints without reloading.
    if (value == observedTranscribing_) {
        emit changed();
        return;
    }
    observedTranscribing_ = value;
    if (!value) {
        // The title the library settles after a transcription arrives some seconds later.
        loadRecentMeetings();
        // Two timed reloads on top of the immediate one; ModelTimers drops them if the model is
        // destroyed first.
        timers_.after(firstLateReloadMs, [this] { loadRecentMeetings(); });
        timers_.after(secondLateReloadMs, [this] { loadRecentMeetings(); });
    }
    emit changed();
}

// ---------------------------------------------------------------------------------------------
// Reading and sections

std::optional<QUuid> RecordsModel::selectedMeetingId() const { return c_.router.selectedMeetingId(); }

// Looks the router's id up in recentMeetings_, so a meeting outside the loaded list reads as no
// selection.
std::optional<Meeting> RecordsModel::selectedMeeting() const
{
    const auto id = c_.router.selectedMeetingId();
    if (!id)
        return std::nullopt;
    for (const Meeting& meeting : recentMeetings_) {
        if (meeting.id == *id)
            return meeting;
    }
    return std::nullopt;
}

bool RecordsModel::isTranscribing() const { return c_.recording.isTranscribing(); }

ModelDownloadState RecordsModel::downloadState() const { return c_.modelDownload.state(); }

// The card is for meetings waiting on the speech model and is hidden while any transcription runs.
bool RecordsModel::showsSpeechModelCard() const
{
    const auto meeting = selectedMeeting();
    return !isTranscribing() && meeting && meeting->status == MeetingStatus::needsModel;
}

// The open picker takes the title row's place.
bool RecordsModel::showsTitleRow() const { return selectedMeeting().has_value() && !showMeetingPicker_; }

bool RecordsModel::showsStatusLine() const { return statusLine().shown; }

bool RecordsModel::showsTranscript() const { return transcript_ && !transcript_->full_text.isEmpty(); }

MeetingStatusLine RecordsModel::statusLine() const
{
    const auto meeting = selectedMeeting();
    if (!meeting)
        return {};
    // Here a transcript counts even with empty text, unlike in showsTranscript.
    return MeetingStatusLine::make(*meeting, transcript_.has_value(), pathExists(meeting->audioDirectory), isTranscribing());
}

SpeechModelCard RecordsModel::speechModelCard() const
{
    const auto meeting = selectedMeeting();
    // Without a selection transcribe-now is off.
    return SpeechModelCard::make(downloadState(), meeting && pathExists(meeting->audioDirectory));
}

std::optional<QString> RecordsModel::selectedMeetingDateText() const
{
    const auto meeting = selectedMeeting();
    if (!meeting)
        return std::nullopt;
    return dateText(meeting->startedAt);
}

void RecordsModel::goToListen() { emit c_.events.switchToRecordTab(); }

// ---------------------------------------------------------------------------------------------
// Title editing

RecordsModel::TitleSymbol RecordsModel::titleSymbol() const
{
    // The saved mark wins over dirty; with neither the pencil shown on hover.
    if (titleSaved_)
        return TitleSymbol::saved;
    if (titleIsDirty_)
        return TitleSymbol::dirty;
    return TitleSymbol::hoverPencil;
}

// Every text that differs from the stored title restarts the delayed save; typing back to the
// stored title only clears the dirty flag. Without a selected meeting the text changes but nothing
// is saved.
void RecordsModel::setEditingTitle(const QString& text)
{
    if (text == editingTitle_)
        return;
    editingTitle_ = text;
    const auto meeting = selectedMeeting();
    if (meeting && text == meeting->title) {
        titleIsDirty_ = false;
    } else if (meeting) {
        titleIsDirty_ = true;
        titleSaved_ = false;
        saveMeetingTitle(meeting->id, text);
    }
    emit changed();
}

void RecordsModel::setTitleHovered(bool hovered)
{
    if (hovered == titleHovered_)
        return;
    titleHovered_ = hovered;
    emit changed();
}

// An edit in progress survives the row reappearing; otherwise the field returns to the stored
// title and the saved mark is cleared.
void RecordsModel::titleRowAppeared()
{
    if (titleIsDirty_)
        return;
    if (const auto meeting = selectedMeeting())
        editingTitle_ = meeting->title;
    titleSaved_ = false;
    emit changed();
}

// Each call cancels the waiting save and schedules a new one titleSaveDelayMs later, so only the
// last text typed within that delay is written.
void RecordsModel::saveMeetingTitle(const QUuid& meetingId, const QString& newTitle)
{
    if (titleSaveTimer_)
        timers_.cancel(*titleSaveTimer_);
    titleSaveTimer_ = timers_.after(titleSaveDelayMs, [this, meetingId, newTitle] {
        // The id is cleared before saving so the reload inside runTitleSave may again copy the
        // stored title into the field.
        titleSaveTimer_.reset();
        runTitleSave(meetingId, newTitle);
    });
}

// A blank title is not written: the field counts as clean although it still shows the blank text.
// A closed database, an unbound updateTitle or a noDatabase answer leaves both flags untouched.
void RecordsModel::runTitleSave(const QUuid& meetingId, const QString& newTitle)
{
    const auto title = titleToPersist(newTitle);
    if (!title) {
        titleIsDirty_ = false;
        titleSaved_ = false;
        emit changed();
        return;
    }
    if (!c_.database.databaseIfOpen() || !c_.library.updateTitle)
        return;
    switch (c_.library.updateTitle(meetingId, *title)) {
    case MeetingService::TitleUpdate::noDatabase:
        return;
    case MeetingService::TitleUpdate::failed:
        // The pencil stays orange; the next change of the field tries again.
        qCWarning(lcRecords, "Title of meeting %s was not saved", qUtf8Printable(meetingId.toString(QUuid::WithoutBraces).toUpper()));
        return;
    // A missing meeting counts as done, like a stored title, so the pencil turns to the saved
    // mark.
    case MeetingService::TitleUpdate::stored:
    case MeetingService::TitleUpdate::meetingNotFound:
        break;
    }
    titleSaved_ = true;
    titleIsDirty_ = false;
    emit changed();
    // The reload makes selectedMeeting() return the title now in the database.
    loadRecentMeetings();
}

// Whitespace-only titles are refused; others are kept exactly, untrimmed. Example: "  Q3 " is
// stored as "  Q3 ", "   " not at all.
std::optional<QString> RecordsModel::titleToPersist(const QString& title)
{
    if (title.trimmed().isEmpty())
        return std::nullopt;
    return title;
}

// ---------------------------------------------------------------------------------------------
// Actions, banners and toast

void RecordsModel::retryTranscription()
{
    const auto meeting = selectedMeeting();
    if (meeting && c_.library.retryTranscription)
        c_.library.retryTranscription(meeting->id);
}

void RecordsModel::downloadModel() { c_.modelDownload.retry(); }

void RecordsModel::setDeleteFeedback(const std::optional<QString>& feedback)
{
    deleteFeedback_ = feedback;
    emit changed();
}

void RecordsModel::setShowExportWarning(bool show)
{
    showExportWarning_ = show;
    emit changed();
}

void RecordsModel::setShowMeetingPicker(bool show)
{
    showMeetingPicker_ = show;
    emit changed();
}

// Each toast bumps toastGeneration_, and its timer clears the toast only if no newer one replaced
// it. Example: toast 3 shown at 0 s and toast 4 at 5 s; toast 3's timer at 8 s sees generation 4
// and leaves toast 4 until 13 s.
void RecordsModel::showToast(const NotesToast& toast)
{
    toast_ = toast;
    const int generation = ++toastGeneration_;
    emit changed();
    // dismissAfter is in seconds; the default 8.0 becomes 8000 ms.
    timers_.after(qint64(toast.dismissAfter * 1000), [this, generation] {
        if (toastGeneration_ != generation)
            return;
        toast_.reset();
        emit changed();
    });
}

// Closing early leaves the timer pending; when its generation still matches it resets the already
// empty toast.
void RecordsModel::closeToast()
{
    toast_.reset();
    emit changed();
}

// ---------------------------------------------------------------------------------------------
// Actions row

template <class T>
std::function<void(T)> RecordsModel::guarded(std::function<void(T)> answer)
{
    // The tab is rebuilt on every selection: an answer for a model that has gone is dropped.
    QPointer<RecordsModel> self(this);
    return [self, answer = std::move(answer)](T value) {
        if (self)
            answer(std::move(value));
    };
}

// A folder id with no matching entry in availableProjects_ reads as no folder.
std::optional<Project> RecordsModel::assignedProject() const
{
    const auto meeting = selectedMeeting();
    if (!meeting || !meeting->projectID)
        return std::nullopt;
    for (const Project& project : availableProjects_) {
        if (project.id == *meeting->projectID)
            return project;
    }
    return std::nullopt;
}

// The list reloads so the meeting's projectID is current, then the exported-file flag is checked
// for the new folder.
void RecordsModel::assignMeetingToFolder(const Meeting& meeting, const std::optional<QUuid>& projectId)
{
    if (c_.library.assignMeeting)
        c_.library.assignMeeting(meeting.id, projectId);
    loadRecentMeetings();
    refreshExportedFileStatus();
}

void RecordsModel::assignSelectedMeeting(const std::optional<QUuid>& projectId)
{
    if (const auto meeting = selectedMeeting())
        assignMeetingToFolder(*meeting, projectId);
}

void RecordsModel::reExport()
{
    const auto meeting = selectedMeeting();
    if (meeting && c_.library.reExport)
        c_.library.reExport(meeting->id);
}

// With no selection the flag is reset and signalled only if it was set; with an unbound check the
// last value stays.
void RecordsModel::refreshExportedFileStatus()
{
    const auto id = c_.router.selectedMeetingId();
    if (!id) {
        if (exportedFileMissing_) {
            exportedFileMissing_ = false;
            emit changed();
        }
        return;
    }
    if (!c_.library.checkExportedFileMissing)
        return;
    const QUuid asked = *id;
    c_.library.checkExportedFileMissing(asked, guarded<bool>([this, asked](bool missing) {
        // A newer check for the meeting selected since is already on its way.
        if (c_.router.selectedMeetingId() != asked)
            return;
        exportedFileMissing_ = missing;
        emit changed();
    }));
}

// ---------------------------------------------------------------------------------------------
// Folder prompt

bool RecordsModel::folderTipShown(bool dismissed, bool hasFolders, qint64 recordingCount)
{
    // Example: not dismissed and no folders gives false with a recording count of 0 and true with
    // 1; any folder or a dismissal gives false.
    return !dismissed && !hasFolders && recordingCount >= 1;
}

// A dismissed tip skips the folder query entirely; changed is emitted only when visibility flips.
void RecordsModel::updateFolderTipVisibility()
{
    const bool dismissed = c_.defaults.boolValue(QStringLiteral("kelvara.folderTipDismissed"));
    bool shown = false;
    if (!dismissed) {
        // An unbound allProjects counts as having no folders, so the tip can still show.
        const bool hasFolders = c_.library.allProjects && !c_.library.allProjects().empty();
        shown = folderTipShown(dismissed, hasFolders, c_.defaults.intValue(QStringLiteral("kelvara.recordingCount")));
    }
    if (shown != showFolderTip_) {
        showFolderTip_ = shown;
        emit changed();
    }
}

// Without a chooser nothing happens; the answer is guarded because it arrives later, possibly
// after this model is gone.
void RecordsModel::pickFolder()
{
    if (!c_.folderChooser)
        return;
    c_.folderChooser->choose(guarded<const std::optional<QString>&>([this](const std::optional<QString>& path) { folderChosen(path); }));
}

// Cancel or an empty path is ignored without feedback.
void RecordsModel::folderChosen(const std::optional<QString>& path)
{
    if (!path || path->isEmpty())
        return;
    // A refusal text from validateFolder is shown as the prompt error and nothing is created;
    // canWrite is passed so a binding or test can decide writability.
    if (const auto refusal = ProjectService::validateFolder(*path, c_.library.canWrite)) {
        // A folder exports could never be written to: refused here, as in Settings.
        folderCreationFailed_ = true;
        folderPromptError_ = *refusal;
        emit changed();
        return;
    }
    // The folder is named after the last path component; cleanPath first drops a trailing slash.
    // Example: "/data/Notes/" gives "Notes".
    const QString name = QFileInfo(QDir::cleanPath(*path)).fileName();
    const auto project = c_.library.createProject ? c_.library.createProject(name, *path) : std::nullopt;
    if (!project) {
        // Nothing was stored: the prompt stays so the user can try again.
        folderCreationFailed_ = true;
        folderPromptError_ = QStringLiteral("Couldn't create the folder. Try again.");
        emit changed();
        return;
    }
    folderCreated(*project);
}

// Files the selected meeting in the new folder, then counts the tip as dismissed for good and
// clears any earlier error.
void RecordsModel::folderCreated(const Project& project)
{
    if (const auto meeting = selectedMeeting())
        assignMeetingToFolder(*meeting, project.id);
    loadAvailableProjects();
    c_.defaults.setBool(QStringLiteral("kelvara.folderTipDismissed"), true);
    showFolderTip_ = false;
    folderCreationFailed_ = false;
    folderPromptError_.clear();
    emit changed();
}

// Dismissal is stored in defaults, so updateFolderTipVisibility keeps the tip hidden on later
// appearances.
void RecordsModel::dismissFolderTip()
{
    c_.defaults.setBool(QStringLiteral("kelvara.folderTipDismissed"), true);
    showFolderTip_ = false;
    folderCreationFailed_ = false;
    emit changed();
}

// ---------------------------------------------------------------------------------------------
// Copy and export

void RecordsModel::copyTranscript()
{
    if (!c_.clipboard || !transcript_ || transcript_->full_text.isEmpty())
        return;
    c_.clipboard->setText(transcript_->full_text);
}

// Only "obsidian" selects Obsidian; any other stored value, including the "md" default, falls back
// to Markdown.
RecordsModel::ExportChoice RecordsModel::defaultExportChoice(const QString& storedFormat)
{
    return storedFormat == QLatin1String("obsidian") ? ExportChoice::obsidian : ExportChoice::markdown;
}

void RecordsModel::exportDefault()
{
    exportAs(defaultExportChoice(c_.defaults.stringValue(QStringLiteral("export.defaultFormat"), QStringLiteral("md"))));
}

// JSON export runs even without a transcript and passes the optional on; Markdown, Obsidian and
// subtitles need one and return before the privacy notice.
void RecordsModel::exportAs(ExportChoice choice)
{
    const auto meeting = selectedMeeting();
    if (!meeting)
        return;
    // A confirmed save still writes its file after the tab is rebuilt; only the toast needs this model.
    QPointer<RecordsModel> self(this);
    auto completion = [self](const ExportService::SaveResult& result) {
        if (self)
            self->handleExportResult(result);
    };
    switch (choice) {
    case ExportChoice::markdown:
    case ExportChoice::obsidian:
        if (!transcript_)
            return;
        ExportService::downloadTranscript(*meeting, *transcript_,
                                          choice == ExportChoice::obsidian ? ExportFormat::obsidian : ExportFormat::markdown,
                                          completion);
        break;
    case ExportChoice::json:
        ExportService::exportJSONWithPanel(*meeting, transcript_, segments_, latestNote_, completion, c_.clock);
        break;
    case ExportChoice::subtitles:
        if (!transcript_)
            return;
        ExportService::exportSRTWithPanel(*meeting, *transcript_, segments_, completion);
        break;
    }
    // The notice is raised when the export starts, not when it finishes.
    showExportPrivacyNotice();
}

void RecordsModel::handleExportResult(const ExportService::SaveResult& result) { showToast(NotesToast::exportResult(result)); }

// The privacy banner appears once: the key is set the first time it is shown.
void RecordsModel::showExportPrivacyNotice()
{
    const QString key = QStringLiteral("export.privacyNoticeDismissed");
    if (c_.defaults.boolValue(key))
        return;
    showExportWarning_ = true;
    c_.defaults.setBool(key, true);
    emit changed();
}

// ---------------------------------------------------------------------------------------------
// Picker

QString RecordsModel::meetingCountLabel(int count)
{
    // Singular only for exactly one; 0 gives "0 meetings".
    if (count == 1)
        return QStringLiteral("1 meeting");
    return QString::number(count) + QStringLiteral(" meetings");
}

QString RecordsModel::strippingHTMLTags(const QString& text)
{
    // Removes every run from < to the next >, so "a <b>c</b>" becomes "a c"; the pattern is
    // compiled once.
    static const QRegularExpression tags(QStringLiteral("<[^>]+>"));
    return QString(text).remove(tags);
}

bool RecordsModel::isSelected(const QUuid& meetingId) const { return c_.router.selectedMeetingId() == meetingId; }

// Picking resets the title state to the picked meeting's stored title, clears the delete feedback,
// loads its detail and closes the picker.
void RecordsModel::selectMeetingFromPicker(const Meeting& meeting)
{
    c_.router.setSelectedMeetingId(meeting.id);
    editingTitle_ = meeting.title;
    titleIsDirty_ = false;
    titleSaved_ = false;
    deleteFeedback_.reset();
    load(meeting);
    showMeetingPicker_ = false;
    emit changed();
}

// A hit outside recentMeetings_ still becomes the selection, but no detail or title is loaded for
// it here.
void RecordsModel::chooseSearchResult(const SearchResult& result)
{
    c_.router.setSelectedMeetingId(result.meetingId);
    for (const Meeting& meeting : recentMeetings_) {
        if (meeting.id == result.meetingId) {
            const Meeting chosen = meeting;
            editingTitle_ = chosen.title;
            load(chosen);
            break;
        }
    }
    titleIsDirty_ = false;
    titleSaved_ = false;
    showMeetingPicker_ = false;
    searchResults_.clear();
    // Called after showMeetingPicker_ is cleared; an empty query clears the results and never
    // reopens the picker.
    setMeetingSearchQuery(QString());
    emit changed();
}

// While a search runs with no answers yet, results is returned rather than noResults, so the empty
// state does not appear during typing.
RecordsModel::PickerContent RecordsModel::pickerContent() const
{
    if (meetingSearchQuery_.isEmpty())
        return PickerContent::meetings;
    if (searchResults_.empty() && !isSearching_)
        return PickerContent::noResults;
    return PickerContent::results;
}

QString RecordsModel::noResultsText() const { return QStringLiteral("No results for \"%1\"").arg(meetingSearchQuery_); }

// ---------------------------------------------------------------------------------------------
// Search

void RecordsModel::setMeetingSearchQuery(const QString& query)
{
    // Any non-empty query opens the picker; clearing the query leaves it as it was.
    if (query == meetingSearchQuery_)
        return;
    meetingSearchQuery_ = query;
    performSearch(query);
    if (!query.isEmpty())
        showMeetingPicker_ = true;
    emit changed();
}

void RecordsModel::performSearch(const QString& query)
{
    // A query that trims to nothing searches nothing and drops the previous results.
    if (trimmedSpacesAndTabs(query).isEmpty()) {
        searchResults_.clear();
        isSearching_ = false;
        emit changed();
        return;
    }
    // An answer whose number is no longer searchGeneration_ belongs to an older query and is
    // dropped. Example: typing "ab" then "abc" makes generations 1 and 2; a late answer for 1 is
    // ignored.
    const quint64 generation = ++searchGeneration_;
    isSearching_ = true;
    emit changed();
    if (!c_.library.search) {
        searchResults_.clear();
        isSearching_ = false;
        return;
    }
    // The service trims and splits the text itself.
    c_.library.search(query, guarded<std::vector<SearchResult>>([this, generation](std::vector<SearchResult> results) {
        if (generation != searchGeneration_)
            return;
        searchResults_ = std::move(results);
        isSearching_ = false;
        emit changed();
    }));
}

void RecordsModel::clearSearch()
{
    searchResults_.clear();
    setMeetingSearchQuery(QString());
    // Unlike toggleMeetingPicker, this always closes the picker.
    showMeetingPicker_ = false;
    emit changed();
}

void RecordsModel::toggleMeetingPicker()
{
    searchResults_.clear();
    setMeetingSearchQuery(QString());
    // The picker flips after the query is cleared, so reopening starts from the full meeting list.
    showMeetingPicker_ = !showMeetingPicker_;
    emit changed();
}

// ---------------------------------------------------------------------------------------------
// Deletion

RecordsModel::DeleteCard RecordsModel::deleteCard() const
{
    // Derived in priority order: closed, deleting, checking, the file question, then the two ready
    // states.
    if (!showDeleteConfirm_ || !meetingToDelete_)
        return DeleteCard::closed;
    if (isDeletingMeeting_)
        return DeleteCard::deleting;
    if (isPreparingDelete_)
        return DeleteCard::checking;
    if (showDeleteExportConfirm_)
        return DeleteCard::askingAboutFile;
    if (deletedMeetingHasExport_)
        return DeleteCard::readyFileFound;
    return DeleteCard::readyNoFile;
}

// A meeting that may not be deleted closes any open card and shows why. Otherwise the card opens
// in checking state and the exported-file lookup starts, tagged with a new task number.
void RecordsModel::prepareDelete(const Meeting& meeting)
{
    if (!c_.library.canDelete || !c_.library.canDelete(meeting)) {
        cancelPendingDelete();
        deleteFeedback_ = deleteRefusalMessage(meeting);
        emit changed();
        return;
    }
    deleteLookupTask_.reset();
    deleteFeedback_.reset();
    meetingToDelete_ = meeting;
    deletedMeetingHasExport_ = false;
    isPreparingDelete_ = true;
    isDeletingMeeting_ = false;
    showDeleteExportConfirm_ = false;
    showDeleteConfirm_ = true;
    const quint64 task = ++deleteLookupCounter_;
    deleteLookupTask_ = task;
    emit changed();

    // With no lookup bound the card stays in checking.
    if (!c_.library.lookupExportedFile)
        return;
    const QUuid id = meeting.id;
    using Lookup = MeetingService::ExportedFileLookupResult;
    // The answer applies only while this lookup is still the current task and the card still holds
    // the same meeting.
    c_.library.lookupExportedFile(id, deleteLookupTimeoutSeconds, guarded<Lookup>([this, task, id](Lookup answer) {
        if (deleteLookupTask_ != task)
            return; // cancelled or replaced
        if (!meetingToDelete_ || meetingToDelete_->id != id)
            return;
        isPreparingDelete_ = false;
        deleteLookupTask_.reset();
        switch (answer.kind) {
        case Lookup::Kind::found:
            deletedMeetingHasExport_ = true;
            break;
        case Lookup::Kind::notFound:
            deletedMeetingHasExport_ = false;
            break;
        // A timed-out lookup closes the card rather than offering deletion without knowing about
        // the file.
        case Lookup::Kind::timedOut:
            showDeleteConfirm_ = false;
            showDeleteExportConfirm_ = false;
            meetingToDelete_.reset();
            deleteFeedback_ = QStringLiteral("Could not check for an exported file. Try again.");
            break;
        }
        emit changed();
    }));
}

// Clearing deleteLookupTask_ makes any lookup answer still on its way fail the task check;
// deleteFeedback_ is left as it is.
void RecordsModel::cancelPendingDelete()
{
    deleteLookupTask_.reset();
    showDeleteConfirm_ = false;
    showDeleteExportConfirm_ = false;
    meetingToDelete_.reset();
    deletedMeetingHasExport_ = false;
    isPreparingDelete_ = false;
    isDeletingMeeting_ = false;
    emit changed();
}

void RecordsModel::askAboutExportedFile()
{
    // The file question opens only from readyFileFound.
    if (deleteCard() != DeleteCard::readyFileFound)
        return;
    showDeleteExportConfirm_ = true;
    emit changed();
}

void RecordsModel::performDelete(bool deleteExportedFile)
{
    // Ignored without a card or while a deletion runs, so a second click starts no second
    // deletion.
    if (!meetingToDelete_ || isDeletingMeeting_)
        return;
    deleteLookupTask_.reset();
    isPreparingDelete_ = false;
    isDeletingMeeting_ = true;
    deleteFeedback_.reset();
    const Meeting meeting = *meetingToDelete_;
    // Taken now, because the selection may change before the answer arrives.
    const bool wasSelected = c_.router.selectedMeetingId() == meeting.id;
    emit changed();
    // An unbound deleteMeeting leaves the card in deleting.
    if (!c_.library.deleteMeeting)
        return;
    using Outcome = MeetingService::DeleteOutcome;
    c_.library.deleteMeeting(meeting.id, deleteExportedFile, guarded<Outcome>([this, meeting, wasSelected](Outcome outcome) {
        applyDeletion(meeting, wasSelected, outcome);
    }));
}

// An outcome that leaves the meeting in place shows the refusal text. When the deleted meeting was
// selected, its detail is cleared and the selection set to none before the reload, which then
// selects the list's first remaining meeting.
void RecordsModel::applyDeletion(const Meeting& meeting, bool wasSelected, const MeetingService::DeleteOutcome& outcome)
{
    // A card replaced by a request for another meeting drops this answer.
    if (!meetingToDelete_ || meetingToDelete_->id != meeting.id)
        return;
    isDeletingMeeting_ = false;
    meetingToDelete_.reset();
    showDeleteConfirm_ = false;
    showDeleteExportConfirm_ = false;
    deletedMeetingHasExport_ = false;
    if (!outcome.meetingGone()) {
        deleteFeedback_ = deleteRefusalMessage(meeting);
        emit changed();
        return;
    }
    deleteFeedback_.reset();
    if (wasSelected) {
        transcript_.reset();
        latestNote_.reset();
        segments_.clear();
        // transcriptRowsChanged fires only when rows were present, as load signals only real
        // changes.
        if (!transcriptRows_.empty()) {
            transcriptRows_.clear();
            emit transcriptRowsChanged();
        }
        c_.router.setSelectedMeetingId(std::nullopt);
    }
    loadRecentMeetings();
    // Set last: the selection changes above clear the banner.
    if (outcome.kind == MeetingService::DeleteOutcome::Kind::deletedFileKept)
        deleteFeedback_ = QStringLiteral("Meeting deleted, but its exported file couldn't be removed: ") + outcome.keptFile;
    emit changed();
}

// Recording or paused meetings, and the meeting currently being recorded, get the stop-first
// message; anything else gets the generic retry text.
QString RecordsModel::deleteRefusalMessage(const Meeting& meeting) const
{
    const QString active = QStringLiteral("Cannot delete an active recording. Stop recording first.");
    if (meeting.status == MeetingStatus::recording || meeting.status == MeetingStatus::paused)
        return active;
    const auto current = c_.library.currentMeetingId ? c_.library.currentMeetingId() : std::nullopt;
    if (current && *current == meeting.id)
        return active;
    return QStringLiteral("Could not delete meeting. Try again.");
}

// ---------------------------------------------------------------------------------------------
// Pure rules

std::optional<QString> RecordsModel::meetingDurationText(std::optional<qint64> seconds)
{
    // Examples: no value or 0 gives no text, 45 gives "<1m", 125 gives "2m", 3600 gives "1h", 3725
    // gives "1h 2m"; minutes are truncated, not rounded.
    if (!seconds || *seconds <= 0)
        return std::nullopt;
    const qint64 s = *seconds;
    if (s < 60)
        return QStringLiteral("<1m");
    if (s < 3600)
        return QStringLiteral("%1m").arg(s / 60);
    const qint64 minutes = (s % 3600) / 60;
    if (minutes > 0)
        return QStringLiteral("%1h %2m").arg(s / 3600).arg(minutes);
    return QStringLiteral("%1h").arg(s / 3600);
}

// Converts to local time first; the date uses the fixed "MMM d, yyyy" pattern with the default
// locale's month names, the time the locale's short format.
QString RecordsModel::dateText(const QDateTime& time)
{
    const QLocale locale;
    const QDateTime local = time.toLocalTime();
    return locale.toString(local.date(), QStringLiteral("MMM d, yyyy")) + QStringLiteral(", ")
        + locale.toString(local.time(), QLocale::ShortFormat);
}

// An empty path is treated as missing without asking the file system.
bool RecordsModel::pathExists(const QString& path) { return !path.isEmpty() && QFileInfo::exists(path); }

// One name per DeleteCard value, spelled as the enumerator; a value outside the enumeration gives
// an empty string.
QString toString(RecordsModel::DeleteCard card)
{
    switch (card) {
    case RecordsModel::DeleteCard::closed: return QStringLiteral("closed");
    case RecordsModel::DeleteCard::checking: return QStringLiteral("checking");
    case RecordsModel::DeleteCard::readyNoFile: return QStringLiteral("readyNoFile");
    case RecordsModel::DeleteCard::readyFileFound: return QStringLiteral("readyFileFound");
    case RecordsModel::DeleteCard::askingAboutFile: return QStringLiteral("askingAboutFile");
    case RecordsModel::DeleteCard::deleting: return QStringLiteral("deleting");
    }
    return {};
}

// Same scheme for TitleSymbol: the enumerator's name, or an empty string for any other value.
QString toString(RecordsModel::TitleSymbol symbol)
{
    switch (symbol) {
    case RecordsModel::TitleSymbol::saved: return QStringLiteral("saved");
    case RecordsModel::TitleSymbol::dirty: return QStringLiteral("dirty");
    case RecordsModel::TitleSymbol::hoverPencil: return QStringLiteral("hoverPencil");
    }
    return {};
}

} // namespace kelvara
