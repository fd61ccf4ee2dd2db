/*
 * Turns a speech asset status into a fixed lowercase name.
 */
#include "platform/speech/SpeechEngine.h"

namespace kelvara {

const char* toString(SpeechAssetStatus status)
{
    switch (status) {
    case SpeechAssetStatus::unsupported: return "unsupported";
    case SpeechAssetStatus::supported: return "supported";
    case SpeechAssetStatus::downloading: return "downloading";
    case SpeechAssetStatus::installed: return "installed";
    case SpeechAssetStatus::other: return "other";
    }
    // Reached only for a value outside the named enumerators, such as one cast from an integer.
    return "other";
}

} // namespace kelvara
