/*
 * Gives each speech engine error kind a fixed name, spelt as its enumerator, for logs and
 * messages.
 */
#include "platform/speech/SpeechEngineError.h"

namespace kelvara {

const char* toString(SpeechEngineError::Kind kind)
{
    switch (kind) {
    case SpeechEngineError::Kind::audioFormatUnsupported: return "audioFormatUnsupported";
    case SpeechEngineError::Kind::modelUnavailable: return "modelUnavailable";
    case SpeechEngineError::Kind::recognitionFailed: return "recognitionFailed";
    case SpeechEngineError::Kind::assetInstallationUnavailable: return "assetInstallationUnavailable";
    case SpeechEngineError::Kind::reservationFailed: return "reservationFailed";
    case SpeechEngineError::Kind::cancelled: return "cancelled";
    }
    // Reached only for a value outside the enumerators, such as Kind(0), since the first one is 1.
    return "unknown";
}

} // namespace kelvara
