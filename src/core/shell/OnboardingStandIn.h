#pragma once

namespace kelvara {

class DefaultsStore;

// Until the onboarding flow exists, asking for it completes it at once: true under
// "onboarding.completed", with a log line saying so.
namespace OnboardingStandIn {
void complete(DefaultsStore& defaults);
}

} // namespace kelvara
