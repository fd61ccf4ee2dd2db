/*
 * Watches the levels of a running recording. start queues its setup to the main thread and stop
 * bumps stopCount_, so a start queued before the stop finds the count changed and does nothing.
 * The one-second timer runs check, which reads both sides' levels from the store, feeds the
 * dead-microphone detector and fires the no-audio callback. check then queues silenceStep to the
 * main thread. silenceStep counts audible seconds and raises the silence warning once per silent
 * stretch. The setters emit only on a change unless forced.
 */
#include "core/capture/AudioLevelMonitor.h"

#include "core/capture/RecordingCoordinator.h"
#include "core/common/MainThread.h"

#include <QPointer>

#include <algorithm>

namespace kelvara {

AudioLevelMonitor& AudioLevelMonitor::shared()
{
    static AudioLevelMonitor* monitor =
        new AudioLevelMonitor(Clock::system(), AudioLevelStore::shared(), [] { return RecordingCoordinator::shared().isPaused(); });
    return *monitor;
}

AudioLevelMonitor::AudioLevelMonitor(Clock& clock, AudioLevelStore& levels, std::function<bool()> isPaused)
    : clock_(clock), levels_(levels), isPaused_(std::move(isPaused))
{
}

AudioLevelMonitor::~AudioLevelMonitor()
{
    if (levelCheckTimer_)
        clock_.cancel(*levelCheckTimer_);
}

void AudioLevelMonitor::start(bool newRecording)
{
    QPointer<AudioLevelMonitor> self(this);
    // Taken before queuing: a stop() between here and the main thread's turn makes the queued
    // setup return without starting.
    const quint64 stops = stopCount_.load();
    onMain([self, newRecording, stops] {
        if (!self || self->isMonitoring_ || self->stopCount_.load() != stops)
            return;
        self->isMonitoring_ = true;
        self->monitoringSinceMs_ = self->clock_.elapsedMs();
        self->silenceStart_.reset();
        // Forced so listeners hear the cleared state even when the values already matched.
        self->setShowSilenceWarning(false, true);
        self->setIsSilent(false, true);
        self->setSilenceDuration(0, true);
        if (newRecording)
            self->activeAudioSeconds_ = 0;
        self->hasWarnedThisSession_ = false;
        // A fresh detector per start, so its warning can fire once per monitoring start.
        self->micDeadDetector_ = MicDeadDetector(60, -60.0f);
        if (self->levelCheckTimer_)
            self->clock_.cancel(*self->levelCheckTimer_);
        self->levelCheckTimer_ = self->clock_.every(1000, [self] {
            if (self)
                self->check();
        });
    });
}

void AudioLevelMonitor::stop()
{
    // Bumped first, so even a start already queued is cancelled.
    ++stopCount_;
    isMonitoring_ = false;
    if (levelCheckTimer_) {
        clock_.cancel(*levelCheckTimer_);
        levelCheckTimer_.reset();
    }
    silenceStart_.reset();
    QPointer<AudioLevelMonitor> self(this);
    onMain([self] {
        if (!self)
            return;
        self->setIsSilent(false);
        self->setShowSilenceWarning(false);
        self->setSilenceDuration(0);
    });
}

qint64 AudioLevelMonitor::activeAudioSeconds() const { return activeAudioSeconds_.load(); }

void AudioLevelMonitor::setOnMicDeadWarning(std::function<void()> callback) { onMicDeadWarning_ = std::move(callback); }

void AudioLevelMonitor::setOnNoAudioWarning(std::function<void()> callback) { onNoAudioWarning_ = std::move(callback); }

void AudioLevelMonitor::check()
{
    // While paused nothing is measured or counted, and silenceStart_ is left as it is.
    if (isPaused_ && isPaused_())
        return;
    const qint64 now = clock_.elapsedMs();
    const float mic = levels_.currentMicPowerLevel(now);
    const float sys = levels_.currentSystemPowerLevel(now);
    if (micDeadDetector_.tick(mic, sys, 1.0) && onMicDeadWarning_)
        onMicDeadWarning_();
    // A gap counts only from this monitoring start: e.g. monitoring since 5000, last stored 2000,
    // now 15000 gives 10000 ms, so the callback fires, and again at each check until a buffer
    // arrives.
    const qint64 heardAt = std::max(levels_.lastStoredAtMs().value_or(0), monitoringSinceMs_);
    if (now - heardAt >= qint64(noAudioWarningSeconds) * 1000 && onNoAudioWarning_)
        onNoAudioWarning_();
    // The louder side decides silence, so system audio alone keeps the recording from counting as
    // silent.
    const float effective = std::max(mic, sys);
    QPointer<AudioLevelMonitor> self(this);
    onMain([self, effective, now] {
        if (self)
            self->silenceStep(effective, now);
    });
}

void AudioLevelMonitor::silenceStep(float level, qint64 now)
{
    if (level >= silenceThreshold) {
        setIsSilent(false);
        silenceStart_.reset();
        setSilenceDuration(0);
        setShowSilenceWarning(false);
        hasWarnedThisSession_ = false;
        // One per check at or above the threshold; with checks once a second this is audible
        // seconds.
        ++activeAudioSeconds_;
        return;
    }
    setIsSilent(true);
    if (!silenceStart_)
        silenceStart_ = now;
    // Forced so the duration is published at every silent step; e.g. silent since 100000 and now
    // 120000 gives 20.0, which reaches warningDelay and shows the warning once until sound
    // returns.
    setSilenceDuration(double(now - *silenceStart_) / 1000.0, true);
    if (silenceDurationSeconds_ >= warningDelay && !hasWarnedThisSession_) {
        hasWarnedThisSession_ = true;
        setShowSilenceWarning(true);
    }
}

void AudioLevelMonitor::setIsSilent(bool value, bool force)
{
    if (!force && isSilent_ == value)
        return;
    isSilent_ = value;
    emit isSilentChanged(value);
}

void AudioLevelMonitor::setShowSilenceWarning(bool value, bool force)
{
    if (!force && showSilenceWarning_ == value)
        return;
    showSilenceWarning_ = value;
    emit showSilenceWarningChanged(value);
}

void AudioLevelMonitor::setSilenceDuration(double value, bool force)
{
    if (!force && silenceDurationSeconds_ == value)
        return;
    silenceDurationSeconds_ = value;
    emit silenceDurationSecondsChanged(value);
}

} // namespace kelvara
