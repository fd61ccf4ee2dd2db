/*
 * Gives each DatabaseError kind its message; a value outside the two kinds yields an empty string.
 */
#include "core/store/DatabaseError.h"

namespace kelvara {

QString DatabaseError::description() const
{
    switch (kind_) {
    case Kind::notInitialized: return QStringLiteral("Database has not been initialized");
    case Kind::noAppSupportDirectory: return QStringLiteral("Could not locate Application Support directory");
    }
    return {};
}

} // namespace kelvara
