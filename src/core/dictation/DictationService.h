#pragma once

#include "core/common/Clock.h"
#include "core/dictation/DictationCleanupPipeline.h"
#include "core/dictation/DictationServiceError.h"
#include "core/dictation/DictationTypes.h"
#include "core/store/DictationSettings.h"

#include <QObject>
#include <QString>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace kelvara {

class DictationAudioCapturing;
class DictationTranscribing;

// Runs "Speak" sessions: records while the shortcut is held (or between two presses), then
// transcribes on the device, cleans the text up and hands the final text to onFinalText and the
// finalText signal. Publishes where it stands for the tray icon, the popover and the refusal
// notices. It inserts nothing itself.
//
// Threads: a main-thread object; calls from elsewhere hop there. Each session operation calls its
// completion once, later, on the main thread, with the UUID or text, or the DictationServiceError.
// No exception from a completion, onFinalText or a slot of finalText leaves the service.
// The four published values change only on real changes, and are signalled in the order the
// algorithms set them.
class DictationService : public QObject {
    Q_OBJECT
    Q_PROPERTY(kelvara::DictationState state READ state NOTIFY stateChanged)
    Q_PROPERTY(std::optional<kelvara::DictationSessionMode> activeMode READ activeMode NOTIFY activeModeChanged)
    Q_PROPERTY(std::optional<QString> lastError READ lastError NOTIFY lastErrorChanged)
    Q_PROPERTY(std::optional<kelvara::DictationRefusalReason> lastRefusalReason READ lastRefusalReason NOTIFY lastRefusalReasonChanged)
public:
    using SettingsProvider = std::function<DictationSettings()>;
    using PermissionProvider = std::function<DictationPermissionContract()>;
    using MeetingRecordingProvider = std::function<bool()>;
    // Removes a file; errors are ignored.
    using FileRemover = std::function<void(const QString&)>;
    using UuidCompletion = std::function<void(SessionResult<QUuid>)>;
    using TextCompletion = std::function<void(SessionResult<QString>)>;

    static DictationService& shared();
    DictationService(DictationAudioCapturing& audioCapture, std::shared_ptr<DictationTranscribing> transcriber,
                     SettingsProvider settingsProvider, PermissionProvider permissionProvider,
                     MeetingRecordingProvider meetingRecordingProvider,
                     DictationCleanupPipeline::ModelProvider cleanupModelProvider, double cleanupChunkBudget,
                     FileRemover fileRemover = {}, Clock& clock = Clock::system(), QObject* parent = nullptr);
    ~DictationService() override;

    // Starts a session of that mode; the completion gets its UUID. Refused (disabled, no
    // Accessibility, a meeting recording) or failed starts publish refused or failed.
    void beginHoldToTalk(UuidCompletion done);
    void startToggleDictation(UuidCompletion done);
    // Finishes the running session of that mode; the completion gets the final text (empty when
    // nothing was said).
    void releaseHoldToTalk(TextCompletion done);
    void stopToggleDictation(TextCompletion done);
    // Drops any session without transcribing; idle at once. Safe with none.
    void cancelActiveSession();
    // Why a start now would be refused (Speak off, no Accessibility, a meeting recording); none when
    // it may start.
    std::optional<DictationServiceError> validateCanStart() const;
    // At quit: cancels, then removes leftover recordings of the production capture.
    void terminationCleanup();

    // Set by the shell; called with the final text, synchronously, while the state is inserting.
    std::function<void(const QString&)> onFinalText;

    DictationState state() const { return state_; }
    std::optional<DictationSessionMode> activeMode() const { return activeMode_; }
    std::optional<QString> lastError() const { return lastError_; }
    std::optional<DictationRefusalReason> lastRefusalReason() const { return lastRefusalReason_; }
    DictationCleanupPipeline& cleanupPipeline() { return *cleanupPipeline_; }

    static std::optional<DictationRefusalReason> refusalReason(const DictationServiceError& error);

signals:
    void stateChanged();
    void activeModeChanged();
    void lastErrorChanged();
    void lastRefusalReasonChanged();
    // Once per successful session with text, before onFinalText.
    void finalText(const kelvara::DictationResult& result);

private:
    struct ActiveSession {
        QUuid id;
        DictationSessionMode mode;
        bool finishing = false;
    };
    struct Startup {
        QUuid id;
        std::vector<std::function<void()>> waiters;
    };

    // Off the main thread: queues fn there (dropped if the service is gone) and answers true.
    bool hoppedToMain(std::function<void()> fn);
    void begin(DictationSessionMode mode, UuidCompletion done);
    void prewarmCleanupPipeline();
    void startDidComplete(const QUuid& id, const std::optional<DictationServiceError>& error, const UuidCompletion& done);
    void failStart(const DictationServiceError& error, const UuidCompletion& done);
    void finish(DictationSessionMode expectedMode, TextCompletion done);
    void stopAndTranscribe(const QUuid& id, DictationSessionMode mode, TextCompletion done);
    void transcribed(const QUuid& id, DictationSessionMode mode, const QString& path,
                     const std::optional<QStringList>& segments, const TextCompletion& done);
    void cleanedUp(const QUuid& id, DictationSessionMode mode, const QString& path, DictationCleanupAggressiveness level,
                   const DictationCleanupOutcome& outcome, const TextCompletion& done);
    void logCleanupOutcome(const DictationCleanupOutcome& outcome);
    bool isCurrent(const QUuid& id) const { return activeSession_ && activeSession_->id == id; }
    void endSession();
    void removeRecording(const QString& path);

    template <class T>
    void complete(const std::function<void(SessionResult<T>)>& done, SessionResult<T> result);
    template <class T>
    void completeLater(const std::function<void(SessionResult<T>)>& done, SessionResult<T> result);

    void setState(DictationState value);
    void setActiveMode(std::optional<DictationSessionMode> value);
    void setLastError(std::optional<QString> value);
    void setLastRefusalReason(std::optional<DictationRefusalReason> value);

    DictationAudioCapturing& audioCapture_;
    std::shared_ptr<DictationTranscribing> transcriber_;
    SettingsProvider settingsProvider_;
    PermissionProvider permissionProvider_;
    MeetingRecordingProvider meetingRecordingProvider_;
    FileRemover fileRemover_;
    std::unique_ptr<DictationCleanupPipeline> cleanupPipeline_;

    DictationState state_ = DictationState::idle;
    std::optional<DictationSessionMode> activeMode_;
    std::optional<QString> lastError_;
    std::optional<DictationRefusalReason> lastRefusalReason_;
    std::optional<ActiveSession> activeSession_;
    std::optional<Startup> startup_;
};

} // namespace kelvara
