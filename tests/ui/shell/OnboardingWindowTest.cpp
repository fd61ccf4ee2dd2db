/*
 * Checks that OnboardingWindow::showFresh keeps exactly one visible onboarding window, replacing
 * any open one, and raises ActivationPolicyCoordinator's surface count by one while it shows;
 * closeAll brings both counts back down.
 */
#include "core/shell/MenuBarIconModel.h"
#include "support/TestSupport.h"
#include "ui/shell/OnboardingWindow.h"

#include <QApplication>
#include <gtest/gtest.h>

using namespace kelvara;

namespace {

int openOnboardingWindows()
{
    int count = 0;
    for (QWidget* window : QApplication::topLevelWidgets())
        count += window->isVisible() && window->objectName() == QStringLiteral("onboarding");
    return count;
}

TEST(OnboardingWindow, OneFreshWindowHoldingTheRegularPolicyWhileShown)
{
    // Read first, since other surfaces may already be counted.
    const int before = ActivationPolicyCoordinator::surfaces();
    ui::OnboardingWindow* first = ui::OnboardingWindow::showFresh();
    EXPECT_EQ(first->windowTitle(), QStringLiteral("Kelvara"));
    EXPECT_EQ(openOnboardingWindows(), 1);
    EXPECT_EQ(ActivationPolicyCoordinator::surfaces(), before + 1);

    // Asking again replaces the open window rather than adding one.
    ui::OnboardingWindow* second = ui::OnboardingWindow::showFresh();
    // Lets the replaced window close before the windows are counted.
    test::processEvents();
    EXPECT_NE(first, second);
    EXPECT_EQ(openOnboardingWindows(), 1);
    EXPECT_EQ(ActivationPolicyCoordinator::surfaces(), before + 1);

    ui::OnboardingWindow::closeAll();
    test::processEvents();
    EXPECT_EQ(openOnboardingWindows(), 0);
    EXPECT_EQ(ActivationPolicyCoordinator::surfaces(), before);
}

} // namespace
