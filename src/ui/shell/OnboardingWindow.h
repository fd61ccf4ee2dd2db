#pragma once

#include "core/onboarding/OnboardingModel.h"

#include <QPointer>
#include <QWidget>

#include <optional>

namespace kelvara::ui {

class OnboardingView;

// The one onboarding window: titled "Kelvara", named "onboarding", a normal raised window that
// counts as a regular-application surface while it is shown. It holds a fresh onboarding flow,
// fixed at 460 × 520.
class OnboardingWindow : public QWidget {
    Q_OBJECT
public:
    // What each new window's flow works with; the window adds closing and dismissing itself.
    struct Flow {
        OnboardingModel::Services services;
        OnboardingModel::Hooks hooks;
    };
    // Installs the flow of every window opened from now on (the application does this once).
    static void setFlow(std::optional<Flow> flow);

    explicit OnboardingWindow(QWidget* parent = nullptr);
    ~OnboardingWindow() override;

    // Closes every open onboarding window (by title or name) and opens a fresh one; returns it.
    static OnboardingWindow* showFresh();
    // Closes every top-level window titled "Onboarding" or whose name contains "onboarding".
    static void closeAll();
    // Closes the first shown window titled "Onboarding" or named with "onboarding"; false when none.
    static bool closeFirst();

    // The flow's content; null when no flow is installed.
    OnboardingView* view() const { return view_; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    bool holdsSurface_ = false;
    OnboardingView* view_ = nullptr;
};

} // namespace kelvara::ui
