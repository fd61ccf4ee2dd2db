/*
 * Runs the application's start-up and termination as fixed sequences of optional injected steps,
 * and updates shared view state when recording starts or ends. start runs the steps in order and
 * catches failures from the database step only. It then reads a stored onboarding flag and,
 * through the injected clock, schedules either the speech-model check or the onboarding event.
 * isRecordingChanged from the recording coordinator feeds recordingChanged, which compares against
 * wasRecording_ so that only real transitions save a typed title and update the consent flag.
 */
#include "core/shell/AppController.h"

#include "core/capture/ConsentBannerPolicy.h"
#include "core/capture/RecordingCoordinator.h"
#include "core/common/AppError.h"
#include "core/common/AppEvents.h"
#include "core/common/Clock.h"
#include "core/common/DefaultsStore.h"
#include "core/common/Logging.h"
#include "core/shell/AppState.h"
#include "core/transcription/TranscriptFormat.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcApp, "com.kelvara.KelvaraApp")

namespace kelvara {

namespace {
// An empty std::function is skipped; calling it would throw std::bad_function_call.
void run(const std::function<void()>& step)
{
    if (step)
        step();
}
const QString onboardingKey = QStringLiteral("onboarding.completed");
} // namespace

AppController::AppController(AppState& state, RecordingCoordinator& recording, DefaultsStore& defaults, Clock& clock,
                             AppEvents& events, Steps steps, std::function<void(const QUuid&, const QString&)> updateTitle,
                             QObject* parent)
    : QObject(parent), state_(state), recording_(recording), defaults_(defaults), clock_(clock), events_(events),
      steps_(std::move(steps)), updateTitle_(std::move(updateTitle)), wasRecording_(recording.isRecording())
{
    connect(&recording_, &RecordingCoordinator::isRecordingChanged, this, &AppController::recordingChanged);
}

void AppController::start()
{
    run(steps_.clearStaleWindowState);
    // Only the database step is wrapped; an exception from any other step leaves start early.
    try {
        run(steps_.initializeDatabase);
    } catch (const std::exception& error) {
        Logging::plain(QStringLiteral("[Kelvara] CRITICAL: Database initialization failed: %1").arg(errorDescription(error)));
    }
    run(steps_.createMeetingService);
    run(steps_.startUpdater);
    run(steps_.connectDictation);
    run(steps_.registerShortcuts);
    run(steps_.installNotificationDelegate);
    run(steps_.registerNotificationCategories);
    // The same flag is read in both branches, so exactly one of the two delayed actions is
    // scheduled.
    if (defaults_.boolValue(onboardingKey)) {
        run(steps_.startCallDetection);
        run(steps_.startProcessWatcher);
        // The delayed lambda captures this, so it relies on the controller still existing when the
        // clock runs it.
        clock_.after(1000, [this] {
            if (steps_.verifySpeechModel)
                steps_.verifySpeechModel(QStringLiteral("app launch"));
        });
    }
    if (!defaults_.boolValue(onboardingKey))
        clock_.after(500, [this] { emit events_.showOnboarding(); });
}

void AppController::terminate()
{
    qCInfo(lcApp) << "Terminating";
    run(steps_.resetCapture);
    run(steps_.stopCallDetection);
    run(steps_.stopProcessWatcher);
    run(steps_.cancelDictation);
}

void AppController::popoverShown()
{
    // While recording, the title and the consent flag belong to the running recording and are left
    // alone.
    if (recording_.isRecording())
        return;
    if (state_.meetingTitleOwnerId())
        state_.clearMeetingTitle();
    state_.setConsentShownForCurrentRecording(false);
}

void AppController::recordingChanged(bool isRecording)
{
    // Every assignment is announced; only a real change is a recording that began or ended.
    if (isRecording == wasRecording_)
        return;
    // Recorded before reacting, so a repeated announcement of the same value returns above.
    wasRecording_ = isRecording;
    qCInfo(lcApp) << (isRecording ? "Recording started" : "Recording ended");
    // Only a title with an owner is saved or cleared when recording ends.
    if (!isRecording && state_.meetingTitleOwnerId()) {
        // A recording that ended elsewhere keeps a title the user typed while it ran.
        const QString typed = trimSpacesAndTabs(state_.meetingTitle());
        // Written only if it is non-empty after trimming and differs from the stored title.
        // Example: " Standup\t" is saved as "Standup" unless that is already stored.
        if (!typed.isEmpty() && typed != state_.storedTitle() && updateTitle_)
            updateTitle_(*state_.meetingTitleOwnerId(), typed);
        state_.clearMeetingTitle();
    }
    // The policy computes the new flag from the new recording state and the current flag.
    state_.setConsentShownForCurrentRecording(
        ConsentBannerPolicy::flagAfterRecordingStateChange(isRecording, state_.consentShownForCurrentRecording()));
}

QString AppController::textForInsertion(const QString& finalText)
{
    // Example: "Hi" becomes "Hi ", while "Hi\n" is returned unchanged.
    if (!finalText.isEmpty() && finalText.back().isSpace())
        return finalText;
    return finalText + QLatin1Char(' ');
}

void AppController::clearStaleWindowState(DefaultsStore& defaults)
{
    // One named key is removed, then every key whose name starts with the window-frame prefix.
    defaults.remove(QStringLiteral("NSStatusItem Preferred Position Item-0"));
    for (const QString& key : defaults.allKeys()) {
        if (key.startsWith(QLatin1String("NSWindow Frame")))
            defaults.remove(key);
    }
}

} // namespace kelvara
