/*
 * Builds the user-facing text of the storage error from its free space and whether a recording was
 * running.
 */
#include "core/store/KelvaraError.h"

namespace kelvara {

QString KelvaraError::description() const
{
    const QString outcome = recordingStopped_ ? QStringLiteral("Recording stopped.") : QStringLiteral("Recording didn't start.");
    // Zero or negative MiB reads as fully out. A value of 250 with a stopped recording gives
    // "Almost out of storage (250 MB remaining). Recording stopped. ..."
    if (freeMB_ < 1)
        return QStringLiteral("Your computer is out of storage. %1 Free up space and try again.").arg(outcome);
    return QStringLiteral("Almost out of storage (%1 MB remaining). %2 Free up space and try again.").arg(freeMB_).arg(outcome);
}

QString KelvaraError::recoverySuggestion() const
{
    return QStringLiteral("Open your file manager to see what's using space.");
}

} // namespace kelvara
