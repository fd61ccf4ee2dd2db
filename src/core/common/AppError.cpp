/*
 * Gives AppError a what() built from its description, and reads user-facing text from any
 * exception.
 */
#include "core/common/AppError.h"

namespace kelvara {

const char* AppError::what() const noexcept
{
    try {
        // Kept in a member so the returned pointer stays valid after this call.
        whatCache_ = description().toStdString();
    } catch (...) {
        return "error";
    }
    return whatCache_.c_str();
}

} // namespace kelvara

namespace kelvara {
QString errorDescription(const std::exception& error)
{
    if (const auto* own = dynamic_cast<const AppError*>(&error))
        return own->description();
    return QString::fromUtf8(error.what());
}
} // namespace kelvara
