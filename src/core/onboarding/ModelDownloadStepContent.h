#pragma once

#include "core/transcription/ModelDownloadService.h"

#include <QString>

namespace kelvara {

// What the speech-model step of onboarding shows for one download state: fixed texts only, never
// the service's own message. Pure.
struct ModelDownloadStepContent {
    enum class Tint { teal, orange };
    // Under the body text: a small spinner, a teal spinner over "Downloading…", a bar over the
    // percentage caption, or nothing.
    enum class Status { none, smallSpinner, spinnerWithCaption, progressBar };
    // "Continue in Background" (onSkip), "Continue" (onContinue), or "Retry" over "Skip for now".
    enum class Buttons { continueInBackground, continueOnly, retryOrSkip };

    QString iconName;
    Tint iconTint = Tint::teal;
    bool isBusy = false; // the symbol pulses
    QString titleText;
    QString bodyText;
    Status status = Status::none;
    // The bar's filled share, clamped to 0…1 (progressBar only).
    double barFraction = 0;
    // "Downloading…", or "Downloading… 42%" with a fraction; empty without a caption.
    QString statusCaption;
    Buttons buttons = Buttons::continueInBackground;

    static ModelDownloadStepContent derive(const ModelDownloadState& state);
    // The fraction as a whole percentage, halves away from zero, not clamped (0.996 → 100).
    static QString percentText(double fraction);

    bool operator==(const ModelDownloadStepContent&) const = default;
};

} // namespace kelvara
