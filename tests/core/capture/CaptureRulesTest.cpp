/*
 * Checks the capture's pure rules and the wording users read, with no capture running. It covers
 * how transcription phases map onto one progress bar that never moves back, how the consent notice
 * is built from the stored display name and copied to the clipboard, when the consent banner
 * shows, the error texts, and how chunk files are named. The consent tests swap the clipboard
 * writer and the start watch through static setters, and each test that installs one clears it
 * again with an empty function before it ends.
 */
#include "core/capture/AudioCaptureError.h"
#include "core/capture/AudioCaptureService.h"
#include "core/capture/AudioTapError.h"
#include "core/capture/AudioTapService.h"
#include "core/capture/ConsentBannerPolicy.h"
#include "core/capture/ConsentNoticeService.h"
#include "core/capture/TranscriptionProgressModel.h"
#include "core/common/Clock.h"
#include "core/common/DefaultsStore.h"
#include "core/notices/NotificationPanel.h"
#include "core/store/KelvaraError.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QStringList>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace kelvara;
namespace P = TranscriptionProgressModel;

TEST(TranscriptionProgressModel, PhasesMapOntoOneForwardBar)
{
    // Preparing spans 0 to 0.05 of the bar, so its own progress scales into that band: 0.9 gives
    // 0.045.
    EXPECT_DOUBLE_EQ(P::overall(TranscriptionPhase::preparing, 1), 0.05);
    EXPECT_DOUBLE_EQ(P::overall(TranscriptionPhase::preparing, 0.9), 0.045);
    EXPECT_DOUBLE_EQ(P::overall(TranscriptionPhase::transcribing, 0), 0.05);
    // EXPECT_EQ rather than DOUBLE_EQ pins the exact double: transcribing starts at 0.05 and
    // scales by a width that must come out as 0.8999999999999999, so 0.5 lands on 0.05 + 0.45 to
    // the last bit.
    EXPECT_EQ(P::overall(TranscriptionPhase::transcribing, 0.5), 0.05 + 0.5 * 0.8999999999999999);
    EXPECT_DOUBLE_EQ(P::overall(TranscriptionPhase::finalizing, 0), 0.95);
    // Phase progress is clamped into 0 to 1 first: -3 acts as 0 and 7 acts as 1, giving 0 and
    // 0.05.
    EXPECT_DOUBLE_EQ(P::overall(TranscriptionPhase::preparing, -3), 0);
    EXPECT_DOUBLE_EQ(P::overall(TranscriptionPhase::preparing, 7), 0.05);
    // Advance never moves the bar back: a proposed 0.3 below the current 0.6 leaves 0.6.
    EXPECT_DOUBLE_EQ(P::advance(0.6, 0.3), 0.6);
    // The result never exceeds 0.99, even when the current value is already above it: 1.0 and a
    // current 0.995 both give 0.99.
    EXPECT_DOUBLE_EQ(P::advance(0.5, 1.0), 0.99);
    EXPECT_DOUBLE_EQ(P::advance(0.995, 0.2), 0.99);
    // A late transcribing report after finalizing leaves the bar where it was.
    const double finalizing = P::advance(0.5, P::overall(TranscriptionPhase::finalizing, 1));
    EXPECT_DOUBLE_EQ(P::advance(finalizing, P::overall(TranscriptionPhase::transcribing, 0.7)), finalizing);
    // Elapsed over total audio time, clamped to 1: 90 of 60 gives 1. A zero total or a NaN elapsed
    // gives 0 instead of dividing.
    EXPECT_DOUBLE_EQ(P::audioTimeFraction(90, 60), 1);
    EXPECT_DOUBLE_EQ(P::audioTimeFraction(30, 60), 0.5);
    EXPECT_DOUBLE_EQ(P::audioTimeFraction(30, 0), 0);
    EXPECT_DOUBLE_EQ(P::audioTimeFraction(std::nan(""), 60), 0);
    // Same rules for chunks: zero total gives 0, past the end gives 1, a negative index gives 0,
    // and 1 of 4 gives 0.25.
    EXPECT_DOUBLE_EQ(P::chunkFraction(3, 0), 0);
    EXPECT_DOUBLE_EQ(P::chunkFraction(5, 4), 1);
    EXPECT_DOUBLE_EQ(P::chunkFraction(-1, 4), 0);
    EXPECT_DOUBLE_EQ(P::chunkFraction(1, 4), 0.25);
    // The labels end with the single ellipsis character U+2026, not three dots.
    EXPECT_EQ(label(TranscriptionPhase::preparing), QStringLiteral("Preparing audio\u2026"));
    EXPECT_EQ(label(TranscriptionPhase::finalizing), QStringLiteral("Finalizing\u2026"));
    EXPECT_TRUE(showsPercent(TranscriptionPhase::transcribing));
    EXPECT_FALSE(showsPercent(TranscriptionPhase::finalizing));
}

TEST(ConsentNotice, NameRulesAndText)
{
    // A fresh temporary settings file per test, so names written here do not reach other tests.
    DefaultsStore store(test::makeTempDir() + QStringLiteral("/d.conf"));
    const QString tail = QStringLiteral("Kelvara (") + ConsentNoticeService::productWebAddress +
                         QStringLiteral("). Audio is deleted after transcription, only the transcript is kept.");
    struct Case {
        std::optional<QString> name;
        bool hasName;
        QString opening;
    };
    // Names made only of spaces and tabs count as no name, and the text then drops the "by …"
    // part.
    const Case cases[] = {
        {std::nullopt, false, QStringLiteral("This meeting is being transcribed locally with ")},
        {QStringLiteral(" \t "), false, QStringLiteral("This meeting is being transcribed locally with ")},
        {QStringLiteral("Ada"), true, QStringLiteral("This meeting is being transcribed locally by Ada with ")},
        // The copied notice names the person trimmed, as the settings preview shows it.
        {QStringLiteral("\tAda "), true, QStringLiteral("This meeting is being transcribed locally by Ada with ")},
        {QStringLiteral("\n"), true, QStringLiteral("This meeting is being transcribed locally by \n with ")},
    };
    for (const auto& c : cases) {
        ConsentNoticeService::setDisplayName(store, c.name);
        EXPECT_EQ(ConsentNoticeService::hasDisplayName(store), c.hasName);
        EXPECT_EQ(ConsentNoticeService::noticeText(store), c.opening + tail);
        // The raw value comes back untrimmed, even though the notice text uses the trimmed form.
        EXPECT_EQ(ConsentNoticeService::displayName(store), c.name); // stored as given
    }
    // Clearing the name removes the key instead of storing an empty string.
    ConsentNoticeService::setDisplayName(store, std::nullopt);
    EXPECT_FALSE(store.contains(QStringLiteral("user.displayName")));

    QString clipboard;
    // This writer reports success at once, so no retry or failure notice should follow.
    ConsentNoticeService::setClipboardWriter([&](const QString& text, std::function<void(CopyOutcome)> done) {
        clipboard = text;
        done(CopyOutcome::written);
    });
    NotificationPanel notices(Clock::system());
    ConsentNoticeService::copyToClipboard(notices);
    ConsentNoticeService::setClipboardWriter({});
    EXPECT_EQ(clipboard, ConsentNoticeService::noticeText());
    QCoreApplication::processEvents();
    // The processEvents call first lets any queued notice post. A copy reported as written shows
    // nothing.
    EXPECT_EQ(notices.shownCount(), 0);
}

// The desktop keeps another application's text (Wayland, Kelvara in the background): the user is
// told, once the recording it was copied for has started, and the notice's Copy tries again, until
// the desktop takes it.
TEST(ConsentNoticeService, ACopyTheDesktopRefusedIsToldAndCanBeCopiedAgain)
{
    // The writer keeps its completion in answer, so the test decides when the desktop replies.
    // desktopTakes is read by reference at reply time.
    QStringList writes;
    bool desktopTakes = false;
    std::function<void(bool)> answer;
    ConsentNoticeService::setClipboardWriter([&](const QString& text, std::function<void(CopyOutcome)> done) {
        writes << text;
        answer = [done, &desktopTakes](bool) { done(desktopTakes ? CopyOutcome::written : CopyOutcome::failed); };
    });
    std::function<void(bool)> startEnded;
    bool starting = true;
    // While starting is set, the watch holds its completion, so the failure notice waits for the
    // recording start. Once starting is cleared, later copies from the notice's button are
    // answered at once.
    ConsentNoticeService::setStartWatch([&](std::function<void(bool)> done) {
        if (starting)
            startEnded = std::move(done);
        else
            done(true);
    });
    NotificationPanel notices(Clock::system());
    ConsentNoticeService::copyToClipboard(notices);
    QCoreApplication::processEvents();
    EXPECT_EQ(notices.shownCount(), 0); // not before the desktop has answered
    // The desktop refuses this first copy, but no notice may appear until startEnded is called.
    answer(false);
    QCoreApplication::processEvents();
    EXPECT_EQ(notices.shownCount(), 0); // nor before the recording has started
    ASSERT_TRUE(startEnded);
    starting = false;
    startEnded(true);
    // runUntil keeps pumping events, since the notice arrives through queued work after the start
    // reports.
    ASSERT_TRUE(test::runUntil([&] { return notices.shownCount() == 1; }));
    const Notice notice = *notices.current();
    EXPECT_EQ(notice.title, "Couldn't copy the consent notice");
    EXPECT_EQ(notice.body, "Recording has started, but your desktop kept the notice off the clipboard. Press Copy to copy it.");
    EXPECT_EQ(notice.primaryButton, QStringLiteral("Copy"));
    EXPECT_TRUE(notice.primaryNeedsFocus);

    // Copy writes again, and answer is rebound to this new write's completion. A second refusal
    // shows the same notice again, bringing the count to 2.
    notices.pressPrimary();
    answer(false);
    ASSERT_TRUE(test::runUntil([&] { return notices.shownCount() == 2; }));
    EXPECT_EQ(notices.current()->title, "Couldn't copy the consent notice");
    // With the desktop now taking the text, the retry succeeds: the count stays at 2 and the
    // current notice is gone.
    desktopTakes = true;
    notices.pressPrimary();
    answer(true);
    QCoreApplication::processEvents();
    EXPECT_EQ(notices.shownCount(), 2);
    EXPECT_FALSE(notices.current().has_value());
    ConsentNoticeService::setClipboardWriter({});
    ConsentNoticeService::setStartWatch({});
    // Three writes in all: the first copy and the two presses of Copy, each with the same notice
    // text.
    EXPECT_EQ(writes, QStringList(3, ConsentNoticeService::noticeText()));
}

TEST(ConsentBannerPolicy, ShownBetweenRecordingsUntilCopied)
{
    // All four combinations are checked: the banner shows only when both flags are false.
    EXPECT_TRUE(ConsentBannerPolicy::isVisible(false, false));
    EXPECT_FALSE(ConsentBannerPolicy::isVisible(false, true));
    EXPECT_FALSE(ConsentBannerPolicy::isVisible(true, false));
    EXPECT_FALSE(ConsentBannerPolicy::isVisible(true, true));
    // The flag stays set only when both arguments are true.
    EXPECT_TRUE(ConsentBannerPolicy::flagAfterRecordingStateChange(true, true));
    EXPECT_FALSE(ConsentBannerPolicy::flagAfterRecordingStateChange(true, false));
    EXPECT_FALSE(ConsentBannerPolicy::flagAfterRecordingStateChange(false, true));
    EXPECT_FALSE(ConsentBannerPolicy::flagAfterRecordingStateChange(false, false));
}

TEST(CaptureErrors, TextsTheUserReads)
{
    // Zero or negative remaining megabytes give the out-of-storage text, and a positive count
    // names the megabytes left.
    EXPECT_EQ(KelvaraError::insufficientStorage(0).description(),
              QStringLiteral("Your computer is out of storage. Recording stopped. Free up space and try again."));
    EXPECT_EQ(KelvaraError::insufficientStorage(-5).description(), KelvaraError::insufficientStorage(0).description());
    EXPECT_EQ(KelvaraError::insufficientStorage(1).description(),
              QStringLiteral("Almost out of storage (1 MB remaining). Recording stopped. Free up space and try again."));
    EXPECT_EQ(KelvaraError::insufficientStorage(499).recoverySuggestion(),
              QStringLiteral("Open your file manager to see what's using space."));
    EXPECT_EQ(AudioCaptureError(AudioCaptureError::Kind::microphonePermissionDenied).description(),
              QStringLiteral("Microphone access denied. Check your desktop's sound settings."));
    EXPECT_EQ(AudioCaptureError(AudioCaptureError::Kind::formatError).description(),
              QStringLiteral("Microphone audio format not supported. Try a different mic."));
    const QString notResponding =
        QStringLiteral("Sound server (PulseAudio or PipeWire) not responding. Restart it or your session.");
    // Both error types give the same sentence for an unresponsive sound server.
    EXPECT_EQ(AudioCaptureError(AudioCaptureError::Kind::soundServerNotResponding).description(), notResponding);
    EXPECT_EQ(AudioTapError(AudioTapError::Kind::soundServerNotResponding).description(), notResponding);
    EXPECT_EQ(AudioTapError(AudioTapError::Kind::noDisplay).description(),
              QStringLiteral("No display found. System audio capture requires at least one display."));
    // Different kinds and codes give the same text, so the code number does not appear in the
    // description.
    EXPECT_EQ(AudioTapError(AudioTapError::Kind::startFailed, -1).description(),
              AudioTapError(AudioTapError::Kind::ioProcFailed, 7).description());
}

TEST(ChunkNames, ZeroPaddedToThreeDigitsAtLeast)
{
    // Indices are zero-padded to three digits and widen past 999. System chunks add the _sys
    // suffix, and chunkPath joins the folder with a single slash.
    EXPECT_EQ(AudioCaptureService::chunkFileName(0), QStringLiteral("chunk_000.wav"));
    EXPECT_EQ(AudioCaptureService::chunkFileName(1), QStringLiteral("chunk_001.wav"));
    EXPECT_EQ(AudioCaptureService::chunkFileName(999), QStringLiteral("chunk_999.wav"));
    EXPECT_EQ(AudioCaptureService::chunkFileName(1000), QStringLiteral("chunk_1000.wav"));
    EXPECT_EQ(AudioTapService::chunkFileName(7), QStringLiteral("chunk_007_sys.wav"));
    EXPECT_EQ(AudioCaptureService::chunkPath(2, QStringLiteral("/a/b")), QStringLiteral("/a/b/chunk_002.wav"));
}
