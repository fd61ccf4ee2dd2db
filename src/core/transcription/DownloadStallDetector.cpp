/*
 * Reports a download as stalled once neither a change in its fraction nor the inventory reporting
 * it as downloading has been seen for stallTimeout seconds.
 */
#include "core/transcription/DownloadStallDetector.h"

namespace kelvara {

bool DownloadStallDetector::note(double fraction, bool inventoryReportsDownloading, const QDateTime& at)
{
    if (fraction != lastFraction) {
        lastFraction = fraction;
        lastAlive = at;
        return false;
    }
    if (inventoryReportsDownloading) {
        lastAlive = at;
        return false;
    }
    // Milliseconds become seconds before comparing, so 30000 ms since the last sign of progress
    // with a stallTimeout of 30 answers true.
    return double(lastAlive.msecsTo(at)) / 1000.0 >= stallTimeout;
}

} // namespace kelvara
