/*
 * Checks that the accessibility permission service asks its trust and prompt callbacks anew on
 * every call, and that it hands its stored settings URL to the opener unchanged. The Probe fixture
 * wires a fake trust source, a counting prompt and a URL recorder into one service. Each test
 * reads the outcome straight off those members.
 */
#include "core/dictation/AccessibilityPermissionService.h"
#include "platform/accessibility/FakeAccessibilityTrust.h"

#include <gtest/gtest.h>

using namespace kelvara;

namespace {
using Status = DictationAccessibilityPermissionStatus;

// Members are built in declaration order, so trust, promptAnswer, prompts and opened exist before
// the service whose lambdas capture this. A copied Probe would leave its service's lambdas
// pointing at the original's members.
struct Probe {
    FakeAccessibilityTrust trust;
    bool promptAnswer = false;
    int prompts = 0;
    std::vector<QUrl> opened;
    AccessibilityPermissionService service{
        DictationPermissionContract::defaultAccessibilitySettingsURL(), [this] { return trust.isProcessTrusted(); },
        [this] {
            ++prompts;
            return promptAnswer;
        },
        [this](const QUrl& url) { opened.push_back(url); }};
};
} // namespace

TEST(AccessibilityPermissionService, StatusAndRequestFollowTheProvidersAfresh)
{
    struct Case {
        bool trusted;
        bool prompt;
        Status current;
        Status requested;
    };
    // Each row is trust, the prompt's answer, the expected currentStatus and the expected
    // requestPermission result.
    const Case cases[] = {
        {false, false, Status::revoked, Status::revoked},
        {false, true, Status::revoked, Status::granted},
        {true, false, Status::granted, Status::granted}, // became trusted meanwhile
        {true, true, Status::granted, Status::granted},
    };
    for (const auto& c : cases) {
        Probe p;
        p.trust.trusted = c.trusted;
        p.promptAnswer = c.prompt;
        EXPECT_EQ(p.service.currentStatus(), c.current);
        const auto contract = p.service.currentPermissionContract();
        EXPECT_EQ(contract.accessibilityStatus, c.current);
        EXPECT_EQ(contract.accessibilitySettingsURL, DictationPermissionContract::defaultAccessibilitySettingsURL());
        // Here canStartDictation follows trust alone, because the URL is the same in every row.
        EXPECT_EQ(contract.canStartDictation(), c.trusted);
        EXPECT_EQ(p.service.requestPermission(), c.requested);
        // Every row expects one prompt, so requestPermission calls the prompt even when trust
        // already holds. With trusted=true and prompt=false it still returns granted.
        EXPECT_EQ(p.prompts, 1);
    }

    // Nothing is cached: a change shows at the next call.
    Probe p;
    // With the fake's trust left at its default, a fresh Probe reads revoked.
    EXPECT_EQ(p.service.currentStatus(), Status::revoked);
    p.trust.trusted = true;
    EXPECT_EQ(p.service.currentStatus(), Status::granted);
    p.trust.trusted = false;
    EXPECT_EQ(p.service.currentStatus(), Status::revoked);
}

// Uses a URL other than the default, so any fallback to the default would fail the comparisons.
TEST(AccessibilityPermissionService, OpensExactlyTheStoredURL)
{
    const QUrl url(QStringLiteral("x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility"));
    std::vector<QUrl> opened;
    AccessibilityPermissionService service(url, [] { return false; }, [] { return false; },
                                           [&](const QUrl& u) { opened.push_back(u); });
    service.openAccessibilitySettings();
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], url);
    EXPECT_EQ(service.settingsDeepLinkPath(),
              QStringLiteral("x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility"));
    EXPECT_EQ(service.accessibilitySettingsURL(), url);
}
