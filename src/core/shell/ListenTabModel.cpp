/*
 * Holds the Listen tab's view state and turns its presses into calls on the recording coordinator,
 * the shared AppState and the injected services. A record press sets a busy flag that ends only
 * when the coordinator's recording state or error really moves, or when a start returns no
 * meeting. The chosen folder is kept in the defaults store under lastProjectKey and given to the
 * running meeting when changed. Timed flags and delayed work run through the Clock, with QPointer
 * guards so that late callbacks do nothing once the model is gone. Every visible change ends in
 * changed().
 */
#include "core/shell/ListenTabModel.h"

#include "core/capture/ConsentBannerPolicy.h"
#include "core/capture/PermissionManager.h"
#include "core/capture/RecordingCoordinator.h"
#include "core/common/Clock.h"
#include "core/common/DefaultsStore.h"
#include "core/notices/NavigationRouter.h"
#include "core/shell/AppState.h"
#include "core/transcription/TranscriptFormat.h"
#include "core/shell/Clipboard.h"

#include "core/common/StoredValues.h"

#include <QLoggingCategory>
#include <QPointer>

#include <algorithm>

Q_LOGGING_CATEGORY(lcRecordTab, "com.kelvara.RecordTab")

namespace kelvara {

ListenTabModel::ListenTabModel(AppState& state, RecordingCoordinator& recording, NavigationRouter& router,
                               DefaultsStore& defaults, Clock& clock, Clipboard& clipboard, ShellServices services,
                               QObject* parent)
    : QObject(parent), state_(state), recording_(recording), router_(router), defaults_(defaults), clock_(clock),
      clipboard_(clipboard), services_(std::move(services))
{
    // A missing or unreadable stored value gives a null QUuid, which leaves no folder selected.
    const QUuid remembered = QUuid::fromString(defaults_.stringValue(lastProjectKey));
    if (!remembered.isNull())
        selectedProjectId_ = remembered;
    // Without a permission probe the microphone counts as allowed; refreshMicrophone then leaves
    // micOK_ as it is.
    micOK_ = services_.isMicrophoneAuthorized ? services_.isMicrophoneAuthorized() : true;

    // A start or stop in flight ends when the recording state or its error moves.
    // Every assignment is announced; only real changes count.
    seenRecording_ = recording_.isRecording();
    seenError_ = recording_.lastError();
    // The coordinator announces every assignment, so only a value that differs from seenRecording_
    // answers a start or stop.
    connect(&recording_, &RecordingCoordinator::isRecordingChanged, this, [this](bool value) {
        if (value == seenRecording_)
            return;
        seenRecording_ = value;
        endBusy();
        emit changed();
    });
    // A different error, including a cleared one after an error, also answers the start or stop in
    // flight.
    connect(&recording_, &RecordingCoordinator::lastErrorChanged, this, [this] {
        if (recording_.lastError() == seenError_)
            return;
        seenError_ = recording_.lastError();
        endBusy();
        emit changed();
    });
    connect(&recording_, &RecordingCoordinator::isPausedChanged, this, &ListenTabModel::changed);
    connect(&recording_, &RecordingCoordinator::recordingStartedAtChanged, this, &ListenTabModel::changed);
    connect(&state_, &AppState::consentShownForCurrentRecordingChanged, this, &ListenTabModel::changed);
    connect(&state_, &AppState::showNamePromptChanged, this, &ListenTabModel::changed);
    connect(&state_, &AppState::nameInputChanged, this, &ListenTabModel::changed);
    connect(&state_, &AppState::meetingTitleChanged, this, &ListenTabModel::changed);
}

QString ListenTabModel::recordButtonTitle() const
{
    return recording_.isRecording() ? QStringLiteral("Stop & Transcribe") : QStringLiteral("Start Listening");
}

QString ListenTabModel::pauseButtonTitle() const
{
    return recording_.isPaused() ? QStringLiteral("Resume") : QStringLiteral("Pause");
}

bool ListenTabModel::recordsSystemAudio() const
{
    return services_.recordsSystemAudio ? services_.recordsSystemAudio() : true;
}

QString ListenTabModel::pauseButtonToolTip() const
{
    // While paused the button reads Resume and needs no warning. Without system audio, pausing
    // stops everything, so there is nothing to warn about.
    if (recording_.isPaused() || !recordsSystemAudio())
        return {};
    return QStringLiteral("Pauses your microphone only; system audio (“Them”) goes on being recorded.");
}

QString ListenTabModel::pausedText() const
{
    return recordsSystemAudio() ? QStringLiteral("Microphone paused — “Them” is still being recorded")
                                : QStringLiteral("Recording paused");
}

QString ListenTabModel::pauseShortcutText() const
{
    // A name for a shortcut that does nothing (no portal, nothing bound) would send the user to a
    // dead key.
    if (!services_.pauseHotkeyState)
        return {};
    // A registered shortcut shows its display name; an unregistered one shows nothing, even if it
    // has a name.
    const DictationHotkeyRegistrationState state = services_.pauseHotkeyState();
    return state.isRegistered ? state.displayName : QString();
}

bool ListenTabModel::isConsentReminderVisible() const
{
    return ConsentBannerPolicy::isVisible(recording_.isRecording(), state_.consentShownForCurrentRecording());
}

QString ListenTabModel::consentButtonTitle() const
{
    return consentNoticeCopied_ ? QStringLiteral("Copied ✓") : QStringLiteral("Copy Consent Notice");
}

// Released as soon as the recording runs, whichever reaction to it comes first.
bool ListenTabModel::holdsConsentPlace() const { return consentPlaceHeld_ && !recording_.isRecording(); }

// A name of only spaces and tabs, such as " \t ", gives false.
bool ListenTabModel::canSaveName() const { return !trimSpacesAndTabs(state_.nameInput()).isEmpty(); }

ListenTabModel::Indicator ListenTabModel::indicator() const
{
    if (!recording_.isRecording())
        return Indicator::hidden;
    return recording_.isPaused() ? Indicator::paused : Indicator::meters;
}

std::optional<QString> ListenTabModel::elapsedText() const
{
    const auto started = recording_.recordingStartedAt();
    if (!started)
        return std::nullopt;
    // Clamped at zero, so a clock reading before the start shows "0:00". 3723 s gives h=1, m=2,
    // s=3 and so "1:02:03"; 754 s gives "12:34". Minutes are padded only when hours are shown.
    const qint64 seconds = std::max<qint64>(0, started->secsTo(clock_.now()));
    const qint64 h = seconds / 3600;
    const qint64 m = (seconds / 60) % 60;
    const qint64 s = seconds % 60;
    if (h > 0)
        return QStringLiteral("%1:%2:%3").arg(h).arg(m, 2, 10, QLatin1Char('0')).arg(s, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1:%2").arg(m).arg(s, 2, 10, QLatin1Char('0'));
}

std::optional<QString> ListenTabModel::lastError() const { return recording_.lastError(); }

std::optional<QString> ListenTabModel::inputDeviceName() const
{
    return services_.inputDeviceName ? services_.inputDeviceName() : std::nullopt;
}

std::vector<Project> ListenTabModel::projects() const
{
    return services_.allProjects ? services_.allProjects() : std::vector<Project>{};
}

void ListenTabModel::appear()
{
    refreshMicrophone();
    if (selectedProjectId_) {
        const auto folders = projects();
        // The folder list is read anew here. A remembered id that is not in it is dropped from
        // memory and from the defaults store, and only then is changed() emitted.
        const bool exists = std::any_of(folders.begin(), folders.end(), [&](const Project& p) { return p.id == *selectedProjectId_; });
        if (!exists) {
            selectedProjectId_.reset();
            defaults_.remove(lastProjectKey);
            emit changed();
        }
    }
}

void ListenTabModel::refreshMicrophone()
{
    // setFlag emits changed() only when the answer differs from micOK_.
    if (services_.isMicrophoneAuthorized)
        setFlag(micOK_, services_.isMicrophoneAuthorized());
}

void ListenTabModel::openMicrophoneSettings()
{
    // The settings link is opened first. Then the permission is asked for; its answer may come
    // after this model is destroyed, hence the QPointer.
    if (services_.openLink)
        services_.openLink(PermissionManager::microphoneSettingsURL);
    if (!services_.ensureMicrophonePermission)
        return;
    QPointer<ListenTabModel> self(this);
    services_.ensureMicrophonePermission([self](bool granted) {
        if (self)
            self->setFlag(self->micOK_, granted);
    });
}

void ListenTabModel::tapRecordButton()
{
    // A second tap while a start or stop is unanswered is ignored.
    if (recordButtonBusy_)
        return;
    setFlag(recordButtonBusy_, true);
    if (!recording_.isRecording()) {
        // Read before the reminder is marked shown, so it records whether the reminder was visible
        // at the moment of the tap. holdsConsentPlace then keeps its room until endBusy or the
        // recording starts.
        consentPlaceHeld_ = isConsentReminderVisible();
        state_.setConsentShownForCurrentRecording(true);
        beginRecording();
    } else {
        stopRecording();
    }
}

void ListenTabModel::beginRecording()
{
    // The start's own clearing of an earlier error is no answer to this start: the button stays
    // busy until the recording state or a new error says how it went.
    seenError_.reset();
    recording_.setLastError(std::nullopt);

    // The current folder choice is saved at each start, even if it was never changed.
    rememberProject();

    const QString typed = state_.meetingTitle();
    // An empty typed title is passed as none. The returned meeting's title is written back into
    // the title fields, and its id marks which meeting owns that title.
    const auto meeting = services_.startMeeting(typed.isEmpty() ? std::nullopt : std::optional<QString>(typed),
                                                selectedProjectId_);

    if (meeting) {
        state_.setMeetingTitle(meeting->title);
        state_.setStoredTitle(meeting->title);
        state_.setMeetingTitleOwnerId(meeting->id);
    } else {
        state_.setMeetingTitleOwnerId(std::nullopt);
        // Nothing started and nothing will move the recording state: the button must not stay
        // disabled (an error, if one was published, already cleared it).
        qCWarning(lcRecordTab) << "The start returned no meeting";
        endBusy();
    }

    // Copied once the start is under way, so that a notice about the copy can wait for it. The
    // toast tells only of a copy the desktop took, and only such a copy is cleared after 30 s,
    // when the notice is still what the clipboard holds.
    const QString placed = services_.noticeText ? services_.noticeText() : QString();
    QPointer<ListenTabModel> self(this);
    copyNotice(ConsentNoticeService::Occasion::recordingStarts, [self, placed](bool copied) {
        if (!self || !copied)
            return;
        self->raiseFor(self->showClipboardToast_, 3000);
        Clipboard* clipboard = &self->clipboard_;
        self->clock_.after(30000, [self, clipboard, placed] {
            if (self && clipboard->text() == placed)
                clipboard->clear();
        });
    });
    emit changed();
}

void ListenTabModel::stopRecording()
{
    // Read before stopActiveMeeting so that the title and folder are written to the meeting being
    // stopped.
    const auto meetingId = services_.currentMeetingId ? services_.currentMeetingId() : std::nullopt;
    const QString title = trimSpacesAndTabs(state_.meetingTitle());
    // A blank or whitespace title leaves the stored title as it was.
    if (meetingId && !title.isEmpty()) {
        services_.updateTitle(*meetingId, title);
        state_.setStoredTitle(title);
    }
    // The folder is assigned again at stop, so the meeting ends in the folder selected at that
    // moment.
    if (meetingId && services_.assignMeeting)
        services_.assignMeeting(*meetingId, selectedProjectId_);
    services_.stopActiveMeeting();
    state_.clearMeetingTitle();
    // The stopped meeting is selected and the Records tab opened. Without an id, only the tab
    // switch happens.
    if (meetingId)
        router_.setSelectedMeetingId(meetingId);
    state_.setSelectedTab(AppState::recordsTab);
    // With no display name service, or none set, the name prompt opens 1000 ms later. The guard is
    // on AppState, since the prompt lives there.
    if (!(services_.hasDisplayName && services_.hasDisplayName())) {
        QPointer<AppState> state(&state_);
        clock_.after(1000, [state] {
            if (state)
                state->setShowNamePrompt(true);
        });
    }
    emit changed();
}

void ListenTabModel::togglePause()
{
    if (services_.togglePause)
        services_.togglePause();
}

// Clearing goes through the lastErrorChanged handler, which also ends a busy state when an error
// was showing.
void ListenTabModel::dismissError() { recording_.setLastError(std::nullopt); }

void ListenTabModel::copyConsentNotice()
{
    QPointer<ListenTabModel> self(this);
    copyNotice(ConsentNoticeService::Occasion::alone, [self](bool copied) {
        if (self && copied)
            self->raiseFor(self->consentNoticeCopied_, 2000);
    });
}

void ListenTabModel::copyNotice(ConsentNoticeService::Occasion occasion, std::function<void(bool copied)> copied)
{
    // Without the copy service the callback still runs, with false, so callers show neither the
    // toast nor "Copied ✓".
    if (services_.copyConsentNotice)
        services_.copyConsentNotice(occasion, std::move(copied));
    else
        copied(false);
}

void ListenTabModel::selectProject(const std::optional<QUuid>& projectId)
{
    // Picking the same folder again changes nothing and writes nothing.
    if (selectedProjectId_ == projectId)
        return;
    selectedProjectId_ = projectId;
    // During a recording the live meeting moves to the new folder at once; otherwise the choice
    // applies at the next start.
    if (recording_.isRecording() && services_.currentMeetingId && services_.assignMeeting) {
        if (const auto meetingId = services_.currentMeetingId())
            services_.assignMeeting(*meetingId, projectId);
    }
    rememberProject();
    emit changed();
}

void ListenTabModel::rememberProject()
{
    // No folder removes the key, so the next launch starts with none selected.
    if (selectedProjectId_)
        defaults_.setString(lastProjectKey, uuidText(*selectedProjectId_));
    else
        defaults_.remove(lastProjectKey);
}

void ListenTabModel::saveName()
{
    // The prompt stays open when the name is blank, so Save does nothing then.
    if (!canSaveName())
        return;
    if (services_.setDisplayName)
        services_.setDisplayName(state_.nameInput());
    state_.setShowNamePrompt(false);
}

void ListenTabModel::skipName() { state_.setShowNamePrompt(false); }

void ListenTabModel::endBusy()
{
    // The held consent place is released too, so a failed start does not keep an empty gap.
    consentPlaceHeld_ = false;
    setFlag(recordButtonBusy_, false);
}

// raiseFor(consentNoticeCopied_, 2000) shows "Copied ✓" for two seconds. The timer keeps a pointer
// to the member field, which is only written after the QPointer check confirms the model still
// exists.
void ListenTabModel::raiseFor(bool& field, qint64 ms)
{
    setFlag(field, true);
    QPointer<ListenTabModel> self(this);
    bool* raised = &field;
    clock_.after(ms, [self, raised] {
        if (self)
            self->setFlag(*raised, false);
    });
}

void ListenTabModel::setFlag(bool& field, bool value)
{
    // Equal values emit nothing, which keeps changed() to real changes.
    if (field == value)
        return;
    field = value;
    emit changed();
}

} // namespace kelvara
