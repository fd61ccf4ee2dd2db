#include "core/capture/AudioCaptureService.h"

#include "core/capture/AudioCaptureError.h"
#include "core/capture/AudioLevelMonitor.h"
#include "core/capture/AudioTapService.h"
#include "core/capture/MicrophoneManager.h"
#include "core/capture/SerialQueueSync.h"
#include "core/common/MainThread.h"
#include "core/common/PrivateFiles.h"
#include "core/notices/NotificationPanel.h"
#include "core/store/KelvaraError.h"
#include "platform/audio/AudioLevel.h"
#include "platform/audio/AudioPermissionProbe.h"
#include "platform/audio/AudioPlatform.h"
#include "platform/audio/AudioPlatformError.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QPointer>
#include <QStorageInfo>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <filesystem>

Q_LOGGING_CATEGORY(lcCapture, "com.kelvara.AudioCaptureService")

namespace kelvara {

namespace {
// Conversion and write failures reach the delegate at most this often.
constexpr qint64 bufferErrorIntervalMs = 30000;
// The user may take a while to answer a permission prompt; the wait still ends.
constexpr qint64 permissionWaitMs = 120000;
// How much converted audio gathers before it is handed to the file queue.
constexpr double micBatchSeconds = 0.2;
// A rotation later than this is worth a line in the log: the chunk's length shows it.
constexpr qint64 lateRotationLogMs = 100;
// Longer than a microphone start (5 s), a system-audio start (10 s) and the stop of a late
// stream (3 s) together.
constexpr qint64 deviceTurnWaitMs = 20000;
// How often a lost sound server is asked whether it is back.
constexpr qint64 serverProbeIntervalMs = 1000;

std::shared_ptr<AppError> copyError(const AppError& error)
{
    if (auto* e = dynamic_cast<const AudioCaptureError*>(&error))
        return std::make_shared<AudioCaptureError>(*e);
    if (auto* e = dynamic_cast<const KelvaraError*>(&error))
        return std::make_shared<KelvaraError>(*e);
    if (auto* e = dynamic_cast<const AudioPlatformError*>(&error))
        return std::make_shared<AudioPlatformError>(*e);
    return std::make_shared<GenericError>(error.description());
}
} // namespace

AudioCaptureService& AudioCaptureService::shared()
{
    static AudioCaptureService* service = new AudioCaptureService(Collaborators{
        Clock::system(),
        [] { return AudioPlatform::makeInputEngine(); },
        AudioTapService::shared(),
        AudioLevelMonitor::shared(),
        MicrophoneManager::shared(),
        AudioPlatform::permissionProbe(),
        NotificationPanel::shared(),
        [](const QString& folder) { return AudioCaptureService::freeDiskSpace(folder); },
    });
    return *service;
}

AudioCaptureService::AudioCaptureService(Collaborators c)
    : clock_(c.clock), makeEngine_(std::move(c.makeEngine)), tap_(c.tap), levelMonitor_(c.levelMonitor),
      microphones_(c.microphones), permissions_(c.permissions), notices_(c.notices), freeDiskSpace_(std::move(c.freeDiskSpace))
{
}

AudioCaptureService::~AudioCaptureService()
{
    std::lock_guard lock(stateMutex_);
    cancelChunkRotation();
    if (engine_) {
        engine_->removeTap();
        engine_->stop();
        engine_.reset();
    }
    audioFileQueue_.drain();
}

void AudioCaptureService::setDelegate(AudioCaptureDelegate* delegate) { delegate_ = delegate; }

void AudioCaptureService::setMeetingStopper(std::function<void()> stopper) { meetingStopper_ = std::move(stopper); }

Notice AudioCaptureService::soundServerLostNotice()
{
    return Notice{QStringLiteral("waveform.slash"), NoticeColor::systemOrange, QStringLiteral("Sound server not responding"),
                  QStringLiteral("Neither side is recorded until it's back. Then recording goes on by itself."),
                  std::nullopt, {}, 30};
}

Notice AudioCaptureService::soundServerBackNotice()
{
    return Notice{QStringLiteral("checkmark.circle.fill"), NoticeColor::systemGreen, QStringLiteral("Recording again"),
                  QStringLiteral("The sound server is back. The time it was gone is silent in the recording."), std::nullopt, {}, 8};
}

Notice AudioCaptureService::soundServerBackWhilePausedNotice()
{
    return Notice{QStringLiteral("checkmark.circle.fill"), NoticeColor::systemGreen, QStringLiteral("Sound server is back"),
                  QStringLiteral("Recording goes on when you resume. The time it was gone is silent in the recording."),
                  std::nullopt, {}, 8};
}

Notice AudioCaptureService::noAudioArrivingNotice()
{
    return Notice{QStringLiteral("waveform.slash"), NoticeColor::systemOrange, QStringLiteral("No audio from the sound server"),
                  QStringLiteral("Neither side has arrived for a while. What it doesn't deliver can't be recorded."),
                  std::nullopt, {}, 15};
}

QString AudioCaptureService::chunkFileName(int index) { return QString::asprintf("chunk_%03d.wav", index); }

QString AudioCaptureService::chunkPath(int index, const QString& directory)
{
    return directory + QLatin1Char('/') + chunkFileName(index);
}

std::optional<qint64> AudioCaptureService::freeDiskSpace(const QString& folder)
{
    // A recording's folder is made by its start: until then its parent's volume is the one.
    QFileInfo existing(folder);
    while (!existing.exists() && !existing.isRoot() && existing.absolutePath() != existing.absoluteFilePath())
        existing = QFileInfo(existing.absolutePath());
    const QStorageInfo storage(existing.absoluteFilePath());
    if (!storage.isValid())
        return std::nullopt;
    const qint64 available = storage.bytesAvailable();
    if (available < 0)
        return std::nullopt;
    return available;
}

bool AudioCaptureService::isRecording() const
{
    std::lock_guard lock(stateMutex_);
    return isRecording_;
}

bool AudioCaptureService::isPaused() const
{
    std::lock_guard lock(stateMutex_);
    return isPaused_;
}

int AudioCaptureService::chunkIndex() const
{
    std::lock_guard lock(stateMutex_);
    return chunkIndex_;
}

std::optional<QUuid> AudioCaptureService::meetingId() const
{
    std::lock_guard lock(stateMutex_);
    return meetingId_;
}

QString AudioCaptureService::audioDirectory() const
{
    std::lock_guard lock(stateMutex_);
    return audioDirectory_;
}

bool AudioCaptureService::usingAudioTap() const
{
    std::lock_guard lock(stateMutex_);
    return usingAudioTap_;
}

QString AudioCaptureService::microphoneDeviceUid() const
{
    std::lock_guard lock(stateMutex_);
    return engine_ ? engine_->deviceUid() : QString();
}

bool AudioCaptureService::hasShownMicUnstableNotice() const
{
    std::lock_guard lock(stateMutex_);
    return hasShownMicUnstableNotice_;
}

bool AudioCaptureService::isWaitingForSoundServer() const
{
    std::lock_guard lock(stateMutex_);
    return mic_ == Mic::waitingForServer;
}

bool AudioCaptureService::isWaitingForMicrophone() const
{
    std::lock_guard lock(stateMutex_);
    return micWaitingLocked();
}

qint64 AudioCaptureService::lastChunkClosedLateMs() const
{
    std::lock_guard lock(stateMutex_);
    return lastChunkClosedLateMs_;
}

void AudioCaptureService::drainFileQueue()
{
    {
        std::lock_guard tap(tapMutex_);
        flushMicPendingLocked();
    }
    audioFileQueue_.drain();
}

void AudioCaptureService::report(const std::function<void(AudioCaptureDelegate&)>& call)
{
    if (auto* delegate = delegate_.load())
        call(*delegate);
}

void AudioCaptureService::reportFailureOnMain(const QUuid& meetingId, std::shared_ptr<AppError> error)
{
    QPointer<AudioCaptureService> self(this);
    onMain([self, meetingId, error] {
        if (self)
            self->report([&](AudioCaptureDelegate& d) { d.captureDidFail(meetingId, *error); });
    });
}

void AudioCaptureService::reportBufferError(const QUuid& meetingId, const AppError& error)
{
    const qint64 now = clock_.elapsedMs();
    qint64 last = lastBufferErrorMs_.load();
    do {
        if (last >= 0 && now - last < bufferErrorIntervalMs)
            return;
    } while (!lastBufferErrorMs_.compare_exchange_weak(last, now));
    qCCritical(lcCapture).noquote() << "❌ Audio buffer lost:" << error.description();
    reportFailureOnMain(meetingId, copyError(error));
}

void AudioCaptureService::requestMeetingStop()
{
    if (meetingStopper_)
        meetingStopper_();
    else
        stopCapture();
}

void AudioCaptureService::startCapture(const QUuid& meetingId, const QString& audioDirectory)
{
    std::unique_lock lock(stateMutex_);
    if (isRecording_ || isStarting_)
        throw AudioCaptureError(AudioCaptureError::Kind::alreadyRecording);
    if (const auto free = freeDiskSpace_ ? freeDiskSpace_(audioDirectory) : std::nullopt; free && *free < freeSpaceFloorBytes)
        throw KelvaraError::insufficientStorageToStart(*free / bytesPerMB);
    isStarting_ = true;
    lock.unlock();

    bool permitted = false;
    switch (permissions_.microphoneStatus()) {
    case MicrophoneAuthorization::authorized: permitted = true; break;
    case MicrophoneAuthorization::notDetermined: {
        struct Answer {
            std::mutex mutex;
            std::condition_variable cv;
            std::optional<bool> granted;
        };
        auto answer = std::make_shared<Answer>();
        permissions_.requestMicrophoneAccess([answer](bool granted) {
            {
                std::lock_guard l(answer->mutex);
                answer->granted = granted;
            }
            answer->cv.notify_all();
        });
        std::unique_lock l(answer->mutex);
        clock_.waitUntil(l, answer->cv, clock_.elapsedMs() + permissionWaitMs, [&] { return answer->granted.has_value(); });
        permitted = answer->granted.value_or(false);
        break;
    }
    case MicrophoneAuthorization::restricted:
    case MicrophoneAuthorization::denied: break;
    }

    lock.lock();
    isStarting_ = false;
    if (!permitted)
        throw AudioCaptureError(AudioCaptureError::Kind::microphonePermissionDenied);

    meetingId_ = meetingId;
    audioDirectory_ = audioDirectory;
    chunkIndex_ = 0;
    isRecording_ = true;
    isPaused_ = false;
    setMicLocked(Mic::bringingUp);
    hasShownMicUnstableNotice_ = false;
    hasShownNoAudioNotice_ = false;
    lastWarnedHalfHour_ = -1;
    lastBufferErrorMs_ = -1;
    outOfSpaceReported_ = false;
    const quint64 generation = ++generation_;
    lock.unlock();

    QPointer<AudioCaptureService> self(this);
    AudioLevelMonitor* monitor = &levelMonitor_;
    onMain([self, monitor] {
        monitor->setOnMicDeadWarning([self] {
            if (!self)
                return;
            qCCritical(lcCapture) << "❌ Mic silent for 60s while system audio is active — mic capture may be dead";
            self->showMicNotice(QStringLiteral("Your mic isn't being heard"),
                                QStringLiteral("The meeting audio is recording, but your microphone has picked up nothing for a "
                                               "while. If you're speaking, check the mic selection in Settings."),
                                15);
        });
        monitor->setOnNoAudioWarning([self] {
            if (self)
                self->noteNoAudioArriving();
        });
    });

    // A start that a stop overtook may still be bringing its devices up, and will then take them
    // down: the devices serve one recording, so this start waits for that one's end.
    std::unique_lock turn(deviceTurnMutex_);
    clock_.waitUntil(turn, deviceTurnDone_, clock_.elapsedMs() + deviceTurnWaitMs, [this] { return !deviceTurnBusy_; });
    deviceTurnBusy_ = true;
    turn.unlock();
    struct DeviceTurnEnd {
        AudioCaptureService& service;
        ~DeviceTurnEnd()
        {
            {
                std::lock_guard done(service.deviceTurnMutex_);
                service.deviceTurnBusy_ = false;
            }
            service.deviceTurnDone_.notify_all();
        }
    } deviceTurnEnd{*this};
    const auto overtaken = [this, generation] {
        std::lock_guard state(stateMutex_);
        return generation_ != generation;
    };

    // No lock is held from here on while the sound server is waited for: the main thread asks
    // for the state, and may stop, meanwhile.
    std::unique_ptr<AudioInputEngine> engine;
    try {
        if (overtaken())
            return;
        // The recording is the user's alone (0700), whatever the umask.
        if (const int error = PrivateFiles::makeFolder(audioDirectory))
            throw AudioPlatformError(QStringLiteral("Could not create the audio folder %1: %2")
                                         .arg(audioDirectory, QString::fromLocal8Bit(std::strerror(error))),
                                     error, error);
        engine = startMicCapture(meetingId, audioDirectory);
    } catch (...) {
        if (engine) {
            engine->removeTap();
            engine->stop();
        }
        lock.lock();
        if (generation_ == generation) {
            resetLocked();
            lock.unlock();
            // Nothing was recorded: the folder goes with the start.
            removeChunkFolder(audioDirectory, 0);
            throw;
        }
        lock.unlock();
        // A stop came first: it asked for nothing to be kept, and there is no failure to report.
        abandonStart(nullptr, false, audioDirectory);
        return;
    }

    // A stop while the microphone came up: the system audio is not brought up for nothing.
    const bool tapUp = !overtaken() && startSystemAudioCapture(audioDirectory);

    lock.lock();
    if (generation_ == generation && isRecording_) {
        engine_ = std::move(engine);
        setMicLocked(Mic::live);
        usingAudioTap_ = tapUp;
        // Chunk 0 began with the microphone's first buffer: it ends 30 s after that, like every
        // other chunk, so chunk k still starts k × 30 s into the recording.
        const qint64 period = qint64(chunkDurationSeconds) * 1000;
        const qint64 heardMs = std::clamp<qint64>((micTrack_.heardMicros() + 500) / 1000, 0, period - 1000);
        recordedMsBeforePause_ = 0;
        runningSinceMs_ = clock_.elapsedMs() - heardMs;
        micTrack_.chunkBegan(0, runningSinceMs_);
        levelMonitor_.start(true);
        lastChunkClosedLateMs_ = 0;
        scheduleChunkRotation(runningSinceMs_ + period);
        lock.unlock();
        report([&](AudioCaptureDelegate& d) { d.captureDidStart(meetingId); });
        return;
    }
    lock.unlock();
    qCCritical(lcCapture) << "⚠️ Recording stopped during async startup — cleaning up orphaned system audio";
    abandonStart(std::move(engine), tapUp, audioDirectory);
}

void AudioCaptureService::abandonStart(std::unique_ptr<AudioInputEngine> engine, bool tapUp, const QString& audioDirectory)
{
    if (engine) {
        engine->removeTap();
        engine->stop();
        engine.reset();
    }
    if (tapUp)
        tap_.stopCapture();
    closeMicChunk();
    // The user stopped before anything was kept: nothing of this start stays behind.
    removeChunkFolder(audioDirectory, 0);
}

void AudioCaptureService::closeMicChunk()
{
    std::vector<int16_t> tail;
    {
        std::lock_guard tap(tapMutex_);
        releaseMicHeldLocked();
        flushMicPendingLocked();
        if (converter_)
            converter_->flush(tail);
        converter_.reset();
        tapMeetingId_.reset();
    }
    runOnQueueAndWait(audioFileQueue_, clock_, [this, tail = std::move(tail)] {
        if (micFile_ && !tail.empty()) {
            try {
                micFile_->write(tail.data(), qint64(tail.size()));
            } catch (const AppError&) {
                // The chunk keeps what it had.
            }
        }
        micFile_.reset();
    });
}

void AudioCaptureService::removeChunkFolder(const QString& audioDirectory, int lastIndex)
{
    if (audioDirectory.isEmpty())
        return;
    // Only the files this capture names are removed, and the folder only when nothing else is in it.
    QDir folder(audioDirectory);
    for (int index = 0; index <= lastIndex; ++index) {
        folder.remove(chunkFileName(index));
        folder.remove(AudioTapService::chunkFileName(index));
    }
    QDir().rmdir(audioDirectory);
}

void AudioCaptureService::discardCapture(const QUuid& meetingId)
{
    std::unique_lock lock(stateMutex_);
    if (!isRecording_ || meetingId_ != meetingId || audioDirectory_.isEmpty())
        return;
    if (mic_ == Mic::bringingUp) {
        lock.unlock();
        stopCapture();
        return;
    }
    const QString directory = audioDirectory_;
    const int last = chunkIndex_;
    endRecordingLocked();
    ++generation_;
    lock.unlock();
    qCInfo(lcCapture) << "🗑️ Recording discarded: it was stopped before it was kept";
    removeChunkFolder(directory, last);
}

std::unique_ptr<AudioInputEngine> AudioCaptureService::makeEngine()
{
    auto engine = makeEngine_();
    QPointer<AudioCaptureService> self(this);
    engine->setConfigurationChangeHandler([self] {
        onMain([self] {
            if (self)
                self->handleAudioConfigChange();
        });
    });
    return engine;
}

void AudioCaptureService::applySelectedDevice(AudioInputEngine& engine, bool recovery)
{
    const auto id = microphones_.selectedDeviceID();
    if (!id || MicrophoneManager::applyInputDevice(*id, engine))
        return;
    const auto device = microphones_.selectedDevice();
    const QString name = device ? device->name : QStringLiteral("selected mic");
    if (recovery)
        qCCritical(lcCapture).noquote() << QStringLiteral("⚠️ Recovery: could not reapply %1 — using system default").arg(name);
    else
        qCCritical(lcCapture).noquote() << QStringLiteral("⚠️ Could not use %1 — falling back to system default mic").arg(name);
    showMicNotice(QStringLiteral("Mic not available"),
                  QStringLiteral("Could not use ") + name + QStringLiteral(". Recording with system default mic instead."), 8);
}

void AudioCaptureService::showMicNotice(const QString& title, const QString& body, double seconds)
{
    notices_.show(QStringLiteral("mic.slash"), NoticeColor::systemOrange, title, body, std::nullopt, {}, seconds);
}

std::unique_ptr<AudioInputEngine> AudioCaptureService::startMicCapture(const QUuid& meetingId, const QString& audioDirectory)
{
    auto engine = makeEngine();
    try {
        applySelectedDevice(*engine, false);
        openChunkFile(chunkPath(0, audioDirectory));
        setupConverterAndTap(*engine, meetingId, false, true);
        try {
            engine->start();
        } catch (...) {
            engine->removeTap();
            engine->stop();
            throw;
        }
    } catch (const AudioPlatformError& e) {
        if (!e.isServerUnreachable())
            throw;
        // Nothing is known of the microphone then: the user is sent to the server, not the mic.
        qCCritical(lcCapture).noquote() << "❌ Sound server unreachable — cannot start the microphone:" << e.description();
        throw AudioCaptureError(AudioCaptureError::Kind::soundServerNotResponding);
    }
    return engine;
}

bool AudioCaptureService::startSystemAudioCapture(const QString& audioDirectory)
{
    if (audioDirectory.isEmpty())
        return false;
    try {
        // The microphone has recorded since its first buffer: the system side begins with as much
        // silence, so that both sides of the chunk cover the same time. Asked at the system
        // audio's first samples, which may come a while after this start returns.
        tap_.startCapture(audioDirectory, 0, [this](qint64 heardAtMicros) { return micTrack_.spot(heardAtMicros, clock_.elapsedMs()); });
        qCInfo(lcCapture) << "✅ System audio via AudioTap";
        return true;
    } catch (const std::exception& e) {
        qCCritical(lcCapture).noquote() << QStringLiteral("⚠️ AudioTap failed (%1), continuing mic-only").arg(errorDescription(e));
        return false;
    }
}

void AudioCaptureService::openChunkFile(const QString& path)
{
    useChunkFile(makeChunkFile(path));
    runOnQueueAndWait(audioFileQueue_, clock_, [] {});
}

std::unique_ptr<AudioFileWriter> AudioCaptureService::makeChunkFile(const QString& path)
{
    qCDebug(lcCapture).noquote() << "🎙️ Opening chunk file:" << QFileInfo(path).fileName();
    auto made = std::make_shared<std::unique_ptr<AudioFileWriter>>();
    auto failure = std::make_shared<std::optional<AudioPlatformError>>();
    const bool ran = runOnQueueAndWait(audioFileQueue_, clock_, [this, path, made, failure] {
        try {
            *made = std::make_unique<AudioFileWriter>(path, outputFormat(), SampleEncoding::pcm16);
        } catch (const AudioPlatformError& e) {
            *failure = e;
        }
    });
    if (!ran)
        throw AudioPlatformError(QStringLiteral("Timed out opening %1").arg(path));
    if (*failure)
        throw **failure;
    return std::move(*made);
}

void AudioCaptureService::useChunkFile(std::unique_ptr<AudioFileWriter> file)
{
    auto next = std::make_shared<std::unique_ptr<AudioFileWriter>>(std::move(file));
    audioFileQueue_.async([this, next] { micFile_ = std::move(*next); }); // closes the previous chunk
}

void AudioCaptureService::setupConverterAndTap(AudioInputEngine& engine, const std::optional<QUuid>& meeting, bool paused,
                                               bool newRecording)
{
    const AudioFormat hardware = engine.inputFormat();
    if (!hardware.isValid()) {
        qCCritical(lcCapture).noquote() << QString::asprintf(
            "❌ Input device reports invalid format (%f Hz, %u ch) — refusing to install tap", hardware.sampleRate,
            unsigned(std::max(0, hardware.channelCount)));
        throw AudioCaptureError(AudioCaptureError::Kind::formatError);
    }
    auto converter = AudioConverter::make(hardware, outputFormat());
    if (!converter)
        throw AudioCaptureError(AudioCaptureError::Kind::formatError);
    {
        std::lock_guard tap(tapMutex_);
        // After a device change the old resampler still holds the last milliseconds: keep them.
        writeConverterTailLocked();
        if (newRecording) {
            micTrack_.begin();
        } else {
            // A rebuild the capture makes is a gap in the track however long it takes: the old
            // engine's track is made whole up to now, and the time until the new one's first buffer
            // is silence, so the system audio, which records on, stays in step. While paused the
            // pause's silence goes on.
            stopMicTrackLocked(clock_.elapsedMs(), paused ? Owing::untilWritten : Owing::untilFirstBuffer);
        }
        converter_ = std::move(converter);
        tapMeetingId_ = meeting;
        tapPaused_ = paused;
    }
    qCDebug(lcCapture).noquote() << "🎙️ HW format:" << hardware.description() << "→ target:" << outputFormat().description();
    engine.installTap(tapBufferFrames, [this](const AudioBuffer& buffer) { handleAudioBuffer(buffer); });
}

void AudioCaptureService::handleAudioBuffer(const AudioBuffer& buffer)
{
    std::optional<QUuid> meeting;
    QString error;
    {
        std::lock_guard tap(tapMutex_);
        // Every other buffer is converted, however short: the resampler carries a frame or two
        // over to the next one, where dropping them would leave the track behind the time it covers.
        if (tapPaused_ || !converter_ || !buffer.data || buffer.frameCount <= 0)
            return;
        levelMonitor_.levels().update(AudioLevel::powerLevelDb(buffer.data, buffer.sampleCount()));
        // A buffer in a format the converter was not built for waits for the health check's rebuild.
        if (buffer.format != converter_->inputFormat())
            return;
        if (micPendingMeeting_ != tapMeetingId_) {
            releaseMicHeldLocked();
            flushMicPendingLocked();
        }
        micPendingMeeting_ = tapMeetingId_;
        // Counted as heard, not as converted: the resampler holds back a few milliseconds.
        const float* samples = buffer.data;
        qint64 frames = buffer.frameCount;
        const qint64 now = clock_.elapsedMs();
        const auto placement = micTrack_.place(now, frames, buffer.queuedFrames, buffer.format.sampleRate, buffer.paced,
                                               buffer.afterGap, TrackPace::serverCountOf(buffer, now));
        const size_t channels = size_t(buffer.format.channelCount);
        samples += placement.dropFrames * buffer.format.channelCount;
        frames -= placement.dropFrames;
        if (placement.pace.release && !releaseMicHeldLocked(placement.pace.heldSilenceMicros, placement.heldDropFrames, &error)) {
            meeting = tapMeetingId_;
        } else if (placement.pace.hold) {
            micHeld_.resize(micHeld_.size() + size_t(double(placement.silenceMicros) * buffer.format.sampleRate / 1e6) * channels, 0.0f);
            if (frames > 0)
                micHeld_.insert(micHeld_.end(), samples, samples + size_t(frames) * channels);
            return;
        } else {
            writeMicSilenceLocked(placement.silenceMicros);
            if (frames <= 0)
                return;
            if (converter_->convert(samples, frames, micPending_, &error)) {
                if (qint64(micPending_.size()) >= qint64(outputFormat().sampleRate * micBatchSeconds))
                    flushMicPendingLocked();
                return;
            }
            meeting = tapMeetingId_;
        }
    }
    if (meeting)
        reportBufferError(*meeting, AudioPlatformError(error));
}

bool AudioCaptureService::releaseMicHeldLocked(qint64 silenceMicros, qint64 dropFrames, QString* error)
{
    micTrack_.releaseHold();
    const std::vector<float> held = std::exchange(micHeld_, {});
    writeMicSilenceLocked(silenceMicros);
    if (!converter_ || held.empty())
        return true;
    const size_t channels = size_t(std::max(1, converter_->inputFormat().channelCount));
    const qint64 frames = qint64(held.size() / channels) - dropFrames;
    if (frames <= 0)
        return true;
    QString failed;
    if (converter_->convert(held.data() + size_t(dropFrames) * channels, frames, micPending_, &failed))
        return true;
    qCCritical(lcCapture).noquote() << "❌ The microphone's audio held through a device switch or a resume could not be converted:" << failed;
    if (error)
        *error = failed;
    return false;
}

void AudioCaptureService::writeConverterTailLocked()
{
    releaseMicHeldLocked();
    flushMicPendingLocked();
    std::vector<int16_t> tail;
    if (converter_)
        converter_->flush(tail);
    if (!tail.empty())
        audioFileQueue_.async([this, tail = std::move(tail), meeting = tapMeetingId_] { writeMicFrames(tail, meeting); });
}

void AudioCaptureService::flushMicPendingLocked()
{
    if (micPending_.empty())
        return;
    audioFileQueue_.async([this, frames = std::move(micPending_), meeting = micPendingMeeting_]() mutable {
        writeMicFrames(frames, meeting);
        frames.clear();
        std::lock_guard tap(tapMutex_);
        if (micSpare_.size() < 4)
            micSpare_.push_back(std::move(frames));
    });
    micPending_ = {};
    if (!micSpare_.empty()) {
        micPending_ = std::move(micSpare_.back());
        micSpare_.pop_back();
    } else {
        micPending_.reserve(size_t(outputFormat().sampleRate * micBatchSeconds) + 2048);
    }
}

void AudioCaptureService::writeMicFrames(const std::vector<int16_t>& frames, std::optional<QUuid> meetingId)
{
    writeMic(meetingId, [&](AudioFileWriter& file) { file.write(frames.data(), qint64(frames.size())); });
}

void AudioCaptureService::writeMic(std::optional<QUuid> meetingId, const std::function<void(AudioFileWriter&)>& write)
{
    if (!micFile_) {
        qCCritical(lcCapture) << "❌ audioFile is nil during write — audio buffer dropped";
        return;
    }
    try {
        write(*micFile_);
    } catch (const AudioPlatformError& e) {
        if (meetingId && e.isOutOfSpace())
            endForLackOfSpace(*meetingId);
        else if (meetingId)
            reportBufferError(*meetingId, e);
    }
}

void AudioCaptureService::endForLackOfSpace(const QUuid& meetingId)
{
    if (outOfSpaceReported_.exchange(true))
        return;
    QPointer<AudioCaptureService> self(this);
    onMain([self, meetingId] {
        if (!self)
            return;
        QString directory;
        {
            std::lock_guard lock(self->stateMutex_);
            if (!self->isRecording_ || self->meetingId_ != meetingId)
                return;
            directory = self->audioDirectory_;
        }
        const auto free = self->freeDiskSpace_ ? self->freeDiskSpace_(directory) : std::nullopt;
        const KelvaraError error = KelvaraError::insufficientStorage(free ? *free / bytesPerMB : 0);
        qCCritical(lcCapture).noquote() << "❌" << error.description();
        self->report([&](AudioCaptureDelegate& d) { d.captureDidFail(meetingId, error); });
        self->requestMeetingStop();
    });
}

double AudioCaptureService::recordedSeconds() const
{
    qint64 ms = recordedMsBeforePause_;
    if (!isPaused_)
        ms += clock_.elapsedMs() - runningSinceMs_;
    return double(ms) / 1000.0;
}

void AudioCaptureService::writeMicSilenceLocked(qint64 micros)
{
    if (micros <= 0)
        return;
    // What was heard before goes first, with what the resampler still holds of it.
    writeConverterTailLocked();
    const qint64 frames = micros * qint64(outputFormat().sampleRate) / 1000000;
    audioFileQueue_.async(
        [this, frames, meeting = tapMeetingId_] { writeMic(meeting, [frames](AudioFileWriter& file) { file.writeSilence(frames); }); });
}

void AudioCaptureService::oweSilenceLocked(qint64 untilMs, Owing next)
{
    writeMicSilenceLocked(micTrack_.owe(untilMs, next));
}

void AudioCaptureService::oweSilence(qint64 untilMs, Owing next)
{
    std::lock_guard tap(tapMutex_);
    oweSilenceLocked(untilMs, next);
}

void AudioCaptureService::stopMicTrackLocked(qint64 nowMs, Owing next, bool clockIfUnpaced)
{
    releaseMicHeldLocked();
    writeMicSilenceLocked(micTrack_.stop(nowMs, next, clockIfUnpaced));
}

void AudioCaptureService::scheduleChunkRotation(qint64 dueMs)
{
    cancelChunkRotation();
    QPointer<AudioCaptureService> self(this);
    const qint64 now = clock_.elapsedMs();
    chunkTimer_ = clock_.after(std::max<qint64>(0, dueMs - now), [self, dueMs] {
        if (!self)
            return;
        {
            // The next rotation is in place before this one, so a stop inside it ends it. A main
            // thread held up for longer than a chunk leaves out the edges it missed.
            std::lock_guard lock(self->stateMutex_);
            self->chunkTimer_.reset();
            const qint64 period = qint64(chunkDurationSeconds) * 1000;
            qint64 next = dueMs + period;
            while (next <= self->clock_.elapsedMs())
                next += period;
            self->scheduleChunkRotation(next);
        }
        self->rotateChunk(dueMs);
    });
}

void AudioCaptureService::cancelChunkRotation()
{
    if (chunkTimer_) {
        clock_.cancel(*chunkTimer_);
        chunkTimer_.reset();
    }
}

void AudioCaptureService::rotateChunk(qint64 dueMs)
{
    std::unique_lock lock(stateMutex_);
    if (audioDirectory_.isEmpty() || !meetingId_)
        return;
    const QUuid meeting = *meetingId_;
    const QString directory = audioDirectory_;

    if (const auto free = freeDiskSpace_ ? freeDiskSpace_(directory) : std::nullopt; free && *free < freeSpaceFloorBytes) {
        lock.unlock();
        const KelvaraError error = KelvaraError::insufficientStorage(*free / bytesPerMB);
        qCCritical(lcCapture).noquote() << "❌" << error.description();
        report([&](AudioCaptureDelegate& d) { d.captureDidFail(meeting, error); });
        requestMeetingStop();
        return;
    }

    const int k = chunkIndex_;
    // The recording's own time at which the chunk being finished began, on the rotations' beat
    // (k × 30 s while every rotation succeeds); the files have no say, so chunk files that
    // cannot be created never stop the limit or its warnings.
    const int elapsed = std::max(0, int(recordedSeconds() + 0.5) - chunkDurationSeconds);
    if (elapsed >= recordingLimitSeconds) {
        lock.unlock();
        qCCritical(lcCapture).noquote() << QString::asprintf("⚠️ Recording reached %ldh limit — auto-stopping", 4L);
        notices_.show(QStringLiteral("clock.badge.exclamationmark"), NoticeColor::systemOrange, QStringLiteral("Recording auto-stopped"),
                      QStringLiteral("Maximum recording duration (") + QStringLiteral("4") +
                          QStringLiteral(" hours) reached. Your audio will be transcribed now."),
                      std::nullopt, {}, 15);
        requestMeetingStop();
        return;
    }
    // Each half-hour warns once, however the rotations around it went.
    if (elapsed >= warningFromSeconds && elapsed % warningEverySeconds <= 29 && lastWarnedHalfHour_ != elapsed / warningEverySeconds) {
        lastWarnedHalfHour_ = elapsed / warningEverySeconds;
        const int minutes = (recordingLimitSeconds - elapsed) / 60;
        notices_.show(QStringLiteral("clock.badge.exclamationmark"), NoticeColor::systemYellow, QStringLiteral("Long recording"),
                      QStringLiteral("Recording will auto-stop in ~") + QString::number(minutes) + QStringLiteral(" minutes."),
                      std::nullopt, {}, 10);
    }

    const QString finished = chunkPath(k, directory);
    // The next file is made before either side's chunk ends: its making waits for what the file
    // queue still writes, which on a busy disk takes a while, and the two sides must end their
    // chunks at the same moment, or the system audio's holds that much more and the next that
    // much less than the microphone's.
    std::unique_ptr<AudioFileWriter> next;
    try {
        next = makeChunkFile(chunkPath(k + 1, directory));
    } catch (const AppError& e) {
        // Chunk k stays open and current; the next rotation tries again.
        lock.unlock();
        qCCritical(lcCapture).noquote() << "❌ Could not open the next chunk file:" << e.description();
        if (const auto* platform = dynamic_cast<const AudioPlatformError*>(&e); platform && platform->isOutOfSpace()) {
            endForLackOfSpace(meeting);
            return;
        }
        const auto error = copyError(e);
        report([&](AudioCaptureDelegate& d) { d.captureDidFail(meeting, *error); });
        return;
    }
    qint64 boundaryMicros;
    double closingSeconds;
    qint64 cutMs;
    {
        std::lock_guard tap(tapMutex_);
        // The time the microphone was not heard up to now (a pause, a wait, a rebuild, a stall) is
        // chunk k's.
        cutMs = clock_.elapsedMs();
        // What is held while a move settles was heard before the cut: it is chunk k's, as it stands.
        releaseMicHeldLocked();
        writeMicSilenceLocked(micTrack_.fillForRotation(cutMs));
        // What was converted before the switch belongs to chunk k, what comes after it to k + 1.
        flushMicPendingLocked();
        useChunkFile(std::move(next));
        boundaryMicros = micTrack_.trackMicros();
        closingSeconds = double(micTrack_.chunkMicros()) / 1e6;
    }
    // The system audio's first samples, if they are still being placed, belong to the chunk
    // that ends here.
    if (usingAudioTap_)
        tap_.settleLeadIn();
    chunkIndex_ = k + 1;
    // The system audio is written as it comes, so both sides end the chunk where the rotation finds
    // them, not where it was due: a rotation held up (its timer, or the wait for the next file, on a
    // busy machine) leaves this chunk longer and the next shorter, both sides alike.
    lastChunkClosedLateMs_ = std::max<qint64>(0, cutMs - dueMs);
    if (lastChunkClosedLateMs_ >= lateRotationLogMs)
        qCInfo(lcCapture).noquote() << QStringLiteral("🔄 Chunk %1 closed %2 ms after it was due: it holds that much more, the next that much less")
                                           .arg(k)
                                           .arg(lastChunkClosedLateMs_);
    micTrack_.chunkBegan(boundaryMicros, cutMs);
    if (usingAudioTap_)
        tap_.rotateChunk(directory, k + 1, closingSeconds);
    // Chunk k is complete once the queue has switched to k + 1.
    runOnQueueAndWait(audioFileQueue_, clock_, [] {});
    lock.unlock();
    report([&](AudioCaptureDelegate& d) { d.captureDidWriteChunk(meeting, k, finished); });
}

void AudioCaptureService::stopMicCapture()
{
    if (engine_) {
        engine_->removeTap();
        engine_->stop();
    }
    closeMicChunk();
    // The next recording starts with a fresh engine.
    engine_.reset();
}

void AudioCaptureService::endRecordingLocked()
{
    cancelChunkRotation();
    forgetServerLossLocked();
    levelMonitor_.stop();
    // Both sides end where the stop found them: the microphone takes nothing more, and the system
    // audio nothing more from its stop on, before either stream is taken down, which takes a while.
    if (engine_)
        engine_->removeTap();
    if (usingAudioTap_) {
        tap_.stopCapture();
        usingAudioTap_ = false;
    }
    stopMicCapture();
    isRecording_ = false;
    isPaused_ = false;
    setMicLocked(Mic::off);
    meetingId_.reset();
    audioDirectory_.clear();
}

void AudioCaptureService::stopCapture()
{
    std::unique_lock lock(stateMutex_);
    if (!isRecording_ || !meetingId_ || audioDirectory_.isEmpty())
        return;
    if (mic_ == Mic::bringingUp) {
        // The start's thread still waits for the sound server and owns the devices until then;
        // it takes them down and removes what it wrote. Nothing was reported, so nothing is now.
        isRecording_ = false;
        isPaused_ = false;
        setMicLocked(Mic::off);
        meetingId_.reset();
        audioDirectory_.clear();
        ++generation_;
        lock.unlock();
        std::lock_guard tap(tapMutex_);
        tapMeetingId_.reset();
        return;
    }
    const int k = chunkIndex_;
    const QString directory = audioDirectory_;
    const QString last = chunkPath(k, directory);
    const QUuid meeting = *meetingId_;
    // The system audio ran on to the stop: the microphone's side covers the same time.
    oweSilence(clock_.elapsedMs(), Owing::nothing);
    endRecordingLocked();
    lock.unlock();

    const QFileInfo info(last);
    if (info.exists() && info.size() > wavHeaderBytes)
        report([&](AudioCaptureDelegate& d) { d.captureDidWriteChunk(meeting, k, last); });
    report([&](AudioCaptureDelegate& d) { d.captureDidStop(meeting, directory, k + 1); });
}

void AudioCaptureService::pauseCapture()
{
    std::unique_lock lock(stateMutex_);
    if (!isRecording_ || isPaused_ || !meetingId_ || mic_ == Mic::bringingUp)
        return;
    const qint64 now = clock_.elapsedMs();
    recordedMsBeforePause_ += now - runningSinceMs_;
    isPaused_ = true;
    {
        std::lock_guard tap(tapMutex_);
        tapPaused_ = true;
        // The paused time is owed as silence from now on (while the microphone waits, it was
        // already), after what the track still lacked: a hang before the pause, or a shortfall not
        // yet settled, is time the server lost.
        stopMicTrackLocked(now, Owing::untilWritten);
        flushMicPendingLocked();
    }
    std::shared_ptr<AppError> pauseError;
    try {
        // An engine whose server went away, or that waits to be rebuilt, holds nothing to pause.
        if (engine_ && mic_ == Mic::live)
            engine_->pause();
    } catch (const AppError& e) {
        // The microphone is held at this side all the same: the pause stands, and says why the
        // server may not take the resume either.
        qCCritical(lcCapture).noquote() << "❌ Could not pause the microphone at the sound server:" << e.description();
        pauseError = copyError(e);
    }
    // The rotations keep their beat: the system audio goes on, and both sides of a chunk must
    // cover the same 30 seconds.
    levelMonitor_.stop();
    levelMonitor_.levels().update(pausedLevelDb);
    levelMonitor_.levels().updateSystemPowerLevel(pausedLevelDb);
    const QUuid meeting = *meetingId_;
    lock.unlock();
    report([&](AudioCaptureDelegate& d) { d.captureDidPause(meeting); });
    if (pauseError)
        report([&](AudioCaptureDelegate& d) { d.captureDidFail(meeting, *pauseError); });
}

bool AudioCaptureService::resumeCapture()
{
    std::unique_lock lock(stateMutex_);
    if (!isRecording_ || !isPaused_ || !meetingId_ || mic_ == Mic::bringingUp)
        return isRecording_ && !isPaused_ && mic_ != Mic::bringingUp;
    const QUuid meeting = *meetingId_;
    Owing owing = Owing::nothing;
    bool engineResumed = false;
    try {
        switch (mic_) {
        case Mic::live:
            if (!engine_)
                throw AudioCaptureError(AudioCaptureError::Kind::formatError);
            engine_->start();
            engineResumed = true;
            break;
        case Mic::rebuildAtResume: {
            // The engine saw its device change, or its server come back, while paused.
            microphones_.refresh();
            const Recovery recovery = attemptEngineRecovery();
            if (recovery == Recovery::recovered) {
                setMicLocked(Mic::live);
                owing = Owing::untilFirstBuffer;
            } else {
                // The recording goes on all the same, and the microphone comes back when it can.
                waitForMicrophoneLocked(recovery == Recovery::noServer ? Mic::waitingForServer : Mic::waitingForSource);
                owing = Owing::untilWritten;
            }
            break;
        }
        case Mic::waitingForServer:
        case Mic::waitingForSource:
            // Nothing to start until a usable source answers; the recording goes on meanwhile, its
            // microphone silent, and the probe brings the microphone back.
            owing = Owing::untilWritten;
            break;
        case Mic::off:
        case Mic::bringingUp: break;
        }
    } catch (const AppError& e) {
        lock.unlock();
        qCCritical(lcCapture).noquote() << "❌ Could not resume the microphone:" << e.description();
        const auto error = copyError(e);
        report([&](AudioCaptureDelegate& d) { d.captureDidFail(meeting, *error); });
        return false;
    }
    const qint64 now = clock_.elapsedMs();
    isPaused_ = false;
    runningSinceMs_ = now;
    {
        std::lock_guard tap(tapMutex_);
        // The paused time goes in before the first buffer heard again can. The engine that was
        // held hands on what it heard from now on (and may first hand on what it kept from before
        // the pause, which the track already holds as silence).
        writeMicSilenceLocked(engineResumed ? micTrack_.resume(now) : micTrack_.owe(now, owing));
        tapPaused_ = false;
    }
    levelMonitor_.start(false);
    // A side that delivers nothing shows no level, not the pause's.
    if (micWaitingLocked())
        levelMonitor_.levels().update(-160.0f);
    if (!usingAudioTap_ || !tap_.isStreaming())
        levelMonitor_.levels().updateSystemPowerLevel(-160.0f);
    lock.unlock();
    report([&](AudioCaptureDelegate& d) { d.captureDidResume(meeting); });
    return true;
}

void AudioCaptureService::reset()
{
    std::lock_guard lock(stateMutex_);
    resetLocked();
}

void AudioCaptureService::resetLocked()
{
    // A quit ends a running recording unreported, for the next launch to find: its last chunk
    // keeps what was heard and, while paused, the paused time as silence, as a stop leaves it, so
    // the microphone's side still covers what the system audio recorded meanwhile.
    const bool keepChunk = isRecording_ && mic_ != Mic::bringingUp && meetingId_.has_value();
    if (keepChunk)
        oweSilence(clock_.elapsedMs(), Owing::nothing);
    forgetServerLossLocked();
    isRecording_ = false;
    isPaused_ = false;
    setMicLocked(Mic::off);
    cancelChunkRotation();
    if (engine_) {
        engine_->removeTap();
        engine_->stop();
        engine_.reset();
    }
    if (keepChunk)
        closeMicChunk();
    {
        std::lock_guard tap(tapMutex_);
        converter_.reset();
        tapMeetingId_.reset();
        tapPaused_ = false;
        micPending_.clear();
        micHeld_.clear();
        micPendingMeeting_.reset();
    }
    runOnQueueAndWait(audioFileQueue_, clock_, [this] { micFile_.reset(); });
    usingAudioTap_ = false;
    meetingId_.reset();
    audioDirectory_.clear();
    chunkIndex_ = 0;
    ++generation_;
}

void AudioCaptureService::handleAudioConfigChange()
{
    {
        std::lock_guard lock(stateMutex_);
        // While the microphone waits, the probe, not a change, tells when it can come back.
        if (!isRecording_ || !meetingId_ || (mic_ != Mic::live && mic_ != Mic::rebuildAtResume))
            return;
        // A stream that ended with its connection is the server's loss however soon it is back:
        // its time is silence in place on both sides, and it is no device change for the cap.
        if (engine_ && engine_->lostServer()) {
            waitForMicrophoneLocked(Mic::waitingForServer);
            return;
        }
        if (isPaused_) {
            setMicLocked(Mic::rebuildAtResume);
            return;
        }
    }
    const qint64 now = clock_.elapsedMs();
    switch (configGovernor_.noteConfigChange(now)) {
    case AudioConfigChangeGovernor::Decision::alreadyPending: return;
    case AudioConfigChangeGovernor::Decision::scheduleCheck: {
        if (const auto suffix = configGovernor_.logAllowance(now))
            qCCritical(lcCapture).noquote() << "⚠️ Audio configuration changed (mic unplugged/replugged?)" + *suffix;
        QPointer<AudioCaptureService> self(this);
        clock_.after(qint64(configGovernor_.debounceInterval() * 1000), [self] {
            if (self)
                self->runEngineHealthCheck();
        });
        return;
    }
    case AudioConfigChangeGovernor::Decision::capReached:
        if (const auto suffix = configGovernor_.logAllowance(now))
            qCCritical(lcCapture).noquote() << "❌ Audio config storm: rebuild cap reached, holding engine as-is" + *suffix;
        showMicUnstableNoticeOnce();
        return;
    }
}

void AudioCaptureService::runEngineHealthCheck()
{
    std::lock_guard lock(stateMutex_);
    if (!isRecording_ || isPaused_ || !engine_ || mic_ != Mic::live) {
        configGovernor_.checkCompleted();
        return;
    }
    if (engine_->lostServer()) {
        configGovernor_.checkCompleted();
        waitForMicrophoneLocked(Mic::waitingForServer);
        return;
    }
    AudioFormat hardware;
    try {
        hardware = engine_->inputFormat();
    } catch (const AppError&) {
        // An unreachable server leaves the format unknown: the engine is rebuilt as for a bad one.
    }
    std::optional<AudioFormat> expected;
    {
        std::lock_guard tap(tapMutex_);
        if (converter_)
            expected = converter_->inputFormat();
    }
    const bool healthy = engine_->isRunning() && expected && expected->sampleRate == hardware.sampleRate &&
                         expected->channelCount == hardware.channelCount && hardware.isValid();
    if (healthy) {
        qCDebug(lcCapture) << "Config change check: engine healthy, no rebuild needed";
        configGovernor_.checkCompleted();
        return;
    }
    configGovernor_.noteRebuild(clock_.elapsedMs());
    engine_->removeTap();
    engine_->stop();
    microphones_.refresh();
    if (attemptEngineRecovery() == Recovery::recovered) {
        configGovernor_.checkCompleted();
        return;
    }
    qCCritical(lcCapture) << "⚠️ First recovery attempt failed — retrying in 1s";
    QPointer<AudioCaptureService> self(this);
    clock_.after(qint64(configGovernor_.debounceInterval() * 1000), [self] {
        if (!self)
            return;
        std::lock_guard retryLock(self->stateMutex_);
        if (self->isRecording_ && self->mic_ == Mic::live) {
            self->microphones_.refresh();
            switch (self->attemptEngineRecovery()) {
            case Recovery::recovered: break;
            case Recovery::noServer: self->waitForMicrophoneLocked(Mic::waitingForServer); break;
            case Recovery::failed:
                qCCritical(lcCapture) << "❌ Audio recovery failed after retry — recording continues without mic";
                self->showMicUnstableNoticeOnce();
                // A microphone that becomes usable later is taken up then.
                self->waitForMicrophoneLocked(Mic::waitingForSource);
                break;
            }
        }
        self->configGovernor_.checkCompleted();
    });
}

AudioCaptureService::Recovery AudioCaptureService::attemptEngineRecovery()
{
    if (engine_) {
        engine_->removeTap();
        engine_->stop();
    }
    engine_ = makeEngine();
    try {
        applySelectedDevice(*engine_, true);
        setupConverterAndTap(*engine_, meetingId_, isPaused_, false);
        engine_->start();
    } catch (const std::exception& e) {
        const auto* platform = dynamic_cast<const AudioPlatformError*>(&e);
        qCCritical(lcCapture).noquote() << "⚠️ Engine recovery failed:" << errorDescription(e);
        return platform && platform->isServerUnreachable() ? Recovery::noServer : Recovery::failed;
    }
    levelMonitor_.start(false);
    qCInfo(lcCapture) << "✅ Audio engine recovered after configuration change";
    return Recovery::recovered;
}

void AudioCaptureService::showMicUnstableNoticeOnce()
{
    std::lock_guard lock(stateMutex_);
    if (hasShownMicUnstableNotice_)
        return;
    hasShownMicUnstableNotice_ = true;
    showMicNotice(QStringLiteral("Mic capture is unstable"),
                  QStringLiteral("Your audio devices keep changing and the mic may not be recording. The other side of the "
                                 "meeting is still captured. Check your mic in Settings."),
                  15);
}

const char* AudioCaptureService::toString(Mic mic)
{
    switch (mic) {
    case Mic::off: return "off";
    case Mic::bringingUp: return "bringing up";
    case Mic::live: return "live";
    case Mic::rebuildAtResume: return "rebuild at resume";
    case Mic::waitingForServer: return "waiting for the sound server";
    case Mic::waitingForSource: return "waiting for a usable microphone";
    }
    return "?";
}

void AudioCaptureService::setMicLocked(Mic next)
{
    if (mic_ == next)
        return;
    qCDebug(lcCapture).noquote() << "🎙️ Microphone:" << toString(mic_) << "→" << toString(next);
    mic_ = next;
}

void AudioCaptureService::forgetServerLossLocked()
{
    // A probe still asking finds its recording gone and goes on for whatever waits then.
    if (serverProbeTimer_)
        clock_.cancel(*serverProbeTimer_);
    serverProbeTimer_.reset();
}

void AudioCaptureService::waitForMicrophoneLocked(Mic waitingFor)
{
    if (!isRecording_ || mic_ == Mic::off || mic_ == Mic::bringingUp || micWaitingLocked())
        return;
    setMicLocked(waitingFor);
    const qint64 now = clock_.elapsedMs();
    if (engine_) {
        engine_->removeTap();
        engine_->stop();
    }
    {
        std::lock_guard tap(tapMutex_);
        // The last milliseconds the resampler holds back belong before the silence, not after it.
        writeConverterTailLocked();
        // Silence is owed from where the clock stood when the track ended, as in a pause: the
        // chunk then covers the time without a microphone, and what comes after its return lies
        // at its time, on this side and on the system audio's.
        stopMicTrackLocked(now, Owing::untilWritten, true);
    }
    levelMonitor_.levels().update(-160.0f);
    if (waitingFor == Mic::waitingForServer) {
        qCCritical(lcCapture) << "❌ Lost the sound server — recording silence until it answers again";
        notices_.show(soundServerLostNotice());
    } else {
        qCCritical(lcCapture) << "⚠️ No usable microphone — recording silence until one answers";
    }
    scheduleServerProbe();
}

void AudioCaptureService::scheduleServerProbe()
{
    std::lock_guard lock(stateMutex_);
    if (serverProbeRunning_ || serverProbeTimer_ || !micWaitingLocked())
        return;
    const quint64 generation = generation_;
    QPointer<AudioCaptureService> self(this);
    serverProbeTimer_ = clock_.after(serverProbeIntervalMs, [self, generation] {
        if (!self)
            return;
        EngineFactory factory;
        {
            std::lock_guard state(self->stateMutex_);
            self->serverProbeTimer_.reset();
            if (self->generation_ != generation || !self->micWaitingLocked())
                return;
            self->serverProbeRunning_ = true;
            factory = self->makeEngine_;
        }
        // A hung server holds the question up to its time-out: never on the main thread.
        runTask([self, factory, generation] {
            // A server that answers without a usable source (pipewire-pulse before its session
            // manager has made the devices, a microphone still missing) is no microphone yet.
            bool usable = false;
            try {
                usable = factory()->inputFormat().isValid();
            } catch (const std::exception&) {
            }
            onMain([self, generation, usable] {
                if (!self)
                    return;
                {
                    std::lock_guard state(self->stateMutex_);
                    self->serverProbeRunning_ = false;
                    // An answer about a recording that has ended is asked again for the one that
                    // may wait now.
                    if (!usable || self->generation_ != generation) {
                        self->scheduleServerProbe();
                        return;
                    }
                }
                self->microphoneAvailable(generation);
            });
        });
    });
}

void AudioCaptureService::microphoneAvailable(quint64 generation)
{
    std::lock_guard lock(stateMutex_);
    if (generation_ != generation || !isRecording_ || !micWaitingLocked())
        return;
    const bool serverWasGone = mic_ == Mic::waitingForServer;
    if (isPaused_) {
        // Resume rebuilds it; the pause's silence goes on meanwhile.
        setMicLocked(Mic::rebuildAtResume);
        if (serverWasGone) {
            qCInfo(lcCapture) << "✅ The sound server answers again — recording goes on at Resume";
            notices_.show(soundServerBackWhilePausedNotice());
        }
        return;
    }
    // The silence owed so far goes in before the new engine's first buffer can; the track stands
    // at the clock now, and that buffer continues it.
    oweSilence(clock_.elapsedMs(), Owing::untilFirstBuffer);
    microphones_.refresh();
    if (attemptEngineRecovery() != Recovery::recovered) {
        // It answered the probe and went again, or so did its source: the wait goes on, silently.
        oweSilence(clock_.elapsedMs(), Owing::untilWritten);
        scheduleServerProbe();
        return;
    }
    setMicLocked(Mic::live);
    if (serverWasGone) {
        qCInfo(lcCapture) << "✅ The sound server answers again — recording goes on";
        notices_.show(soundServerBackNotice());
    } else {
        qCInfo(lcCapture) << "✅ A usable microphone answers again — recording it";
    }
}

void AudioCaptureService::noteNoAudioArriving()
{
    std::lock_guard lock(stateMutex_);
    if (!isRecording_ || isPaused_ || mic_ == Mic::bringingUp || micWaitingLocked())
        return;
    // Neither meter shows a level that is not arriving.
    levelMonitor_.levels().update(-160.0f);
    levelMonitor_.levels().updateSystemPowerLevel(-160.0f);
    if (hasShownNoAudioNotice_)
        return;
    hasShownNoAudioNotice_ = true;
    qCCritical(lcCapture) << "⚠️ No audio from the sound server for a while — neither side is being heard";
    notices_.show(noAudioArrivingNotice());
}

} // namespace kelvara
