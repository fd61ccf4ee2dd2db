#pragma once

#include <QPointer>
#include <QWidget>

namespace kelvara::ui {

// The one onboarding window: titled "Onboarding", named "onboarding", a normal raised window that
// counts as a regular-application surface while it is shown. Its content comes with the settings.
class OnboardingWindow : public QWidget {
    Q_OBJECT
public:
    explicit OnboardingWindow(QWidget* parent = nullptr);
    ~OnboardingWindow() override;

    // Closes every open onboarding window (by title or name) and opens a fresh one; returns it.
    static OnboardingWindow* showFresh();
    // Closes every top-level window titled "Onboarding" or whose name contains "onboarding".
    static void closeAll();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    bool holdsSurface_ = false;
};

} // namespace kelvara::ui
