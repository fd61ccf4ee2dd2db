/*
 * Maps each model-download state to the onboarding step's fixed icon, texts, status widget and
 * buttons. The result depends only on the state's kind and, while downloading, on its optional
 * fraction. The bar gets that fraction clamped to 0…1, and percentText formats it for the caption.
 */
#include "core/onboarding/ModelDownloadStepContent.h"

#include <algorithm>
#include <cmath>

namespace kelvara {

namespace {
const QString settingUpTitle = QStringLiteral("Setting up on-device transcription");
const QString downloadingCaption = QStringLiteral("Downloading…");
} // namespace

QString ModelDownloadStepContent::percentText(double fraction)
{
    // std::round rounds halves away from zero.
    return QString::number(qint64(std::round(fraction * 100.0))) + QLatin1Char('%');
}

ModelDownloadStepContent ModelDownloadStepContent::derive(const ModelDownloadState& state)
{
    using Kind = ModelDownloadState::Kind;
    ModelDownloadStepContent c;
    switch (state.kind()) {
    // idle gets the same content as checking: a pulsing magnifying glass, a small spinner and the
    // background-continue button.
    case Kind::idle:
    case Kind::checking:
        c.iconName = QStringLiteral("magnifyingglass");
        c.isBusy = true;
        c.titleText = settingUpTitle;
        c.bodyText = QStringLiteral("Checking whether the speech model (PocketSphinx, US English) is installed…");
        c.status = Status::smallSpinner;
        c.buttons = Buttons::continueInBackground;
        break;
    case Kind::downloading:
        c.iconName = QStringLiteral("arrow.down.circle");
        c.isBusy = true;
        c.titleText = settingUpTitle;
        c.bodyText = QStringLiteral("Kelvara is downloading the speech model (PocketSphinx, US English). It's a one-time "
                                    "download and runs entirely on your computer. Your audio never leaves the device.");
        // The caption uses the unclamped fraction, so 1.05 fills the bar but reads "Downloading…
        // 105%". Without a fraction, a spinner shows over the plain caption.
        if (const auto& fraction = state.fraction()) {
            c.status = Status::progressBar;
            c.barFraction = std::clamp(*fraction, 0.0, 1.0);
            c.statusCaption = downloadingCaption + QLatin1Char(' ') + percentText(*fraction);
        } else {
            c.status = Status::spinnerWithCaption;
            c.statusCaption = downloadingCaption;
        }
        c.buttons = Buttons::continueInBackground;
        break;
    // completed and unsupported leave isBusy false and status none, so no spinner or bar shows;
    // completed keeps the default teal tint.
    case Kind::completed:
        c.iconName = QStringLiteral("checkmark.circle.fill");
        c.titleText = QStringLiteral("On-device transcription ready");
        c.bodyText = QStringLiteral("The speech model (PocketSphinx, US English) is installed. Everything runs on your "
                                    "computer. Your audio "
                                    "never leaves the device.");
        c.buttons = Buttons::continueOnly;
        break;
    // failed and unsupported both tint the warning icon orange; only failed offers retry.
    case Kind::failed:
        c.iconName = QStringLiteral("exclamationmark.triangle.fill");
        c.iconTint = Tint::orange;
        c.titleText = QStringLiteral("Download didn't finish");
        c.bodyText = QStringLiteral("We couldn't finish the one-time download. Check your internet connection and retry, "
                                    "or skip (it'll finish automatically before your first transcription).");
        c.buttons = Buttons::retryOrSkip;
        break;
    case Kind::unsupported:
        c.iconName = QStringLiteral("exclamationmark.triangle.fill");
        c.iconTint = Tint::orange;
        c.titleText = QStringLiteral("On-device transcription unavailable");
        c.bodyText = QStringLiteral("On-device transcription isn't available on this computer. It needs PocketSphinx and its US English model.");
        c.buttons = Buttons::continueOnly;
        break;
    }
    return c;
}

} // namespace kelvara
