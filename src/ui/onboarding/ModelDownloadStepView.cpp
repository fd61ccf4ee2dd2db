/*
 * Lays out one ModelDownloadStepContent derived from the given state: a symbol, heading and body,
 * then a status area chosen by content_.status and a button group chosen by content_.buttons. The
 * three callbacks are copied into the buttons' click lambdas. Nothing else links the view to the
 * state, so a changed state needs a new view.
 */
#include "ui/onboarding/ModelDownloadStepView.h"

#include "ui/notices/SymbolIcons.h"
#include "ui/onboarding/OnboardingStyle.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace kelvara::ui {

using namespace OnboardingStyle;
using Content = ModelDownloadStepContent;

ModelDownloadStepView::ModelDownloadStepView(const ModelDownloadState& state, std::function<void()> onContinue,
                                             std::function<void()> onRetry, std::function<void()> onSkip, QWidget* parent)
    : QWidget(parent), content_(Content::derive(state))
{
    setObjectName(QStringLiteral("modelDownloadStep"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(36, 36, 36, 36);
    layout->setSpacing(24);
    layout->addStretch(1);

    // Any tint other than teal is drawn orange.
    const ShellColor tint = content_.iconTint == Content::Tint::teal ? ShellColor::brandTeal : ShellColor::orange;
    // The symbol pulses only while the content marks the step as busy.
    layout->addWidget(new PulsingSymbol(content_.iconName, tint, 44, content_.isBusy, this), 0, Qt::AlignHCenter);
    layout->addWidget(heading(content_.titleText, this));
    addInset(layout, wrappedLabel(content_.bodyText, TextStyle::body, ShellColor::secondary, Qt::AlignHCenter, false, this), 24);

    switch (content_.status) {
    case Content::Status::none:
        break;
    case Content::Status::smallSpinner:
        layout->addWidget(new Spinner(16, ShellStyle::color(ShellColor::secondary), this), 0, Qt::AlignHCenter);
        break;
    // These two share one block: both put a caption under their top widget and differ only in
    // whether that widget is a progress bar or a larger teal spinner.
    case Content::Status::spinnerWithCaption:
    case Content::Status::progressBar: {
        auto* status = new QWidget(this);
        auto* stack = new QVBoxLayout(status);
        stack->setContentsMargins(24, 0, 24, 0);
        stack->setSpacing(8);
        if (content_.status == Content::Status::progressBar)
            stack->addWidget(new ProgressCapsule(content_.barFraction, status));
        else
            stack->addWidget(new Spinner(20, ShellStyle::color(ShellColor::brandTeal), status), 0, Qt::AlignHCenter);
        QLabel* caption = ShellStyle::label(content_.statusCaption, TextStyle::caption, ShellColor::secondary, QFont::Normal, status);
        // The object name lets the caption be looked up by name.
        caption->setObjectName(QStringLiteral("downloadCaption"));
        stack->addWidget(caption, 0, Qt::AlignHCenter);
        layout->addWidget(status);
        break;
    }
    }
    layout->addStretch(1);

    auto* buttons = new QWidget(this);
    auto* buttonStack = new QVBoxLayout(buttons);
    // The step already has 36-point margins, so 12 more places the buttons 48 points from each
    // side of the window, as the other onboarding steps do.
    buttonStack->setContentsMargins(48 - 36, 0, 48 - 36, 0);
    buttonStack->setSpacing(10);
    switch (content_.buttons) {
    case Content::Buttons::continueInBackground: {
        QPushButton* b = ShellStyle::button(QStringLiteral("Continue in Background"), ShellStyle::ButtonKind::bordered,
                                            ShellColor::primary, TextStyle::body, buttons);
        b->setMinimumHeight(28);
        // Continue in Background and Skip for now both lead to onSkip; only retryOrSkip reaches
        // onRetry, and only continueOnly reaches onContinue.
        connect(b, &QPushButton::clicked, this, [onSkip] { onSkip(); });
        buttonStack->addWidget(b, 0, Qt::AlignHCenter);
        break;
    }
    case Content::Buttons::continueOnly: {
        QPushButton* b = largeProminentButton(QStringLiteral("Continue"), buttons);
        connect(b, &QPushButton::clicked, this, [onContinue] { onContinue(); });
        buttonStack->addWidget(b);
        break;
    }
    case Content::Buttons::retryOrSkip: {
        QPushButton* retry = largeProminentButton(QStringLiteral("Retry"), buttons);
        // A white arrow at 14 points, drawn for the widget's device pixel ratio, to sit on the
        // teal prominent button.
        retry->setIcon(QIcon(SymbolIcons::pixmap(QStringLiteral("arrow.clockwise"), Qt::white, 14, devicePixelRatioF())));
        connect(retry, &QPushButton::clicked, this, [onRetry] { onRetry(); });
        buttonStack->addWidget(retry);
        QPushButton* skip = ShellStyle::button(QStringLiteral("Skip for now"), ShellStyle::ButtonKind::plain,
                                               ShellColor::secondary, TextStyle::callout, buttons);
        connect(skip, &QPushButton::clicked, this, [onSkip] { onSkip(); });
        buttonStack->addWidget(skip, 0, Qt::AlignHCenter);
        break;
    }
    }
    layout->addWidget(buttons);
}

} // namespace kelvara::ui
