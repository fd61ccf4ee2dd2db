#pragma once

#include "core/dictation/DictationServiceError.h"

#include <QString>
#include <QUuid>

#include <functional>
#include <optional>

namespace kelvara {

// What a stopped session yields: its recording, which the caller deletes.
struct DictationAudioRecording {
    QUuid sessionID;
    QString url; // file path
};

// The microphone as the dictation service sees it: one session at a time. Called on the main
// thread; every completion runs later on the main thread, once.
class DictationAudioCapturing {
public:
    using StartCompletion = std::function<void(std::optional<DictationServiceError>)>;
    using StopCompletion = std::function<void(SessionResult<DictationAudioRecording>)>;

    virtual ~DictationAudioCapturing() = default;

    // A session is held (starting, recording or stopping).
    virtual bool isCapturing() const = 0;
    // Starts recording session id; nothing (success) or the error.
    virtual void startSession(const QUuid& id, StartCompletion done) = 0;
    // Stops session id once every captured buffer is in its file.
    virtual void stopSession(const QUuid& id, StopCompletion done) = 0;
    // Drops the session and its file at once; safe with none.
    virtual void cancelSession() = 0;
};

} // namespace kelvara
