/*
 * Maps each system-audio capture error kind to text. description() gives a sentence for the user,
 * and toString() gives the enumerator's own name for logs. soundServerNotResponding takes its text
 * from soundServerNotRespondingText(), which comes from the AudioCaptureError header. Neither
 * switch has a default, so each lists the kinds one by one.
 */
#include "core/capture/AudioTapError.h"

#include "core/capture/AudioCaptureError.h"

namespace kelvara {

QString AudioTapError::description() const
{
    switch (kind_) {
    case Kind::tapCreationFailed:
        return QStringLiteral("Could not capture system audio. Make sure no other app is exclusively using your audio output.");
    case Kind::aggregateDeviceFailed: return QStringLiteral("Could not set up system audio capture. Try restarting the app.");
    // Falls through, so ioProcFailed shows the same message as startFailed.
    case Kind::ioProcFailed:
    case Kind::startFailed: return QStringLiteral("System audio recording failed to start. Try restarting the app.");
    case Kind::noOutputDevice:
        return QStringLiteral("No audio output device found. Make sure your speakers or headphones are connected.");
    case Kind::invalidFormat: return QStringLiteral("System audio format not supported. Try changing your audio output device.");
    case Kind::noDisplay: return QStringLiteral("No display found. System audio capture requires at least one display.");
    case Kind::permissionDenied:
        return QStringLiteral("System audio recording permission required. Check your desktop's sound settings.");
    case Kind::soundServerNotResponding: return soundServerNotRespondingText();
    }
    // Reached only when kind_ holds a value outside the listed enumerators; the caller then gets
    // an empty string.
    return {};
}

QString toString(AudioTapError::Kind kind)
{
    switch (kind) {
    case AudioTapError::Kind::tapCreationFailed: return QStringLiteral("tapCreationFailed");
    case AudioTapError::Kind::aggregateDeviceFailed: return QStringLiteral("aggregateDeviceFailed");
    case AudioTapError::Kind::ioProcFailed: return QStringLiteral("ioProcFailed");
    case AudioTapError::Kind::startFailed: return QStringLiteral("startFailed");
    case AudioTapError::Kind::noOutputDevice: return QStringLiteral("noOutputDevice");
    case AudioTapError::Kind::invalidFormat: return QStringLiteral("invalidFormat");
    case AudioTapError::Kind::noDisplay: return QStringLiteral("noDisplay");
    case AudioTapError::Kind::permissionDenied: return QStringLiteral("permissionDenied");
    case AudioTapError::Kind::soundServerNotResponding: return QStringLiteral("soundServerNotResponding");
    }
    // Reached only for a value outside the listed enumerators, which is logged as "unknown" rather
    // than an empty name.
    return QStringLiteral("unknown");
}

} // namespace kelvara
