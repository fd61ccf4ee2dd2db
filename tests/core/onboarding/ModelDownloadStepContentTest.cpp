/*
 * Checks ModelDownloadStepContent::derive, which turns each ModelDownloadState into what the
 * download step shows: icon name and tint, busy flag, title, body, status widget, caption, bar
 * fraction and button set. One table covers every state kind. A second check keeps the free-form
 * message carried by failed and unsupported states out of the visible text, which is a fixed
 * string for each state. A third pins how a progress fraction becomes a percent caption and a bar
 * value.
 */
#include "core/onboarding/ModelDownloadStepContent.h"

#include <gtest/gtest.h>

using namespace kelvara;
using Content = ModelDownloadStepContent;
using State = ModelDownloadState;

namespace {

TEST(ModelDownloadStepContent, EachStateShowsItsSymbolTitleAndButtons)
{
    struct Row {
        State state;
        const char* icon;
        Content::Tint tint;
        bool busy;
        const char* title;
        Content::Status status;
        Content::Buttons buttons;
    };
    // Downloading splits by whether a fraction is known: nullopt gives spinnerWithCaption and a
    // value gives progressBar. Completed, failed and unsupported all clear the busy flag, but only
    // failed and unsupported turn orange. Only failed offers retryOrSkip.
    const Row rows[] = {
        {State::idle(), "magnifyingglass", Content::Tint::teal, true, "Setting up on-device transcription",
         Content::Status::smallSpinner, Content::Buttons::continueInBackground},
        {State::checking(), "magnifyingglass", Content::Tint::teal, true, "Setting up on-device transcription",
         Content::Status::smallSpinner, Content::Buttons::continueInBackground},
        {State::downloading(std::nullopt), "arrow.down.circle", Content::Tint::teal, true,
         "Setting up on-device transcription", Content::Status::spinnerWithCaption, Content::Buttons::continueInBackground},
        {State::downloading(0.3), "arrow.down.circle", Content::Tint::teal, true, "Setting up on-device transcription",
         Content::Status::progressBar, Content::Buttons::continueInBackground},
        {State::completed(), "checkmark.circle.fill", Content::Tint::teal, false, "On-device transcription ready",
         Content::Status::none, Content::Buttons::continueOnly},
        {State::failed(QStringLiteral("network down")), "exclamationmark.triangle.fill", Content::Tint::orange, false,
         "Download didn't finish", Content::Status::none, Content::Buttons::retryOrSkip},
        {State::unsupported(QStringLiteral("no")), "exclamationmark.triangle.fill", Content::Tint::orange, false,
         "On-device transcription unavailable", Content::Status::none, Content::Buttons::continueOnly},
    };
    for (const Row& row : rows) {
        // The state's string form labels each row, so a failing expectation names the state it
        // came from.
        SCOPED_TRACE(row.state.toString().toStdString());
        const Content c = Content::derive(row.state);
        EXPECT_EQ(c.iconName, QString::fromUtf8(row.icon));
        EXPECT_EQ(c.iconTint, row.tint);
        EXPECT_EQ(c.isBusy, row.busy);
        EXPECT_EQ(c.titleText, QString::fromUtf8(row.title));
        EXPECT_EQ(c.status, row.status);
        EXPECT_EQ(c.buttons, row.buttons);
    }
    // Idle is indistinguishable from checking.
    EXPECT_EQ(Content::derive(State::idle()), Content::derive(State::checking()));
}

TEST(ModelDownloadStepContent, TheServiceMessageIsNeverShown)
{
    // A message shaped like internal status text; neither the title nor the body may contain it
    // for either state that carries one.
    const QString message = QStringLiteral("asset status: downloading; free disk: 41.2 GB");
    for (const State& state : {State::failed(message), State::unsupported(message)}) {
        const Content c = Content::derive(state);
        EXPECT_FALSE(c.bodyText.contains(message));
        EXPECT_FALSE(c.titleText.contains(message));
    }
    EXPECT_EQ(Content::derive(State::failed(message)).bodyText,
              QStringLiteral("We couldn't finish the one-time download. Check your internet connection and retry, or skip "
                             "(it'll finish automatically before your first transcription)."));
    EXPECT_EQ(Content::derive(State::unsupported(message)).bodyText,
              QStringLiteral("On-device transcription isn't available on this computer. It needs PocketSphinx and its US English model."));
    EXPECT_EQ(Content::derive(State::checking()).bodyText,
              QStringLiteral("Checking whether the speech model (PocketSphinx, US English) is installed…"));
}

TEST(ModelDownloadStepContent, ProgressCaptionRoundsWhileOnlyTheBarClamps)
{
    struct Row {
        std::optional<double> fraction;
        double bar;
        const char* caption;
    };
    // The caption rounds the fraction times 100 to a whole percent without clamping, so 1.5 reads
    // 150%. The bar is clamped to at most 1.0. With no fraction, the caption drops the percent and
    // the bar stays 0. Example: 0.996 gives 99.6, which the caption shows as 100%.
    const Row rows[] = {
        {std::nullopt, 0, "Downloading…"},
        {0.0, 0.0, "Downloading… 0%"},
        {0.42, 0.42, "Downloading… 42%"},
        {0.125, 0.125, "Downloading… 13%"}, // a half rounds away from zero
        {0.996, 0.996, "Downloading… 100%"},
        {1.5, 1.0, "Downloading… 150%"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.caption);
        const Content c = Content::derive(State::downloading(row.fraction));
        EXPECT_EQ(c.statusCaption, QString::fromUtf8(row.caption));
        EXPECT_DOUBLE_EQ(c.barFraction, row.bar);
    }
    // A caption that already reads 100% must not fill the bar: 0.996 keeps its raw value, below
    // 1.0.
    EXPECT_LT(Content::derive(State::downloading(0.996)).barFraction, 1.0);
}

} // namespace
