#include "core/capture/TrackPace.h"

#include <QLoggingCategory>

namespace kelvara {

Q_LOGGING_CATEGORY(lcTrackPace, "com.kelvara.TrackPace")

void logPlacement(const char* side, const TrackPace::Placement& placement)
{
    const auto info = [side](qint64 micros, const char* text) {
        if (micros > 0)
            qCInfo(lcTrackPace).noquote() << QString::fromUtf8(text).arg(QLatin1String(side)).arg(micros / 1000);
    };
    info(placement.silenceMicros, "⏱️ %1: %2 ms not delivered in time — silence in place");
    const qint64 resumeDrop = placement.releasedResume ? placement.heldDropMicros : 0;
    info(resumeDrop, "⏱️ %1: %2 ms heard before the resume, by the server's count — left out");
    // Once for each move the server's count settled while what came since was held.
    info(placement.heldSilenceMicros, "⏱️ %1: the move to another device lost %2 ms — silence where it was heard");
    info(placement.heldDropMicros - resumeDrop, "⏱️ %1: the move to another device handed over %2 ms again — left out where it was heard");
    // A backlog is left out a buffer at a time: a line each only when asked for.
    if (placement.dropMicros > 0)
        qCDebug(lcTrackPace).noquote() << QStringLiteral("⏱️ %1: %2 ms delivered beyond the time that passed — left out")
                                              .arg(QLatin1String(side))
                                              .arg(placement.dropMicros / 1000);
}

} // namespace kelvara
