#include "core/store/KelvaraError.h"

namespace kelvara {

QString KelvaraError::description() const
{
    if (freeMB_ < 1)
        return QStringLiteral("Your computer is out of storage. Recording stopped. Free up space and try again.");
    return QStringLiteral("Almost out of storage (%1 MB remaining). Recording stopped. Free up space and try again.")
        .arg(freeMB_);
}

QString KelvaraError::recoverySuggestion() const
{
    return QStringLiteral("Open your file manager to see what's using space.");
}

} // namespace kelvara
