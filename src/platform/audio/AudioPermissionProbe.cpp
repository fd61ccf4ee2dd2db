/*
 * Turns a microphone authorization value into its enumerator's name as text.
 */
#include "platform/audio/AudioPermissionProbe.h"

namespace kelvara {

QString toString(MicrophoneAuthorization value)
{
    switch (value) {
    case MicrophoneAuthorization::notDetermined: return QStringLiteral("notDetermined");
    case MicrophoneAuthorization::restricted: return QStringLiteral("restricted");
    case MicrophoneAuthorization::denied: return QStringLiteral("denied");
    case MicrophoneAuthorization::authorized: return QStringLiteral("authorized");
    }
    // Reached only for a value outside the four enumerators, such as one cast from an integer.
    return QStringLiteral("unknown");
}

} // namespace kelvara
