#pragma once

#include "core/llm/AppleIntelligenceAvailability.h"

namespace kelvara {

// The default on-device model's availability now. Any thread; never fails. On Linux it is always
// unavailable (the device is not eligible). A settings link opens through SettingsLinks::open.
namespace AppleIntelligenceAvailabilityChecker {
AppleIntelligenceAvailability current();
// The Apple Intelligence and Siri settings pane.
QUrl settingsURL();
} // namespace AppleIntelligenceAvailabilityChecker

} // namespace kelvara
