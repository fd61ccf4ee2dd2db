#include "ui/shell/OnboardingWindow.h"

#include "core/shell/MenuBarIconModel.h"

#include <QApplication>

namespace kelvara::ui {

OnboardingWindow::OnboardingWindow(QWidget* parent) : QWidget(parent, Qt::Window)
{
    setWindowTitle(QStringLiteral("Onboarding"));
    setObjectName(QStringLiteral("onboarding"));
    setAttribute(Qt::WA_DeleteOnClose);
    resize(480, 360);
}

OnboardingWindow::~OnboardingWindow()
{
    if (holdsSurface_)
        ActivationPolicyCoordinator::release();
}

void OnboardingWindow::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (!holdsSurface_) {
        holdsSurface_ = true;
        ActivationPolicyCoordinator::acquireRegular();
    }
}

void OnboardingWindow::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    if (holdsSurface_) {
        holdsSurface_ = false;
        ActivationPolicyCoordinator::release();
    }
}

void OnboardingWindow::closeAll()
{
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window->windowTitle() == QStringLiteral("Onboarding") || window->objectName().contains(QStringLiteral("onboarding")))
            window->close();
    }
}

OnboardingWindow* OnboardingWindow::showFresh()
{
    closeAll();
    auto* window = new OnboardingWindow;
    window->show();
    window->raise();
    window->activateWindow();
    return window;
}

} // namespace kelvara::ui
