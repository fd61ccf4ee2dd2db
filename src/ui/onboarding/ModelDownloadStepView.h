#pragma once

#include "core/onboarding/ModelDownloadStepContent.h"

#include <QWidget>

#include <functional>

class QPushButton;

namespace kelvara::ui {

// The speech-model step: shows one download state with its fixed texts and offers the way on. Holds
// nothing; the flow builds it again for each new state.
class ModelDownloadStepView : public QWidget {
    Q_OBJECT
public:
    ModelDownloadStepView(const ModelDownloadState& state, std::function<void()> onContinue, std::function<void()> onRetry,
                          std::function<void()> onSkip, QWidget* parent = nullptr);

    const ModelDownloadStepContent& content() const { return content_; }

private:
    ModelDownloadStepContent content_;
};

} // namespace kelvara::ui
