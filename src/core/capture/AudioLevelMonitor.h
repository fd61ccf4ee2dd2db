#pragma once

#include "core/capture/AudioLevelStore.h"
#include "core/capture/MicDeadDetector.h"
#include "core/common/Clock.h"

#include <QObject>

#include <atomic>
#include <functional>
#include <optional>

namespace kelvara {

// While a meeting records: a check once a second that tracks silence (warning once per silent
// stretch after 20 s), counts the audible seconds of the recording and fires the dead-microphone
// callback. Main thread, except where noted.
class AudioLevelMonitor : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isSilent READ isSilent NOTIFY isSilentChanged)
    Q_PROPERTY(bool showSilenceWarning READ showSilenceWarning NOTIFY showSilenceWarningChanged)
    Q_PROPERTY(double silenceDurationSeconds READ silenceDurationSeconds NOTIFY silenceDurationSecondsChanged)
public:
    static constexpr float silenceThreshold = -60.0f;
    static constexpr double warningDelay = 20.0;

    static AudioLevelMonitor& shared();
    // isPaused: the recording state's pause flag, read by each check.
    AudioLevelMonitor(Clock& clock, AudioLevelStore& levels, std::function<bool()> isPaused);
    ~AudioLevelMonitor() override;

    // Begins the checks; returns at once, the work is queued to the main thread. Does nothing while
    // monitoring. newRecording resets the audible-seconds count; a resume or a recovery keeps it,
    // so the count covers the whole recording. Any thread.
    void start(bool newRecording);
    // Ends the checks at once, also those of a start() still on its way to the main thread; the
    // published silence state clears on the main thread afterwards. The audible-seconds count is
    // kept for the meeting library.
    void stop();

    bool isSilent() const { return isSilent_; }
    bool showSilenceWarning() const { return showSilenceWarning_; }
    double silenceDurationSeconds() const { return silenceDurationSeconds_; }
    // Seconds in which the recording was audible. Any thread.
    qint64 activeAudioSeconds() const;
    bool isMonitoring() const { return isMonitoring_; }
    // Called on the main thread once per monitoring start when the microphone seems dead.
    void setOnMicDeadWarning(std::function<void()> callback);
    // Called at each check, on the main thread, while neither the microphone nor the system audio
    // has delivered a buffer for noAudioWarningSeconds of monitoring (a sound server that hangs).
    void setOnNoAudioWarning(std::function<void()> callback);
    static constexpr int noAudioWarningSeconds = 10;

    // The level store the capture threads write (static members in spirit).
    AudioLevelStore& levels() const { return levels_; }
    static void update(float powerLevel) { AudioLevelStore::shared().update(powerLevel); }
    static void updateSystemPowerLevel(float powerLevel) { AudioLevelStore::shared().updateSystemPowerLevel(powerLevel); }

signals:
    void isSilentChanged(bool value);
    void showSilenceWarningChanged(bool value);
    void silenceDurationSecondsChanged(double value);

private:
    void check();
    // now: the time of the check that measured the level.
    void silenceStep(float effectiveLevel, qint64 now);
    void setIsSilent(bool value, bool force = false);
    void setShowSilenceWarning(bool value, bool force = false);
    void setSilenceDuration(double value, bool force = false);

    Clock& clock_;
    AudioLevelStore& levels_;
    std::function<bool()> isPaused_;
    bool isSilent_ = false;
    bool showSilenceWarning_ = false;
    double silenceDurationSeconds_ = 0;
    std::optional<TimerId> levelCheckTimer_;
    std::optional<qint64> silenceStart_;
    bool isMonitoring_ = false;
    bool hasWarnedThisSession_ = false;
    std::atomic<qint64> activeAudioSeconds_{0};
    // Moves on at every stop(), so that a start() queued before it does not run after it.
    std::atomic<quint64> stopCount_{0};
    std::function<void()> onMicDeadWarning_;
    std::function<void()> onNoAudioWarning_;
    // When the running monitoring began: a gap in the levels counts only from there.
    qint64 monitoringSinceMs_ = 0;
    MicDeadDetector micDeadDetector_{60, -60.0f};
};

} // namespace kelvara
