/*
 * Turns each model availability case into a short lowercase text; notInstalled reads as two words.
 */
#include "core/transcription/PipelineSpeech.h"

namespace kelvara {

QString toString(PipelineSpeech::Availability availability)
{
    switch (availability) {
    case PipelineSpeech::Availability::installed: return QStringLiteral("installed");
    case PipelineSpeech::Availability::notInstalled: return QStringLiteral("not installed");
    case PipelineSpeech::Availability::downloading: return QStringLiteral("downloading");
    case PipelineSpeech::Availability::unsupported: return QStringLiteral("unsupported");
    case PipelineSpeech::Availability::unknown: return QStringLiteral("unknown");
    }
    // An empty string for a value outside the enumerators.
    return {};
}

} // namespace kelvara
