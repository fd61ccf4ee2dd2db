/*
 * Answers whether any asset check has been recorded, and renders the recorded text fields as one
 * line in a fixed order, leaving absent ones out.
 */
#include "core/transcription/SpeechModelDiagnostics.h"

namespace kelvara {

bool SpeechModelDiagnostics::isEmpty() const
{
    return !assetStatus && !installRequest && !reservation && !freeDiskSpace;
}

QString SpeechModelDiagnostics::summary() const
{
    // capturedAt and unrecognizableContextWords don't count, so a record holding only those still
    // gives this text.
    if (isEmpty())
        return QStringLiteral("no speech-model checks have run yet");
    QStringList parts;
    if (assetStatus)
        parts << QStringLiteral("asset status: ") + *assetStatus;
    if (installRequest)
        parts << QStringLiteral("install request: ") + *installRequest;
    if (reservation)
        parts << QStringLiteral("reservation: ") + *reservation;
    if (freeDiskSpace)
        parts << QStringLiteral("free disk: ") + *freeDiskSpace;
    return parts.join(QStringLiteral("; "));
}

} // namespace kelvara
