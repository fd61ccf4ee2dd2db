#pragma once

#include "core/onboarding/OnboardingModel.h"

#include <QStringList>
#include <QWidget>

class QPushButton;

namespace kelvara::ui {

// The onboarding window's content: the current step of the flow on the brand navy, fixed at
// 460 × 520. A thin view: every step's action is the model's.
class OnboardingView : public QWidget {
    Q_OBJECT
public:
    static constexpr int width = 460;
    static constexpr int height = 520;

    explicit OnboardingView(OnboardingModel& model, QWidget* parent = nullptr);

    OnboardingModel& model() const { return model_; }
    // How long a new step takes to fade in (0.3 s; 0 shows it at once, as offscreen renders want).
    void setTransitionMs(int ms) { transitionMs_ = ms; }
    // The step on screen (tests find its buttons by their titles).
    QWidget* step() const { return step_; }
    // The step's button with this title, or null.
    QPushButton* button(const QString& title) const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void rebuild();
    void logButtons();
    QWidget* welcomeView();
    QWidget* permissionsView();
    QWidget* modelDownloadView();
    QWidget* notificationsView();
    QWidget* browserExplainView();
    QWidget* doneView();
    QWidget* statusRow(const QString& label, bool granted, QWidget* parent);

    OnboardingModel& model_;
    QWidget* step_ = nullptr;
    bool appeared_ = false;
    QStringList lastLogged_;
    int transitionMs_ = 300;
    OnboardingModel::Phase shownPhase_ = OnboardingModel::Phase::welcome;
};

} // namespace kelvara::ui
