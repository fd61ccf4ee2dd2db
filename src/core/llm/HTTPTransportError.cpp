/*
 * Turns transport error kinds into text: description() gives a user-facing sentence for each kind,
 * and toString gives the enumerator's name, for logs.
 */
#include "core/llm/HTTPTransportError.h"

namespace kelvara {

QString HTTPTransportError::description() const
{
    switch (kind_) {
    case Kind::timedOut: return QStringLiteral("The request timed out.");
    case Kind::cannotConnectToHost: return QStringLiteral("Could not connect to the server.");
    case Kind::cannotFindHost: return QStringLiteral("A server with the specified hostname could not be found.");
    case Kind::networkConnectionLost: return QStringLiteral("The network connection was lost.");
    case Kind::responseTooLarge: return QStringLiteral("The server's response was too large.");
    // Only other uses the detail: it returns the detail text, or a generic sentence when the
    // detail is empty; for the named kinds the detail never appears in the description.
    case Kind::other: break;
    }
    return detail_.isEmpty() ? QStringLiteral("The request failed.") : detail_;
}

QString toString(HTTPTransportError::Kind kind)
{
    switch (kind) {
    case HTTPTransportError::Kind::timedOut: return QStringLiteral("timedOut");
    case HTTPTransportError::Kind::cannotConnectToHost: return QStringLiteral("cannotConnectToHost");
    case HTTPTransportError::Kind::cannotFindHost: return QStringLiteral("cannotFindHost");
    case HTTPTransportError::Kind::networkConnectionLost: return QStringLiteral("networkConnectionLost");
    case HTTPTransportError::Kind::responseTooLarge: return QStringLiteral("responseTooLarge");
    case HTTPTransportError::Kind::other: return QStringLiteral("other");
    }
    // Reached only for a value outside the enumerators.
    return QStringLiteral("unknown");
}

} // namespace kelvara
