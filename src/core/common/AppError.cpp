#include "core/common/AppError.h"

namespace kelvara {

const char* AppError::what() const noexcept
{
    try {
        whatCache_ = description().toStdString();
    } catch (...) {
        return "error";
    }
    return whatCache_.c_str();
}

} // namespace kelvara
