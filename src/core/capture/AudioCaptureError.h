#pragma once

#include "core/common/AppError.h"

namespace kelvara {

// Errors of the microphone capture.
class AudioCaptureError : public AppError {
public:
    enum class Kind {
        systemAudioPermissionDenied,
        microphonePermissionDenied,
        audioMixingFailed,
        notRecording,
        alreadyRecording,
        formatError,
        // The sound server could not be reached (down, hung, or the connection lost).
        soundServerNotResponding,
    };

    explicit AudioCaptureError(Kind kind) : kind_(kind) {}
    Kind kind() const { return kind_; }
    QString description() const override;
    bool operator==(const AudioCaptureError& other) const { return kind_ == other.kind_; }

private:
    Kind kind_;
};

QString toString(AudioCaptureError::Kind kind);

// What the user reads when a capture, of whichever side, cannot reach the sound server.
QString soundServerNotRespondingText();

} // namespace kelvara
