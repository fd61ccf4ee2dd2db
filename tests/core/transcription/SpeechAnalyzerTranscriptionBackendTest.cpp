/*
 * Tests SpeechAnalyzerTranscriptionBackend against a scripted FakeSpeechEngine. The areas covered
 * are asset preparation, locale reservation, waiting on downloads, stalled installs, locale
 * fallback and turning results into segments, plus one real recognition check with PocketSphinx.
 * Calls that wait run on a worker through start. test::drive then moves the stepping clock forward
 * and calls an onStep hook each step, so a test can change the fake's asset status or request in
 * the middle of a wait. The back end writes into the shared diagnostics store, and tests check its
 * snapshot d() and the log text.
 */
#include "SpeechTestDrive.h"

#include "core/common/Clock.h"
#include "core/transcription/CancellationToken.h"
#include "core/transcription/SpeechAnalyzerTranscriptionBackend.h"
#include "core/transcription/SpeechModelDiagnosticsStore.h"
#include "core/transcription/TranscriptionError.h"
#include "platform/audio/AudioPlatformError.h"
#include "platform/speech/FakeSpeechEngine.h"
#include "platform/speech/PocketSphinxSpeechEngine.h"
#include "platform/speech/SpeechFixtures.h"
#include "support/TestSupport.h"

#include <QDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

using namespace kelvara;
using Status = SpeechAssetStatus;
using Reserve = FakeSpeechEngine::ReserveAnswer;

namespace {

// This is the locale every fixture test asks for. It is also the locale a request the engine can't
// serve falls back to.
const QString kLocale = QStringLiteral("en_US");

class SpeechAnalyzerTranscriptionBackendTest : public ::testing::Test {
protected:
    // The free-disk supplier reports 41,200,000,000 bytes, which the diagnostics print as "41.2
    // GB" in every expected reason. The members are initialised in declaration order, so engine,
    // clock and diagnostics all exist before backend is built from them.
    SpeechAnalyzerTranscriptionBackendTest() : diagnostics(clock, [] { return std::optional<qint64>(41'200'000'000); }), backend(engine, clock, diagnostics) {}

    // The error a call ends with, or nothing when it succeeds.
    static std::optional<TranscriptionError> outcome(const std::function<void()>& call)
    {
        // Only TranscriptionError is turned into a value. CancellationError, SpeechEngineError and
        // AudioPlatformError pass through, which is why some tests use their own try blocks.
        try {
            call();
        } catch (const TranscriptionError& error) {
            return error;
        }
        return std::nullopt;
    }

    std::future<std::optional<TranscriptionError>> start(std::function<void()> call)
    {
        // call is copied into the worker's lambda, so it stays alive however long the worker runs.
        return test::startWork<std::optional<TranscriptionError>>([call] { return outcome(call); });
    }

    // Runs call to its end with the clock moving stepMs at a time.
    std::optional<TranscriptionError> run(std::function<void()> call, const std::function<void(double)>& onStep = {})
    {
        auto work = start(std::move(call));
        EXPECT_TRUE(test::drive(clock, work, onStep)) << "the call never ended";
        // The outcome is read only after drive has stepped the clock until the work ended.
        return work.get();
    }

    // Returns a copy, so a value saved earlier can be compared with a later one.
    SpeechModelDiagnostics d() const { return diagnostics.snapshot(); }

    FakeSpeechEngine engine;
    test::SteppingClock clock;
    SpeechModelDiagnosticsStore diagnostics;
    SpeechAnalyzerTranscriptionBackend backend;
};

// Once a download has ended, the stall watcher's ticks are left to the back end to cut short.
bool holdWatcherTicks(qint64 sleepMs) { return sleepMs == SpeechAnalyzerTranscriptionBackend::kWatcherTickMs; }

// The progress callback runs on the worker while the test thread reads the values, so both go
// through the mutex. Tests pass it with std::ref so the back end fills this log rather than a
// copy.
struct ProgressLog {
    std::mutex mutex;
    QList<std::optional<double>> values;
    void operator()(std::optional<double> v)
    {
        std::lock_guard lock(mutex);
        values << v;
    }
    QList<std::optional<double>> snapshot()
    {
        std::lock_guard lock(mutex);
        return values;
    }
};

} // namespace

TEST_F(SpeechAnalyzerTranscriptionBackendTest, InstalledModelNeedsNoRequestAndTheClosingReservationIsAdvisory)
{
    struct Case {
        Reserve answer;
        const char* recorded;
        const char* logged;
    };
    // Each case has an installed model and a different answer to the closing reservation. No case
    // makes an install request or fails, and only the recorded text and the log line change.
    for (const Case& c : {Case{Reserve::granted, "reserved", "SpeechAnalyzer: asset reservation granted for en_US"},
                          Case{Reserve::declined, "declined",
                               "SpeechAnalyzer: asset reservation declined for en_US — proceeding (assets installed; reservation is advisory)"},
                          Case{Reserve::fails, "failed: The reservation failed.",
                               "SpeechAnalyzer: asset reservation failed for en_US: The reservation failed. — proceeding (assets "
                               "installed; reservation is advisory)"}}) {
        SCOPED_TRACE(c.recorded);
        engine.setAssetStatus(Status::installed);
        engine.queueReserveAnswers({c.answer});
        EXPECT_FALSE(outcome([&] { backend.prepareAssets(kLocale); }).has_value());
        EXPECT_EQ(engine.installationRequestCalls(), 0);
        EXPECT_EQ(d().assetStatus, QStringLiteral("installed"));
        EXPECT_EQ(d().reservation, QString::fromUtf8(c.recorded));
        EXPECT_FALSE(d().installRequest.has_value());
        EXPECT_TRUE(test::logText().contains(QString::fromUtf8(c.logged)));
    }
    // The summary reflects the last case run, the failed reservation, followed by the free disk
    // space.
    EXPECT_EQ(d().summary(), QStringLiteral("asset status: installed; reservation: failed: The reservation failed.; free disk: 41.2 GB"));
}

TEST_F(SpeechAnalyzerTranscriptionBackendTest, NoRequestMeansADownloadElsewhereThatIsWaitedFor)
{
    engine.setAssetStatus(Status::downloading);
    engine.queueNoInstallationRequest();
    ProgressLog progress;
    // No request of our own, so the back end waits while the inventory says downloading. The model
    // becomes installed at time 40.
    const auto error = run([&] { backend.prepareAssetsReportingProgress(kLocale, std::ref(progress)); }, [&](double t) {
        if (t >= 40)
            engine.setAssetStatus(Status::installed);
    });
    EXPECT_FALSE(error.has_value()) << error->description().toStdString();
    EXPECT_EQ(d().installRequest, QStringLiteral("nil (a download is already in flight elsewhere)"));
    EXPECT_EQ(d().assetStatus, QStringLiteral("installed"));
    EXPECT_EQ(d().reservation, QStringLiteral("reserved"));
    // One call without an amount, then 1.0 at the end.
    EXPECT_EQ(progress.snapshot(), (QList<std::optional<double>>{std::nullopt, 1.0}));
    // It ends well before the 180 s cap, because the wait ends as soon as the inventory reports
    // the model installed.
    EXPECT_LT(clock.elapsedMs(), 60'000);
}

TEST_F(SpeechAnalyzerTranscriptionBackendTest, TheWaitCapCountsOnlyWhileTheInventoryReportsADownload)
{
    struct Case {
        const char* name;
        Status during;
        bool longCap;
        bool succeeds;
        qint64 endsNearMs;
    };
    // The model turns up at 200 s in every case; a download runs elsewhere (no request of our own).
    for (const Case& c : {Case{"download, 180 s cap", Status::downloading, false, false, 180'000},
                          Case{"download, two-hour cap", Status::downloading, true, true, 200'000},
                          Case{"no download, two-hour cap", Status::supported, true, false, 180'000}}) {
        // The model appears 200 s after the case begins. With prepareAssets the cap is 180 s, so
        // the call fails near 180 s. The progress variant has a two-hour cap and succeeds at 200 s
        // while the status is downloading. While the status is only supported, the call still
        // fails near 180 s even with the long cap.
        SCOPED_TRACE(c.name);
        // The clock is shared across cases, so times are measured from this case's start.
        const qint64 begin = clock.elapsedMs();
        engine.setAssetStatus(c.during);
        engine.queueNoInstallationRequest();
        auto call = [&] {
            if (c.longCap)
                backend.prepareAssetsReportingProgress(kLocale, {});
            else
                backend.prepareAssets(kLocale);
        };
        const auto error = run(call, [&](double) {
            if (clock.elapsedMs() - begin >= 200'000)
                engine.setAssetStatus(Status::installed);
        });
        EXPECT_EQ(error.has_value(), !c.succeeds);
        // The 2.5 s tolerance allows for the clock's step size.
        EXPECT_NEAR(double(clock.elapsedMs() - begin), double(c.endsNearMs), 2500.0);
        if (error) {
            EXPECT_EQ(error->kind(), TranscriptionError::Kind::speechAnalyzerAssetsUnavailable);
            // The reason names the status twice: once in its headline and once in the diagnostics
            // summary.
            const QString status = SpeechAnalyzerTranscriptionBackend::statusName(c.during);
            EXPECT_EQ(error->reason(), QStringLiteral("System speech assets are ") + status + QStringLiteral(" for en_US — asset status: ")
                                           + status + QStringLiteral("; install request: nil (a download is already in flight "
                                                                     "elsewhere); reservation: reserved (pre-install); free disk: 41.2 GB"));
        }
    }
}

// Nothing will install the model when it cannot even be requested: the call fails at once with
// the error a fruitless wait would end in, so each chunk of a meeting costs no minutes.
TEST_F(SpeechAnalyzerTranscriptionBackendTest, AFailedInstallRequestEndsAtOnce)
{
    // The two entry points are each checked for the immediate failure.
    for (const bool longCap : {false, true}) {
        SCOPED_TRACE(longCap);
        const qint64 begin = clock.elapsedMs();
        engine.setAssetStatus(Status::supported);
        engine.queueInstallationRequestFailure(QStringLiteral("No network"));
        const auto error = run([&] {
            if (longCap)
                backend.prepareAssetsReportingProgress(kLocale, {});
            else
                backend.prepareAssets(kLocale);
        });
        // The failure comes in under 1 s, compared with a 180 s cap.
        EXPECT_LT(clock.elapsedMs() - begin, 1000);
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(error->kind(), TranscriptionError::Kind::speechAnalyzerAssetsUnavailable);
        EXPECT_EQ(error->reason(), QStringLiteral("System speech assets are supported but not installed for en_US — asset status: "
                                                  "supported but not installed; install request: failed: No network; "
                                                  "reservation: reserved (pre-install); free disk: 41.2 GB"));
    }
    // A model that arrived meanwhile is used.
    engine.setAssetStatusSequence({Status::supported, Status::installed});
    engine.queueInstallationRequestFailure(QStringLiteral("No network"));
    EXPECT_FALSE(run([&] { backend.prepareAssets(kLocale); }).has_value());
}

TEST_F(SpeechAnalyzerTranscriptionBackendTest, AStalledDownloadGetsOneFreshRequestThenFails)
{
    engine.setAssetStatus(Status::supported);
    // Each request stays at 42 % for ever.
    auto stuck = [] {
        auto r = std::make_shared<FakeAssetInstallationRequest>();
        r->setFraction(0.42);
        return r;
    };
    // Two requests are queued: the first one, and the single fresh one allowed after it stalls.
    engine.queueInstallationRequest(stuck());
    engine.queueInstallationRequest(stuck());
    std::optional<QString> requestTextDuringSecond;
    const auto error = run([&] { backend.prepareAssets(kLocale); }, [&](double) {
        // The installRequest text is captured once, while the second request is live.
        if (engine.requestsMade().size() == 2 && !requestTextDuringSecond)
            requestTextDuringSecond = d().installRequest;
    });
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->reason(), QStringLiteral("The speech model download kept making no progress. Check your internet connection "
                                              "and try again — asset status: supported but not installed; install request: "
                                              "stalled (attempt 2: no progress and no active download for 5 min); reservation: "
                                              "reserved (pre-install); free disk: 41.2 GB"));
    const auto requests = engine.requestsMade();
    ASSERT_EQ(requests.size(), 2u);
    // Both stalled requests are cancelled before the next step.
    EXPECT_TRUE(requests[0]->wasCancelled() && requests[1]->wasCancelled());
    EXPECT_EQ(requestTextDuringSecond, QStringLiteral("granted (fresh request after a stalled download)"));
    // Two stalls of at least 300 s each; nothing waited after the second.
    EXPECT_GE(clock.elapsedMs(), 600'000);
    EXPECT_LT(clock.elapsedMs(), 700'000);
    const QString log = test::logText();
    EXPECT_TRUE(log.contains(QStringLiteral("SpeechAnalyzer: install for en_US made no progress (attempt 1)")));
    EXPECT_TRUE(log.contains(QStringLiteral("SpeechAnalyzer: install for en_US made no progress (attempt 2)")));
    EXPECT_TRUE(log.contains(QStringLiteral("SpeechAnalyzer: model download for en_US at 42%")));
    EXPECT_TRUE(log.contains(QStringLiteral("SpeechAnalyzer: reserved en_US ahead of install")));
}

TEST_F(SpeechAnalyzerTranscriptionBackendTest, AfterTwoStallsAnInstalledModelStillCounts)
{
    engine.setAssetStatus(Status::supported);
    // With the status at supported, this run makes requests and reaches a second one, as the size
    // check shows.
    const auto error = run([&] { backend.prepareAssets(kLocale); }, [&](double) {
        // While the second request hangs, the system finishes the install some other way.
        if (engine.requestsMade().size() == 2 && clock.elapsedMs() > 450'000)
            engine.setAssetStatus(Status::installed);
    });
    EXPECT_FALSE(error.has_value()) << error->description().toStdString();
    // The stall is still recorded even though the call succeeds.
    EXPECT_EQ(d().installRequest, QStringLiteral("stalled (attempt 2: no progress and no active download for 5 min)"));
    EXPECT_EQ(d().reservation, QStringLiteral("reserved"));
}

TEST_F(SpeechAnalyzerTranscriptionBackendTest, ADownloadTheInventoryReportsRunningNeverStallsAndReportsProgress)
{
    engine.setAssetStatus(Status::downloading);
    auto request = std::make_shared<FakeAssetInstallationRequest>();
    request->setFraction(0.1);
    engine.queueInstallationRequest(request);
    ProgressLog progress;
    // The status says downloading the whole time, so 330 s at 10 % counts as no stall, even though
    // a stalled request is given up after 5 min.
    const auto error = run([&] { backend.prepareAssetsReportingProgress(kLocale, std::ref(progress)); }, [&](double t) {
        // !clock.hold makes this block run only once, because hold is set at its end.
        if (t > 330 && !clock.hold) {
            request->setFraction(0.35);
            engine.setAssetStatus(Status::installed);
            request->finish();
            // From here the watcher's ticks are held, so the finished request has to end the wait.
            clock.hold = holdWatcherTicks;
        }
    });
    EXPECT_FALSE(error.has_value()) << error->description().toStdString();
    EXPECT_EQ(engine.requestsMade().size(), 1u);
    EXPECT_FALSE(request->wasCancelled());
    EXPECT_EQ(d().installRequest, QStringLiteral("granted"));
    const auto values = progress.snapshot();
    ASSERT_GE(values.size(), 3);
    // The first value is the request's fraction, and the last is 1.0 once the model is installed.
    EXPECT_EQ(values.first(), 0.1);
    EXPECT_EQ(values.last(), 1.0);
    // Log lines only at 10-point steps: 10 % once, then the end.
    const QString log = test::logText();
    // The download sat at 10 % over many polls but logged that step once.
    EXPECT_EQ(log.count(QStringLiteral("SpeechAnalyzer: model download for en_US at 10%")), 1);
}

TEST_F(SpeechAnalyzerTranscriptionBackendTest, AFailedDownloadIsRecordedAndTheWaitDecides)
{
    engine.setAssetStatus(Status::supported);
    auto request = std::make_shared<FakeAssetInstallationRequest>();
    engine.queueInstallationRequest(request);
    const auto error = run([&] { backend.prepareAssets(kLocale); }, [&](double t) {
        // The request fails as soon as it has started. The call then keeps waiting, and succeeds
        // once the status turns installed after time 30.
        if (request->hasStarted() && !clock.hold) {
            request->fail(QStringLiteral("The disk is full"));
            clock.hold = holdWatcherTicks;
        }
        if (t > 30)
            engine.setAssetStatus(Status::installed);
    });
    EXPECT_FALSE(error.has_value()) << error->description().toStdString();
    EXPECT_EQ(d().installRequest, QStringLiteral("failed: The disk is full"));
    // A failed download gets no second request, unlike a stalled one.
    EXPECT_EQ(engine.installationRequestCalls(), 1);
}

TEST_F(SpeechAnalyzerTranscriptionBackendTest, CancellingDuringTheWaitEndsWithTheCancellationError)
{
    engine.setAssetStatus(Status::downloading);
    engine.queueNoInstallationRequest();
    auto token = CancellationToken::make();
    // CancellationError is not a TranscriptionError, so the worker catches it itself and reports
    // true.
    auto work = test::startWork<bool>([&] {
        try {
            backend.prepareAssetsReportingProgress(kLocale, {}, token.get());
        } catch (const CancellationError&) {
            return true;
        }
        return false;
    });
    ASSERT_TRUE(test::drive(clock, work, [&](double t) {
        if (t >= 20)
            token->cancel();
    }));
    EXPECT_TRUE(work.get());
    // The token is cancelled at time 20, and the call ends before 30 s.
    EXPECT_LT(clock.elapsedMs(), 30'000);
}

TEST_F(SpeechAnalyzerTranscriptionBackendTest, UnsupportedAndUnnamedStatusesFailAtOnce)
{
    engine.setAssetStatus(Status::unsupported);
    auto error = outcome([&] { backend.prepareAssets(kLocale); });
    ASSERT_TRUE(error.has_value());
    // Unsupported fails before any reservation or install request, so the reason has no
    // reservation or request part.
    EXPECT_EQ(error->reason(), QStringLiteral("System speech assets are unsupported for en_US — asset status: unsupported; free disk: 41.2 GB"));
    EXPECT_TRUE(engine.reserveCallLocales().isEmpty());
    EXPECT_EQ(engine.installationRequestCalls(), 0);

    engine.setAssetStatus(Status::other);
    error = outcome([&] { backend.prepareAssets(kLocale); });
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->kind(), TranscriptionError::Kind::speechAnalyzerAssetsUnavailable);
    // An unnamed status reads as "unknown", and this reason ends with a period.
    EXPECT_EQ(error->reason(), QStringLiteral("Unknown system speech asset status for en_US — asset status: unknown; free disk: 41.2 GB."));
    // The description adds a SKIP prefix and the error code in front of the reason.
    EXPECT_EQ(error->description(), QStringLiteral("SKIP: SPEECH_ANALYZER_ASSETS_UNAVAILABLE - ") + error->reason());
}

TEST_F(SpeechAnalyzerTranscriptionBackendTest, APreInstallReservationDeclinedReleasesOnlyOtherLocales)
{
    struct Case {
        const char* name;
        QStringList held;
        QList<Reserve> answers;
        QStringList released;
        const char* recorded;
        const char* logged;
    };
    const QList<Case> cases = {
        {"other locale held", {QStringLiteral("fr_FR"), QStringLiteral("en_US")}, {Reserve::declined, Reserve::granted},
         {QStringLiteral("fr_FR")}, "reserved (after releasing 1 other locale(s))",
         "SpeechAnalyzer: reservation declined for en_US (held: fr_FR,en_US; max 1) — releasing 1 and retrying"},
        {"nothing held", {}, {Reserve::declined}, {}, "declined (held: ; max 1)",
         "SpeechAnalyzer: reservation declined for en_US (held: ; max 1) — releasing 0 and retrying"},
        {"retry fails", {QStringLiteral("de_DE")}, {Reserve::declined, Reserve::fails}, {QStringLiteral("de_DE")},
         "declined (held: de_DE; max 1)", "releasing 1 and retrying"},
        {"reservation fails", {}, {Reserve::fails}, {}, "failed: The reservation failed.",
         "SpeechAnalyzer: asset reservation failed for en_US: The reservation failed. — attempting install anyway"},
    };
    // Each case builds its own fake and back end but shares the clock and diagnostics, so d()
    // shows what this case wrote.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeSpeechEngine fake;
        SpeechAnalyzerTranscriptionBackend local(fake, clock, diagnostics);
        fake.setAssetStatus(Status::supported);
        // Only locales other than en_US are released. With fr_FR and en_US held, only fr_FR is
        // released before the retry.
        fake.setReservedLocales(c.held);
        fake.queueReserveAnswers(c.answers);
        std::optional<QString> reservationBeforeWait;
        // No request of our own, so the call goes on to the wait, where the model appears.
        fake.queueNoInstallationRequest();
        const auto error = run([&] { local.prepareAssets(kLocale); }, [&](double) {
            // The reservation text is captured at the first step, before the model appears and the
            // closing reservation rewrites it.
            if (!reservationBeforeWait)
                reservationBeforeWait = d().reservation;
            fake.setAssetStatus(Status::installed);
        });
        EXPECT_FALSE(error.has_value());
        EXPECT_EQ(fake.releasedLocales(), c.released);
        // Each queued answer uses one reserve call, and the reservation after the model is
        // installed adds one more.
        EXPECT_EQ(fake.reserveCallLocales().size(), c.answers.size() + 1); // + the closing reservation
        EXPECT_EQ(reservationBeforeWait, QString::fromUtf8(c.recorded));
        EXPECT_TRUE(test::logText().contains(QString::fromUtf8(c.logged)));
    }
}

TEST_F(SpeechAnalyzerTranscriptionBackendTest, LocaleResolutionFallsBackToUsEnglishAndAvailabilityMapsStatuses)
{
    // A request the engine can't serve falls back to en_US.
    engine.setAssetStatus(Status::installed);
    // fr_FR is not served, so the back end asks about en_US and reports installed.
    EXPECT_EQ(backend.modelAvailability(QStringLiteral("fr_FR")), SpeechModelAvailability::installed);

    struct Case {
        Status status;
        SpeechModelAvailability availability;
        const char* name;
    };
    for (const Case& c : {Case{Status::installed, SpeechModelAvailability::installed, "installed"},
                          Case{Status::supported, SpeechModelAvailability::notInstalled, "supported but not installed"},
                          Case{Status::downloading, SpeechModelAvailability::downloading, "downloading"},
                          Case{Status::unsupported, SpeechModelAvailability::unsupported, "unsupported"},
                          Case{Status::other, SpeechModelAvailability::unknown, "unknown"}}) {
        engine.setAssetStatus(c.status);
        EXPECT_EQ(backend.modelAvailability(kLocale), c.availability) << c.name;
        // The diagnostics record the same status name that error reasons use.
        EXPECT_EQ(d().assetStatus, QString::fromUtf8(c.name));
    }

    // No locale at all: unavailable, and availability says unsupported without an inventory question.
    engine.setSupportedLocales({QStringLiteral("de_DE")});
    const int calls = engine.assetStatusCalls();
    // With en_US not among the supported locales, the answer is unsupported and the inventory is
    // never asked, as the unchanged call count shows.
    EXPECT_EQ(backend.modelAvailability(kLocale), SpeechModelAvailability::unsupported);
    EXPECT_EQ(engine.assetStatusCalls(), calls);
    const auto error = outcome([&] { backend.prepareAssets(kLocale); });
    ASSERT_TRUE(error.has_value());
    // prepareAssets fails with the unavailable error, not the assets-unavailable one.
    EXPECT_EQ(*error, TranscriptionError::speechAnalyzerUnavailable(QStringLiteral("No compatible SpeechTranscriber locale is available.")));

    engine.setSupportedLocales({kLocale});
    engine.setAvailable(false);
    const auto before = d();
    EXPECT_EQ(backend.modelAvailability(kLocale), SpeechModelAvailability::unsupported);
    // An unavailable recogniser gives unsupported and leaves the diagnostics untouched.
    EXPECT_EQ(d(), before);
}

TEST_F(SpeechAnalyzerTranscriptionBackendTest, TranscribeTurnsFinalResultsIntoSortedSegmentsAndPassesTheContext)
{
    const QString path = QStringLiteral("/audio/chunk_000.wav");
    // Interim results and text that is only whitespace are dropped, and the rest is trimmed.
    engine.setResults(path, {{QStringLiteral(" later "), 5.0, 6.0, true},
                             {QStringLiteral("interim"), 0.5, 1.0, false},
                             {QStringLiteral("first"), 1.2399, 2.5, true},
                             {QStringLiteral(" \n "), 3.0, 4.0, true},
                             {QStringLiteral("same start"), 5.0, 5.5, true}});
    engine.setUnrecognizableContextWords({QStringLiteral("Kubernetes")});
    QList<double> processed;
    const QStringList context = {QStringLiteral("Weekly sync"), QStringLiteral("Kubernetes"), QStringLiteral("Docker")};
    const auto segments = backend.transcribe(path, kLocale, context, [&](double s) { processed << s; });
    // Start seconds become milliseconds by truncation: 1.2399 s gives 1239 ms. Segments are sorted
    // by start, and the two at 5000 ms keep their input order.
    EXPECT_EQ(segments, (QList<SpeechAnalyzerSegment>{{QStringLiteral("first"), 1239, 2500},
                                                      {QStringLiteral("later"), 5000, 6000},
                                                      {QStringLiteral("same start"), 5000, 5500}}));
    // Progress reports the end time of each final result in engine order, including the
    // whitespace-only one at 4.0 but not the interim one.
    EXPECT_EQ(processed, (QList<double>{6.0, 2.5, 4.0, 5.5}));
    ASSERT_EQ(engine.analyses().size(), 1);
    EXPECT_EQ(engine.analyses().first().contextualStrings, context);
    EXPECT_EQ(engine.analyses().first().locale, kLocale);
    // Kubernetes, which the engine could not use as context, is recorded in the diagnostics.
    EXPECT_EQ(d().unrecognizableContextWords, QStringList{QStringLiteral("Kubernetes")});

    // An empty list of strings is handed on as it is.
    backend.transcribe(path, kLocale, {});
    EXPECT_TRUE(engine.analyses().last().contextualStrings.isEmpty());
}

TEST_F(SpeechAnalyzerTranscriptionBackendTest, TranscribeFailuresReachTheCallerWithoutPartialResults)
{
    const QString path = QStringLiteral("/audio/chunk_001.wav");
    engine.setResults(path, {{QStringLiteral("one"), 0, 1, true}, {QStringLiteral("two"), 1, 2, true}});
    // The failure comes on the second result, after "one", yet the call throws and returns no
    // segments.
    engine.setAnalysisFailure(path, SpeechEngineError(SpeechEngineError::Kind::recognitionFailed, QStringLiteral("decoder broke")), 1);
    try {
        backend.transcribe(path, kLocale, {});
        FAIL();
    } catch (const SpeechEngineError& error) {
        EXPECT_EQ(error.kind(), SpeechEngineError::Kind::recognitionFailed);
        // A recogniser failure reads as one in the failure text, with the model's state.
        EXPECT_EQ(friendlyTranscriptionError(error, QStringLiteral("asset status: installed")),
                  QStringLiteral("On-device transcription error (com.kelvara.Speech 3). Speech model state — asset status: installed."));
    }

    // A missing audio file surfaces as the platform's audio error.
    EXPECT_THROW(backend.transcribe(QStringLiteral("/nowhere/missing.wav"), kLocale, {}), AudioPlatformError);

    auto token = CancellationToken::make();
    token->cancel();
    // An already-cancelled token stops the call with CancellationError.
    EXPECT_THROW(backend.transcribe(path, kLocale, {}, {}, token.get()), CancellationError);

    engine.setAvailable(false);
    try {
        backend.transcribe(path, kLocale, {});
        FAIL();
    } catch (const TranscriptionError& error) {
        EXPECT_EQ(error, TranscriptionError::speechAnalyzerUnavailable(QStringLiteral("The speech recogniser is not available on this computer.")));
    }

    // A missing model that cannot be installed is reported; the file is never opened.
    engine.setAvailable(true);
    engine.setAssetStatus(Status::supported);
    engine.queueInstallationRequestFailure(QStringLiteral("offline"));
    const int analysesBefore = engine.analyses().size();
    // run is used because preparing assets can wait on the clock. The unchanged analysis count
    // shows the audio was never analysed.
    const auto error = run([&] { backend.transcribe(path, kLocale, {}); });
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->kind(), TranscriptionError::Kind::speechAnalyzerAssetsUnavailable);
    EXPECT_EQ(engine.analyses().size(), analysesBefore);
}

TEST(SpeechAnalyzerTranscriptionBackendRecognition, AWordSaidAt12Point3SecondsStartsASegmentNear12300Ms)
{
    namespace fx = test::SpeechFixtures;
    const QString model = QStringLiteral("/usr/share/pocketsphinx/model/en-us");
    // Without the model and test data, the test is skipped locally but fails in CI.
    if (!fx::testdataInstalled() || !PocketSphinxSpeechEngine::isCompleteModel(model)) {
        if (test::inCI())
            FAIL() << "pocketsphinx-en-us and pocketsphinx-testdata are needed";
        GTEST_SKIP() << "pocketsphinx-en-us and pocketsphinx-testdata are needed";
    }
    PocketSphinxSpeechEngine::Settings settings;
    settings.modelDirectories << model;
    PocketSphinxSpeechEngine engine(settings);
    ManualClock clock;
    SpeechModelDiagnosticsStore diagnostics(clock);
    SpeechAnalyzerTranscriptionBackend backend(engine, clock, diagnostics);

    // "go forward ten meters": "go" begins 0.46 s into the recording.
    const QString path = test::makeTempDir(QStringLiteral("speech")) + QStringLiteral("/chunk_000.wav");
    // 12.3 − 0.46 = 11.84 s of room noise puts "go", which starts 0.46 s into the clip, at 12.3 s.
    fx::writeWav(path, fx::concat({fx::roomNoise(12.3 - 0.46), fx::speech(QStringLiteral("goforward.raw")), fx::roomNoise(2.0, 5)}));
    double processed = 0;
    const auto segments = backend.transcribe(path, kLocale, {QStringLiteral("Weekly sync"), QStringLiteral("Docker")},
                                             [&](double s) { processed = std::max(processed, s); });
    ASSERT_FALSE(segments.isEmpty());
    const auto spoken = std::find_if(segments.begin(), segments.end(), [](const SpeechAnalyzerSegment& s) {
        return fx::words(s.text).contains(QStringLiteral("forward"));
    });
    ASSERT_NE(spoken, segments.end());
    EXPECT_TRUE(spoken->text.startsWith(QStringLiteral("go forward"))) << spoken->text.toStdString();
    EXPECT_NEAR(double(spoken->startMs), 12'300.0, 250.0);
    // The words end 2.11 s into the clip, so the expected end is 11.84 + 2.11 = 13.95 s, checked
    // to within 400 ms.
    EXPECT_NEAR(double(spoken->endMs), 12'300.0 - 460 + 2'110, 400.0);
    // The highest progress value reaches at least the spoken segment's end.
    EXPECT_GE(processed, spoken->endMs / 1000.0);
    EXPECT_EQ(diagnostics.snapshot().assetStatus, QStringLiteral("installed"));
    // A real engine with its model present leaves the diagnostics at installed and reserved.
    EXPECT_EQ(diagnostics.snapshot().reservation, QStringLiteral("reserved"));
}
