#pragma once

#include <QDateTime>

namespace kelvara {

// Decides when a running download has stalled: no change of its fraction and no report of it
// running from the inventory for stallTimeout seconds (exactly the timeout already counts).
struct DownloadStallDetector {
    DownloadStallDetector(double stallTimeout, QDateTime now) : stallTimeout(stallTimeout), lastAlive(std::move(now)) {}

    // True when the download counts as stalled at time at.
    bool note(double fraction, bool inventoryReportsDownloading, const QDateTime& at);

    double stallTimeout;
    // -1 so that the first reading always counts as progress.
    double lastFraction = -1.0;
    QDateTime lastAlive;
};

} // namespace kelvara
