/*
 * A single function-local static optional holds the installed Flow. Each window built copies the
 * flow's hooks, replaces the closing and dismissing ones, and builds its model and view from them;
 * with no flow installed the window stays empty. Showing acquires the regular activation policy
 * once and hiding releases it; holdsSurface_ keeps acquires and releases paired, including when
 * the window is destroyed. The static helpers look for windows among the application's top-level
 * widgets.
 */
#include "ui/shell/OnboardingWindow.h"

#include "core/shell/MenuBarIconModel.h"
#include "ui/onboarding/OnboardingView.h"

#include <QApplication>
#include <QVBoxLayout>

namespace kelvara::ui {

namespace {
std::optional<OnboardingWindow::Flow>& installedFlow()
{
    // Created on first use and shared by every window opened later.
    static std::optional<OnboardingWindow::Flow> flow;
    return flow;
}
} // namespace

void OnboardingWindow::setFlow(std::optional<Flow> flow)
{
    // References cannot be reassigned: the flow is replaced as a whole.
    installedFlow().reset();
    if (flow)
        installedFlow().emplace(std::move(*flow));
}

OnboardingWindow::OnboardingWindow(QWidget* parent) : QWidget(parent, Qt::Window)
{
    setWindowTitle(OnboardingModel::shownTitle);
    setObjectName(OnboardingModel::windowName);
    setAttribute(Qt::WA_DeleteOnClose);
    setFixedSize(OnboardingView::width, OnboardingView::height);
    if (!installedFlow())
        return;
    OnboardingModel::Hooks hooks = installedFlow()->hooks;
    // The model's "close onboarding window" hook closes whichever shown window closeFirst picks,
    // not necessarily this one.
    hooks.closeOnboardingWindow = &OnboardingWindow::closeFirst;
    // Dismissing closes this window, which then deletes itself because of WA_DeleteOnClose.
    hooks.dismiss = [this] { close(); };
    auto* model = new OnboardingModel(installedFlow()->services, std::move(hooks), this);
    view_ = new OnboardingView(*model, this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view_);
}

OnboardingWindow::~OnboardingWindow()
{
    // A window destroyed while it still held the policy gives it back here.
    if (holdsSurface_)
        ActivationPolicyCoordinator::release();
}

void OnboardingWindow::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (!holdsSurface_) {
        // The flag is set before acquiring, so a second show before a hide does not acquire again.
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
        if (window->windowTitle() == OnboardingModel::windowTitle || window->objectName().contains(OnboardingModel::windowName))
            window->close();
    }
}

bool OnboardingWindow::closeFirst()
{
    std::vector<QWidget*> shown;
    std::vector<std::pair<QString, QString>> windows;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (!window->isVisible())
            continue;
        shown.push_back(window);
        windows.emplace_back(window->windowTitle(), window->objectName());
    }
    // The index refers to the windows list, which is built in the same order as shown; a negative
    // index means nothing to close.
    const int index = OnboardingModel::windowToClose(windows);
    if (index < 0)
        return false;
    shown[size_t(index)]->close();
    return true;
}

OnboardingWindow* OnboardingWindow::showFresh()
{
    closeAll();
    // No parent: the window is its own top level and is freed on close.
    auto* window = new OnboardingWindow;
    window->show();
    window->raise();
    window->activateWindow();
    return window;
}

} // namespace kelvara::ui
