#include "core/shell/BuildSettings.h"

#ifndef KELVARA_VERSION_TEXT
#define KELVARA_VERSION_TEXT ""
#endif
#ifndef KELVARA_BUILD_TEXT
#define KELVARA_BUILD_TEXT ""
#endif
#ifndef KELVARA_FEEDBACK_BASE_TEXT
#define KELVARA_FEEDBACK_BASE_TEXT ""
#endif
#ifndef KELVARA_SUPPORT_EMAIL_TEXT
#define KELVARA_SUPPORT_EMAIL_TEXT ""
#endif

namespace kelvara::BuildSettings {

QString version() { return QStringLiteral(KELVARA_VERSION_TEXT); }
QString build() { return QStringLiteral(KELVARA_BUILD_TEXT); }
QString feedbackBase() { return QStringLiteral(KELVARA_FEEDBACK_BASE_TEXT); }
QString supportEmail() { return QStringLiteral(KELVARA_SUPPORT_EMAIL_TEXT); }

} // namespace kelvara::BuildSettings
