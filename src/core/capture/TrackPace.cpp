#include "core/capture/TrackPace.h"

#include <QLoggingCategory>

namespace kelvara {

Q_LOGGING_CATEGORY(lcTrackPace, "com.kelvara.TrackPace")

void logPlacement(const char* side, const TrackPace::Placement& placement)
{
    if (placement.silenceMicros > 0)
        qCInfo(lcTrackPace).noquote() << QStringLiteral("⏱️ %1: %2 ms not delivered in time — silence in place")
                                              .arg(QLatin1String(side))
                                              .arg(placement.silenceMicros / 1000);
    if (placement.leaveOutHeldMicros > 0)
        qCInfo(lcTrackPace).noquote() << QStringLiteral("⏱️ %1: %2 ms heard before the resume, by the server's count — left out")
                                              .arg(QLatin1String(side))
                                              .arg(placement.leaveOutHeldMicros / 1000);
    // Once for each move the server's count settled while what came since was held.
    if (placement.heldSilenceMicros > 0)
        qCInfo(lcTrackPace).noquote() << QStringLiteral("⏱️ %1: the move to another device lost %2 ms — silence where it was heard")
                                              .arg(QLatin1String(side))
                                              .arg(placement.heldSilenceMicros / 1000);
    if (placement.heldDropMicros > 0)
        qCInfo(lcTrackPace).noquote() << QStringLiteral("⏱️ %1: the move to another device handed over %2 ms again — left out where it was heard")
                                              .arg(QLatin1String(side))
                                              .arg(placement.heldDropMicros / 1000);
    // A backlog is left out a buffer at a time: a line each only when asked for.
    if (placement.dropMicros > 0)
        qCDebug(lcTrackPace).noquote() << QStringLiteral("⏱️ %1: %2 ms delivered beyond the time that passed — left out")
                                              .arg(QLatin1String(side))
                                              .arg(placement.dropMicros / 1000);
}

} // namespace kelvara
