#pragma once

#include <QString>

namespace kelvara {

// Values fixed when the program is built (CMake cache settings of the same names).
namespace BuildSettings {
// The project version, "0.1.0".
QString version();
// KELVARA_BUILD: the build number; empty when not set.
QString build();
// KELVARA_FEEDBACK_BASE: the feedback web service's base address ("https://host"); empty when not set.
QString feedbackBase();
// KELVARA_SUPPORT_EMAIL: the support address; empty when not set.
QString supportEmail();
} // namespace BuildSettings

} // namespace kelvara
