/*
 * Turns each microphone-capture error kind into the message a user reads and into a fixed
 * identifier for logs. description() picks its text from the stored kind. The sound-server case
 * uses soundServerNotRespondingText(), which a capture of either side shares, so that wording
 * lives in one place. toString() returns the enumerator's own name.
 */
#include "core/capture/AudioCaptureError.h"

namespace kelvara {

QString AudioCaptureError::description() const
{
    switch (kind_) {
    case Kind::systemAudioPermissionDenied:
        return QStringLiteral("System audio access denied. Check your desktop's sound settings.");
    case Kind::microphonePermissionDenied:
        return QStringLiteral("Microphone access denied. Check your desktop's sound settings.");
    case Kind::audioMixingFailed: return QStringLiteral("Audio setup failed. Try restarting the app.");
    case Kind::notRecording: return QStringLiteral("No active recording to stop.");
    case Kind::alreadyRecording: return QStringLiteral("Already recording — stop the current session first.");
    case Kind::formatError: return QStringLiteral("Microphone audio format not supported. Try a different mic.");
    case Kind::soundServerNotResponding: return soundServerNotRespondingText();
    }
    // Reached only for a value outside the enumerators, such as one cast from an integer; the
    // message is then empty.
    return {};
}

QString toString(AudioCaptureError::Kind kind)
{
    switch (kind) {
    case AudioCaptureError::Kind::systemAudioPermissionDenied: return QStringLiteral("systemAudioPermissionDenied");
    case AudioCaptureError::Kind::microphonePermissionDenied: return QStringLiteral("microphonePermissionDenied");
    case AudioCaptureError::Kind::audioMixingFailed: return QStringLiteral("audioMixingFailed");
    case AudioCaptureError::Kind::notRecording: return QStringLiteral("notRecording");
    case AudioCaptureError::Kind::alreadyRecording: return QStringLiteral("alreadyRecording");
    case AudioCaptureError::Kind::formatError: return QStringLiteral("formatError");
    case AudioCaptureError::Kind::soundServerNotResponding: return QStringLiteral("soundServerNotResponding");
    }
    // Outside the enumerators the name is "unknown" rather than empty, so a log line still shows
    // something.
    return QStringLiteral("unknown");
}

QString soundServerNotRespondingText()
{
    return QStringLiteral("Sound server (PulseAudio or PipeWire) not responding. Restart it or your session.");
}

} // namespace kelvara
