#include "core/records/RecordsModel.h"

#include "core/capture/RecordingCoordinator.h"
#include "core/common/DefaultsStore.h"
#include "core/notices/NavigationRouter.h"
#include "core/store/DatabaseManager.h"

#include <QFileInfo>
#include <QLocale>
#include <QLoggingCategory>

#include <cmath>

Q_LOGGING_CATEGORY(lcRecords, "com.kelvara.RecordsModel")

namespace kelvara {

MeetingStatusLine MeetingStatusLine::make(const Meeting& meeting, bool hasTranscript, bool audioExists, bool isTranscribing)
{
    MeetingStatusLine line;
    line.shown = hasTranscript || meeting.status == MeetingStatus::error;
    if (!line.shown)
        return line;
    if (audioExists) {
        line.audio = Audio::preserved;
        line.retryButton = !isTranscribing;
    } else if (hasTranscript) {
        line.audio = Audio::cleared;
    }
    line.duration = RecordsModel::meetingDurationText(meeting.durationSeconds);
    return line;
}

SpeechModelCard SpeechModelCard::make(const ModelDownloadState& state, bool audioExists)
{
    SpeechModelCard card;
    switch (state.kind()) {
    case ModelDownloadState::Kind::checking:
        card.progress = Progress::checking;
        card.progressText = QStringLiteral("Checking\u2026");
        break;
    case ModelDownloadState::Kind::downloading:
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
    card.transcribeNow = audioExists;
    if (state.kind() == ModelDownloadState::Kind::failed)
        card.failureMessage = state.message();
    return card;
}

RecordsModel::RecordsModel(Collaborators collaborators, QObject* parent)
    : QObject(parent), c_(std::move(collaborators)), timers_(c_.clock, this)
{
    observedSelection_ = c_.router.selectedMeetingId();
    observedTranscribing_ = c_.recording.isTranscribing();
    connect(&c_.router, &NavigationRouter::selectedMeetingIdChanged, this, &RecordsModel::onSelectionWritten);
    connect(&c_.recording, &RecordingCoordinator::isTranscribingChanged, this, &RecordsModel::onTranscribingWritten);
    connect(&c_.modelDownload, &ModelDownloadService::stateChanged, this, &RecordsModel::changed);
    connect(&c_.events, &AppEvents::folderAutoExportDidFinish, this,
            [this](const FolderAutoExportResult& result) { showToast(NotesToast::folderExport(result)); });
}

// ---------------------------------------------------------------------------------------------
// Lifecycle

void RecordsModel::appear()
{
    loadRecentMeetings();
    loadAvailableProjects();
}

void RecordsModel::loadRecentMeetings()
{
    const auto db = c_.database.databaseIfOpen();
    if (!db)
        return;
    try {
        recentMeetings_ = db->read([](SQLite::Database& d) { return Meeting::recentFirst(d); });
    } catch (const std::exception& error) {
        qCWarning(lcRecords, "Failed to load meetings: %s", error.what());
        recentMeetings_.clear();
    }
    emit meetingsReloaded();

    const auto selected = c_.router.selectedMeetingId();
    if (!selected && !recentMeetings_.empty()) {
        const Meeting newest = recentMeetings_.front();
        c_.router.setSelectedMeetingId(newest.id);
        load(newest);
    } else if (const auto meeting = selectedMeeting()) {
        load(*meeting);
    }
    emit changed();
}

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
    std::vector<TranscriptTimeline::Row> rows;
    if (transcript_ && !transcript_->full_text.isEmpty())
        rows = TranscriptTimeline::rows(transcript_->full_text, segments_);
    // A reload of the same transcript keeps the view's scroll position and selection.
    if (rows != transcriptRows_) {
        transcriptRows_ = std::move(rows);
        emit transcriptRowsChanged();
    }
    emit changed();
}

void RecordsModel::loadAvailableProjects()
{
    availableProjects_ = c_.library.allProjects ? c_.library.allProjects() : std::vector<Project>{};
    emit changed();
}

void RecordsModel::onSelectionWritten(const std::optional<QUuid>& id)
{
    if (id == observedSelection_)
        return;
    observedSelection_ = id;
    applySelectionChange(id);
}

void RecordsModel::applySelectionChange(const std::optional<QUuid>& id)
{
    deleteFeedback_.reset();
    showExportWarning_ = false;
    if (id) {
        if (const auto meeting = selectedMeeting()) {
            load(*meeting);
            setEditingTitle(meeting->title);
        }
    }
    loadAvailableProjects();
    emit changed();
}

void RecordsModel::onTranscribingWritten(bool value)
{
    if (value == observedTranscribing_) {
        emit changed();
        return;
    }
    observedTranscribing_ = value;
    if (!value) {
        // The title the library settles after a transcription arrives some seconds later.
        loadRecentMeetings();
        timers_.after(firstLateReloadMs, [this] { loadRecentMeetings(); });
        timers_.after(secondLateReloadMs, [this] { loadRecentMeetings(); });
    }
    emit changed();
}

// ---------------------------------------------------------------------------------------------
// Reading and sections

std::optional<QUuid> RecordsModel::selectedMeetingId() const { return c_.router.selectedMeetingId(); }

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

bool RecordsModel::showsSpeechModelCard() const
{
    const auto meeting = selectedMeeting();
    return !isTranscribing() && meeting && meeting->status == MeetingStatus::needsModel;
}

bool RecordsModel::showsTitleRow() const { return selectedMeeting().has_value() && !showMeetingPicker_; }

bool RecordsModel::showsStatusLine() const { return statusLine().shown; }

bool RecordsModel::showsTranscript() const { return transcript_ && !transcript_->full_text.isEmpty(); }

MeetingStatusLine RecordsModel::statusLine() const
{
    const auto meeting = selectedMeeting();
    if (!meeting)
        return {};
    return MeetingStatusLine::make(*meeting, transcript_.has_value(), pathExists(meeting->audioDirectory), isTranscribing());
}

SpeechModelCard RecordsModel::speechModelCard() const
{
    const auto meeting = selectedMeeting();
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
    if (titleSaved_)
        return TitleSymbol::saved;
    if (titleIsDirty_)
        return TitleSymbol::dirty;
    return TitleSymbol::hoverPencil;
}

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

void RecordsModel::titleRowAppeared()
{
    if (titleIsDirty_)
        return;
    if (const auto meeting = selectedMeeting())
        editingTitle_ = meeting->title;
    titleSaved_ = false;
    emit changed();
}

void RecordsModel::saveMeetingTitle(const QUuid& meetingId, const QString& newTitle)
{
    if (titleSaveTimer_)
        timers_.cancel(*titleSaveTimer_);
    titleSaveTimer_ = timers_.after(titleSaveDelayMs, [this, meetingId, newTitle] {
        titleSaveTimer_.reset();
        runTitleSave(meetingId, newTitle);
    });
}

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
    case MeetingService::TitleUpdate::stored:
    case MeetingService::TitleUpdate::meetingNotFound:
        break;
    }
    titleSaved_ = true;
    titleIsDirty_ = false;
    emit changed();
    loadRecentMeetings();
}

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

void RecordsModel::showToast(const NotesToast& toast)
{
    toast_ = toast;
    const int generation = ++toastGeneration_;
    emit changed();
    timers_.after(qint64(toast.dismissAfter * 1000), [this, generation] {
        if (toastGeneration_ != generation)
            return;
        toast_.reset();
        emit changed();
    });
}

void RecordsModel::closeToast()
{
    toast_.reset();
    emit changed();
}

// ---------------------------------------------------------------------------------------------
// Pure rules

std::optional<QString> RecordsModel::meetingDurationText(std::optional<qint64> seconds)
{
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

QString RecordsModel::dateText(const QDateTime& time)
{
    const QLocale locale;
    const QDateTime local = time.toLocalTime();
    return locale.toString(local.date(), QStringLiteral("MMM d, yyyy")) + QStringLiteral(", ")
        + locale.toString(local.time(), QLocale::ShortFormat);
}

bool RecordsModel::pathExists(const QString& path) { return !path.isEmpty() && QFileInfo::exists(path); }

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
