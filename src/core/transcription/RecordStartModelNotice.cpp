/*
 * Chooses the notice for a recording that starts without an installed speech model, and names each
 * notice for logs.
 */
#include "core/transcription/RecordStartModelNotice.h"

namespace kelvara {

std::optional<RecordStartModelNotice> recordStartModelNoticeForAvailability(SpeechModelAvailability availability)
{
    switch (availability) {
    case SpeechModelAvailability::notInstalled: return RecordStartModelNotice::downloadRequired;
    case SpeechModelAvailability::downloading: return RecordStartModelNotice::downloadInProgress;
    case SpeechModelAvailability::installed:
    case SpeechModelAvailability::unsupported:
    case SpeechModelAvailability::unknown: return std::nullopt;
    }
    // A value outside the enumerators gets no notice.
    return std::nullopt;
}

const char* toString(RecordStartModelNotice notice)
{
    switch (notice) {
    case RecordStartModelNotice::downloadRequired: return "downloadRequired";
    case RecordStartModelNotice::downloadInProgress: return "downloadInProgress";
    }
    // Reached only for a value outside the two notices.
    return "unknown";
}

} // namespace kelvara
