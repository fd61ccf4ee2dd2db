/*
 * Records one dictation at a time from the microphone into a float32 CAF file inside a private
 * runtime folder. startSession checks or requests microphone permission. proceed then builds the
 * engine and writer on the task pool and reports to finishStart on the main thread. stopSession
 * drains the file queue, closes the file and hands back its path; cancelSession marks the attempt
 * and tears it down. The worker and the main thread share one Attempt, and each tap buffer is
 * copied and written in order on a serial queue. alive_ is a token whose weak copies tell late
 * callbacks the service is gone.
 */
#include "core/dictation/DictationAudioCaptureService.h"

#include "core/capture/MicrophoneManager.h"
#include "core/common/AppError.h"
#include "core/common/MainThread.h"
#include "platform/audio/AudioFileWriter.h"
#include "platform/audio/AudioPermissionProbe.h"
#include "platform/audio/AudioPlatform.h"
#include "platform/audio/AudioPlatformError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QStandardPaths>

#include <atomic>
#include <unistd.h>

namespace kelvara {

Q_LOGGING_CATEGORY(lcDictationCapture, "com.kelvara.DictationAudioCaptureService")

struct DictationAudioCaptureService::Attempt {
    QUuid id;
    QString path;
    // Set by cancelSession on the main thread and read by the worker between its steps, hence
    // atomic.
    std::atomic<bool> cancelled{false};
    // Written by the start's worker, read on the main thread once it has reported.
    std::unique_ptr<AudioInputEngine> engine;
    std::shared_ptr<AudioFileWriter> writer;
    // Set by the worker only for a start that failed and was not cancelled; finishStart hands it
    // to the caller.
    std::optional<DictationServiceError> error;
    // Main thread: starting until the start has reported, then recording, then stopping.
    enum class Phase { starting, recording, stopping } phase = Phase::starting;
};

namespace {
// The file is closed on the queue, after the writes queued before it.
void closeOnQueue(const std::shared_ptr<AudioFileWriter>& writer, SerialQueue* queue)
{
    // No writer means the start failed before the file was opened.
    if (!writer)
        return;
    // Without a queue the close happens at once on the calling thread, which is the path taken
    // once the service is gone.
    if (queue)
        queue->async([writer] { writer->close(); });
    else
        writer->close();
}
} // namespace

DictationAudioCaptureService& DictationAudioCaptureService::shared()
{
    static auto* service = new DictationAudioCaptureService(
        defaultBaseDirectory(), [] { return AudioPlatform::makeDictationInputEngine(); },
        [] { return MicrophoneManager::shared().selectedDeviceID(); }, AudioPlatform::permissionProbe());
    return *service;
}

QString DictationAudioCaptureService::defaultBaseDirectory()
{
    // Qt refuses a runtime folder that is not ours or not 0700 and then uses a private one of its own.
    return QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation) + QStringLiteral("/KelvaraDictation");
}

DictationAudioCaptureService::DictationAudioCaptureService(QString baseDirectory, EngineFactory makeEngine,
                                                           SelectedDevice selectedDevice, AudioPermissionProbe& permissions)
    : baseDirectory_(std::move(baseDirectory)),
      makeEngine_(std::move(makeEngine)),
      selectedDevice_(std::move(selectedDevice)),
      permissions_(permissions)
{
    // Removes any folder left by an earlier run before the first session can start.
    sweepStaleRecordings();
}

DictationAudioCaptureService::~DictationAudioCaptureService()
{
    // cancelSession tears down the active attempt first. Resetting alive_ afterwards expires every
    // weak copy, so pending callbacks answer noActiveSession without touching this object.
    cancelSession();
    alive_.reset();
}

QString DictationAudioCaptureService::recordingPath(const QUuid& id) const
{
    // Braces dropped and letters upper-cased, so the same id always names the same file, for
    // example <base>/<ID IN CAPITALS>.caf.
    return baseDirectory_ + QLatin1Char('/') + id.toString(QUuid::WithoutBraces).toUpper() + QStringLiteral(".caf");
}

bool DictationAudioCaptureService::isCapturing() const { return active_ != nullptr; }

void DictationAudioCaptureService::startSession(const QUuid& id, StartCompletion done)
{
    // Any attempt still held, whether starting, recording or stopping, makes a second start fail.
    // The reply still goes through onMain.
    if (active_) {
        onMain([done] { done(DictationServiceError::alreadyListening()); });
        return;
    }
    auto attempt = std::make_shared<Attempt>();
    attempt->id = id;
    attempt->path = recordingPath(id);
    // Set before permission is known, so a cancel or a second start during the prompt sees this
    // attempt.
    active_ = attempt;

    switch (permissions_.microphoneStatus()) {
    case MicrophoneAuthorization::authorized:
        proceed(attempt, std::move(done));
        return;
    case MicrophoneAuthorization::notDetermined: {
        std::weak_ptr<int> alive = alive_;
        permissions_.requestMicrophoneAccess([this, alive, attempt, done](bool granted) {
            onMain([this, alive, attempt, done, granted] {
                // The service was destroyed while the prompt was open, so nothing of it may be
                // touched.
                if (alive.expired()) {
                    done(DictationServiceError::noActiveSession());
                    return;
                }
                // A cancel during the prompt has already cleared active_. The equality check keeps
                // a newer attempt from being dropped.
                if (!granted || attempt->cancelled) {
                    if (active_ == attempt)
                        active_.reset();
                    done(granted ? DictationServiceError::noActiveSession() : DictationServiceError::microphoneUnavailable());
                    return;
                }
                proceed(attempt, done);
            });
        });
        return;
    }
    case MicrophoneAuthorization::denied:
    case MicrophoneAuthorization::restricted:
        break;
    }
    // Reached by denied and restricted.
    active_.reset();
    onMain([done] { done(DictationServiceError::microphoneUnavailable()); });
}

void DictationAudioCaptureService::proceed(const std::shared_ptr<Attempt>& attempt, StartCompletion done)
{
    std::weak_ptr<int> alive = alive_;
    auto queue = audioFileQueue_;
    // Copies, so that the worker needs nothing of the service.
    const QString base = baseDirectory_;
    EngineFactory makeEngine = makeEngine_;
    SelectedDevice selectedDevice = selectedDevice_;
    runTask([this, alive, attempt, done, queue, base, makeEngine, selectedDevice] {
        try {
            if (attempt->cancelled)
                throw DictationServiceError::noActiveSession();
            prepareFolderAt(base);
            // Anything already at the path, a link included, is removed first so that the new file
            // is never written through a link.
            if (QFileInfo(attempt->path).exists() || QFileInfo(attempt->path).isSymLink()) {
                if (!QFile::remove(attempt->path))
                    throw GenericError(QStringLiteral("Cannot replace %1").arg(attempt->path));
            }
            attempt->engine = makeEngine();
            if (!attempt->engine)
                throw DictationServiceError::microphoneUnavailable();
            if (const auto device = selectedDevice ? selectedDevice() : std::nullopt)
                MicrophoneManager::applyInputDevice(*device, *attempt->engine); // a failure keeps the default input
            // An invalid format is treated as having no usable input.
            const AudioFormat format = attempt->engine->inputFormat();
            if (!format.isValid())
                throw DictationServiceError::microphoneUnavailable();
            attempt->writer = std::make_shared<AudioFileWriter>(attempt->path, format, SampleEncoding::float32, AudioContainer::caf);
            std::shared_ptr<AudioFileWriter> writer = attempt->writer;
            attempt->engine->installTap(tapBufferFrames, [writer, queue](const AudioBuffer& buffer) {
                // The samples are copied into a shared vector, so the queued write owns its data.
                auto samples = std::make_shared<std::vector<float>>(buffer.data, buffer.data + buffer.sampleCount());
                const qint64 frames = buffer.frameCount;
                // Writes run on the serial queue in arrival order. A failed write is logged, and
                // the following buffers are still written.
                queue->async([writer, samples, frames] {
                    try {
                        writer->write(samples->data(), frames);
                    } catch (const std::exception&) {
                        qCCritical(lcDictationCapture, "Dictation audio write failed");
                    }
                });
            });
            // Checked again just before start, so a cancel during setup never leaves the engine
            // running.
            if (attempt->cancelled)
                throw DictationServiceError::noActiveSession();
            attempt->engine->start();
        } catch (const std::exception& error) {
            const bool cancelled = attempt->cancelled;
            tearDown(*attempt, queue.get());
            if (!cancelled) {
                const auto* own = dynamic_cast<const DictationServiceError*>(&error);
                const auto* platform = dynamic_cast<const AudioPlatformError*>(&error);
                attempt->error = own ? *own
                    : platform && platform->isServerUnreachable() ? DictationServiceError::soundServerNotResponding()
                                                                  : DictationServiceError::microphoneUnavailable();
                qCCritical(lcDictationCapture, "Dictation audio capture failed");
            }
        }
        onMain([this, alive, attempt, done] {
            if (alive.expired()) {
                // With the service gone, the attempt removes its own engine and file and closes
                // the writer on this thread.
                tearDown(*attempt, nullptr);
                done(DictationServiceError::noActiveSession());
                return;
            }
            finishStart(attempt, done);
        });
    });
}

void DictationAudioCaptureService::finishStart(const std::shared_ptr<Attempt>& attempt, StartCompletion done)
{
    // active_ != attempt also covers a cancel that was followed by a new start.
    if (attempt->cancelled || active_ != attempt) {
        // Cancelled while it started: its engine and file are its own to remove.
        tearDown(*attempt, audioFileQueue_.get());
        done(DictationServiceError::noActiveSession());
        return;
    }
    if (attempt->error) {
        // A failed start frees the slot, so a new session may start.
        active_.reset();
        done(*attempt->error);
        return;
    }
    attempt->phase = Attempt::Phase::recording;
    done(std::nullopt);
}

void DictationAudioCaptureService::stopSession(const QUuid& id, StopCompletion done)
{
    const std::shared_ptr<Attempt> attempt = active_;
    // Refused for another id, for an attempt that is still starting or already stopping, and when
    // no writer exists.
    if (!attempt || attempt->id != id || attempt->phase != Attempt::Phase::recording || !attempt->writer) {
        onMain([done] { done(DictationServiceError::noActiveSession()); });
        return;
    }
    attempt->phase = Attempt::Phase::stopping; // still held until the file is complete
    // The tap is removed before the engine stops, so no buffer is queued after the close below.
    attempt->engine->removeTap();
    attempt->engine->stop();
    std::weak_ptr<int> alive = alive_;
    std::shared_ptr<AudioFileWriter> writer = attempt->writer;
    // The drain is a marker block: it runs after every buffer queued before the stop.
    audioFileQueue_->async([this, alive, attempt, writer, done] {
        writer->close();
        onMain([this, alive, attempt, done] {
            // A cancel during the drain has already torn the attempt down, so the caller gets
            // noActiveSession and no path.
            if (alive.expired() || active_ != attempt || attempt->cancelled) {
                done(DictationServiceError::noActiveSession());
                return;
            }
            active_.reset();
            // Engine and writer are released but the file stays on disk; from here on it belongs
            // to the caller.
            attempt->engine.reset();
            attempt->writer.reset();
            done(DictationAudioRecording{attempt->id, attempt->path});
        });
    });
}

void DictationAudioCaptureService::cancelSession()
{
    // active_ is emptied at once, so isCapturing is already false when this returns.
    const std::shared_ptr<Attempt> attempt = std::move(active_);
    active_.reset();
    if (!attempt)
        return;
    attempt->cancelled = true;
    // A start still on its worker cleans up after itself when it reports.
    if (attempt->phase != Attempt::Phase::starting)
        tearDown(*attempt, audioFileQueue_.get());
}

void DictationAudioCaptureService::tearDown(Attempt& attempt, SerialQueue* queue)
{
    if (attempt.engine) {
        attempt.engine->removeTap();
        attempt.engine->stop();
        attempt.engine.reset();
    }
    closeOnQueue(attempt.writer, queue);
    // The file is removed when a writer existed or anything is at the path. QFile::remove on a
    // link deletes the link itself.
    if (attempt.writer || QFileInfo(attempt.path).isSymLink() || QFileInfo::exists(attempt.path))
        QFile::remove(attempt.path);
    attempt.writer.reset();
}

void DictationAudioCaptureService::prepareFolderAt(const QString& base)
{
    const auto unusable = [&base](const char* what) {
        return DictationServiceError::recordingFolderUnusable(QStringLiteral("%1 %2.").arg(base, QLatin1String(what)));
    };
    // Runs on the worker before each recording. A link at the base is refused rather than
    // followed, and a new folder is made with owner-only permissions.
    const QFileInfo info(base);
    if (info.isSymLink())
        throw unusable("is a link, not a folder");
    if (!info.exists()) {
        QDir().mkpath(info.absolutePath());
        // A failed mkdir is accepted when a folder exists there anyway.
        if (!QDir().mkdir(base, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner)
            && !QFileInfo(base).isDir())
            throw unusable("could not be created");
    }
    const QFileInfo made(base);
    if (made.isSymLink())
        throw unusable("is a link, not a folder");
    if (!made.isDir())
        throw unusable("is a file, not a folder");
    // Compared with the effective user id, the id under which new files are created.
    if (made.ownerId() != uint(geteuid()))
        throw unusable("belongs to another user");
    const auto wanted = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
    // The User flags are masked out, and any other difference from owner read, write and execute
    // triggers a change. Example: a folder at 0755 still has group and other bits, so it is set to
    // 0700.
    if ((made.permissions() & ~(QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser)) != wanted
        && !QFile::setPermissions(base, wanted))
        throw unusable("could not be made private");
}

void DictationAudioCaptureService::sweepStaleRecordings()
{
    // Skipped while an attempt is held, so an active recording is never swept.
    if (active_)
        return;
    const QFileInfo info(baseDirectory_);
    if (info.isSymLink()) {
        QFile::remove(baseDirectory_); // the link, never its target
        return;
    }
    if (info.isDir())
        QDir(baseDirectory_).removeRecursively(); // removes links inside, not their targets
}

} // namespace kelvara
