/*
 * Gives the default on-device model's availability now, worded for the user, and the fixed
 * settings-pane URL that those messages link to.
 */
#include "core/llm/AppleIntelligenceAvailabilityChecker.h"

namespace kelvara {

namespace AppleIntelligenceAvailabilityChecker {

AppleIntelligenceAvailability current()
{
    return appleIntelligenceAvailability(SystemLanguageModel::defaultModel()->availability());
}

QUrl settingsURL()
{
    return QUrl(QStringLiteral("x-apple.systempreferences:com.apple.Siri-Settings.extension"));
}

} // namespace AppleIntelligenceAvailabilityChecker

} // namespace kelvara
