/*
 * Marks onboarding as completed in the defaults store and logs that no onboarding window exists.
 */
#include "core/shell/OnboardingStandIn.h"

#include "core/common/DefaultsStore.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcOnboarding, "com.kelvara.OnboardingView")

namespace kelvara::OnboardingStandIn {

void complete(DefaultsStore& defaults)
{
    defaults.setBool(QStringLiteral("onboarding.completed"), true);
    qCInfo(lcOnboarding) << "No onboarding window in this build: onboarding marked completed";
}

} // namespace kelvara::OnboardingStandIn
