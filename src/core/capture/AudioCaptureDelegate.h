#pragma once

#include "core/common/AppError.h"

#include <QString>
#include <QUuid>

namespace kelvara {

// How the capture reports to the meeting library. The capture holds its delegate weakly (a raw
// pointer the owner clears before it goes away) and skips a report when there is none. No
// callback may block the capture for long or call back into it synchronously, except that the
// meeting library's stop may call AudioCaptureService::stopCapture() from the main thread.
class AudioCaptureDelegate {
public:
    virtual ~AudioCaptureDelegate() = default;

    // A start succeeded and the recording is still on. On the start's own (background) thread.
    virtual void captureDidStart(const QUuid& meetingId) = 0;
    // Microphone chunk chunkIndex at path is finished (system-audio chunk of the same index switched
    // already). Main thread.
    virtual void captureDidWriteChunk(const QUuid& meetingId, int chunkIndex, const QString& path) = 0;
    // A stop closed the recording; chunkCount is the number of microphone chunk files. Main thread.
    virtual void captureDidStop(const QUuid& meetingId, const QString& audioDirectory, int chunkCount) = 0;
    virtual void captureDidPause(const QUuid& meetingId) = 0;  // main thread
    virtual void captureDidResume(const QUuid& meetingId) = 0; // main thread
    // Something went wrong. Main thread. The recording goes on unless
    // AudioCaptureService::isRecording() reads false by the time the reaction runs (a full disk
    // ends it through the meeting library's stop right after this call); see
    // RecordingCoordinator::noteCaptureFailure.
    virtual void captureDidFail(const QUuid& meetingId, const AppError& error) = 0;
};

} // namespace kelvara
