/*
 * Tests the model download service against a scripted back end, and at the end against the real
 * speech back end. The scripted back end runs each availability look and each preparation run on a
 * pool worker, blocking it until the test answers. Meanwhile the test thread spins the event loop,
 * so the service's queued state changes reach the main thread. Tests then read the state or wait
 * for it to reach a value. Each run is settled by the test or by releaseAll, which the fixture's
 * destructor and the back end's own destructor call so that no worker outlives the objects it
 * waits on.
 */
#include "SpeechTestDrive.h"
#include "core/common/TaskPool.h"

#include "core/common/Clock.h"
#include "core/transcription/CancellationToken.h"
#include "core/transcription/ModelDownloadService.h"
#include "core/transcription/SpeechModelDiagnosticsStore.h"
#include "core/transcription/TranscriptionError.h"
#include "platform/speech/FakeSpeechEngine.h"
#include "platform/speech/PocketSphinxSpeechEngine.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QThreadPool>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>

using namespace kelvara;
using State = ModelDownloadState;

namespace {

// The diagnostics summary handed to friendlyTranscriptionError by the scripted dependencies; none
// of the messages these tests expect include it.
const QString kSummary = QStringLiteral("asset status: downloading; free disk: 41.2 GB");

// The back end as the service sees it: the test answers availability and settles each run.
class ScriptedBackend {
public:
    // One call of prepareAssetsReportingProgress, kept open on its worker: the test reports
    // progress through onProgress and ends the call with settle.
    struct Run {
        SpeechAnalyzerTranscriptionBackend::ProgressCallback onProgress;
        // Points at the token the service passed in; the tests read it only while the run is still
        // open, when the call that holds that reference is still blocked.
        const CancellationToken* token = nullptr;
        std::optional<std::exception_ptr> outcome; // nullptr exception = success
    };

    // The lambdas capture this, so the back end must outlive every service built from them; the
    // fixture declares it before the service for that reason.
    ModelDownloadService::Dependencies dependencies()
    {
        ModelDownloadService::Dependencies d;
        // Records each locale asked for, blocks while holdAvailability is set, then answers with
        // whatever availability holds at that moment.
        d.modelAvailability = [this](const QString& locale) {
            std::unique_lock lock(mutex_);
            availabilityLocales << locale;
            changed_.wait_for(lock, std::chrono::minutes(10), [&] { return !holdAvailability_; });
            return availability.load();
        };
        // Registers the run and wakes any waiter before blocking, so run(index) can find it while
        // the worker is still inside the call.
        d.prepareAssetsReportingProgress = [this](const QString&, const SpeechAnalyzerTranscriptionBackend::ProgressCallback& onProgress,
                                                  const CancellationToken& token) {
            std::unique_lock lock(mutex_);
            auto run = std::make_shared<Run>();
            run->onProgress = onProgress;
            run->token = &token;
            runs_.push_back(run);
            changed_.notify_all();
            // Every run is settled by the test or by releaseAll(); the bound lies beyond the test's
            // own timeout, so no slow machine turns an open run into an outcome.
            if (!changed_.wait_for(lock, std::chrono::minutes(10), [&] { return run->outcome.has_value(); }))
                throw std::runtime_error("the test never settled this run");
            // A non-null outcome is rethrown on the worker, so the service sees the failure just
            // as a real back end would throw it; a null one returns normally and counts as
            // success.
            if (*run->outcome)
                std::rethrow_exception(*run->outcome);
        };
        d.friendlyError = [](const std::exception& error) { return friendlyTranscriptionError(error, kSummary); };
        // Counts each time the service asks for waiting meetings to be transcribed; the tests
        // expect one per completion and none after a failure or a cancelled run.
        d.transcribeMeetingsAwaitingModel = [this] { ++kicks; };
        return d;
    }

    // Waits (event loop running) until run number index has started.
    std::shared_ptr<Run> run(int index)
    {
        // runUntil spins the event loop while it polls, so the service's main-thread work keeps
        // running; it is an EXPECT so that callers get nullptr and stop on their own ASSERT.
        EXPECT_TRUE(test::runUntil([&] {
            std::lock_guard lock(mutex_);
            return int(runs_.size()) > index;
        })) << "run " << index << " never started";
        std::lock_guard lock(mutex_);
        // Checked again under the lock because runUntil may have timed out without the run
        // starting.
        return int(runs_.size()) > index ? runs_[size_t(index)] : nullptr;
    }
    // The number of pool threads still held by open runs; settled() waits until no more threads
    // than this are busy.
    int unsettledRuns()
    {
        std::lock_guard lock(mutex_);
        return int(std::count_if(runs_.begin(), runs_.end(), [](const auto& r) { return !r->outcome.has_value(); }));
    }
    // While held, a look for the model waits until released.
    void holdAvailability(bool hold)
    {
        {
            std::lock_guard lock(mutex_);
            holdAvailability_ = hold;
        }
        changed_.notify_all();
    }
    int availabilityAsks()
    {
        std::lock_guard lock(mutex_);
        return int(availabilityLocales.size());
    }
    int runCount()
    {
        std::lock_guard lock(mutex_);
        return int(runs_.size());
    }
    // With no failure given, the run succeeds; the notify wakes the worker blocked in
    // prepareAssetsReportingProgress.
    void settle(const std::shared_ptr<Run>& run, std::exception_ptr failure = nullptr)
    {
        std::lock_guard lock(mutex_);
        run->outcome = failure;
        changed_.notify_all();
    }
    // Ends every run still waiting and lets the workers finish.
    void releaseAll()
    {
        {
            // Open runs get a null outcome, meaning success, and any held availability look is let
            // go, so every blocked worker can return.
            std::lock_guard lock(mutex_);
            for (auto& r : runs_)
                if (!r->outcome)
                    r->outcome = nullptr;
            holdAvailability_ = false;
            changed_.notify_all();
        }
        // Waits up to ten seconds for the pool, so no worker still touches this object's mutex or
        // condition variable once it is destroyed.
        kelvara::taskPool().waitForDone(10000);
    }
    ~ScriptedBackend() { releaseAll(); }

    // Atomic because the worker reads it in modelAvailability while the test thread changes it
    // between steps.
    std::atomic<SpeechModelAvailability> availability{SpeechModelAvailability::installed};
    // Appended under the mutex by the worker; availabilityAsks reads its size under the same lock.
    QStringList availabilityLocales;
    std::atomic<int> kicks{0};

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::shared_ptr<Run>> runs_;
    // While true, every availability look waits on changed_ until holdAvailability(false) or
    // releaseAll clears it.
    bool holdAvailability_ = false;
};

// Records every state the service announces in seen, so a test can check the whole sequence and
// not just the last state.
class ModelDownloadServiceTest : public ::testing::Test {
protected:
    // Members are built in declaration order, so the back end exists before the service takes its
    // dependencies and is destroyed after it.
    ModelDownloadServiceTest() : service(backend.dependencies())
    {
        QObject::connect(&service, &ModelDownloadService::stateChanged, [this] { seen << service.state(); });
    }
    // Open runs are released before the service goes, and pending events are processed so queued
    // main-thread work does not run after teardown.
    ~ModelDownloadServiceTest() override
    {
        backend.releaseAll();
        test::processEvents();
    }

    // Spins the event loop for up to ten seconds until the state equals expected; it returns false
    // if that never happens.
    bool stateBecomes(const State& expected)
    {
        return test::runUntil([&] { return service.state() == expected; }, std::chrono::seconds(10));
    }
    // Lets every worker that isn't held by an open run finish and its main-thread work run, then
    // reports the state.
    State settled()
    {
        // Each open run blocks one pool thread, so active threads equal to open runs means every
        // other worker has finished. For example, one open run with two active threads still has
        // one worker busy.
        test::runUntil([&] { return kelvara::taskPool().activeThreadCount() <= backend.unsettledRuns(); });
        test::processEvents();
        return service.state();
    }

    ScriptedBackend backend;
    ModelDownloadService service;
    QList<State> seen;
};

// Wraps an error as an exception pointer, the form settle rethrows on the worker.
std::exception_ptr failureOf(const TranscriptionError& error) { return std::make_exception_ptr(error); }

} // namespace

TEST_F(ModelDownloadServiceTest, LaunchWithTheModelInstalledCompletesAndKicksTheWaitingMeetings)
{
    // With the model installed, verification completes without a run, kicks the waiting meetings
    // once, asks for en_US once and logs no service line.
    service.verifyAndStartIfMissing(QStringLiteral("app launch"));
    ASSERT_TRUE(stateBecomes(State::completed()));
    EXPECT_EQ(backend.kicks, 1);
    EXPECT_EQ(backend.runCount(), 0);
    EXPECT_EQ(backend.availabilityLocales, QStringList{QStringLiteral("en_US")});
    EXPECT_FALSE(test::logText().contains(QStringLiteral("ModelDownloadService:")));
    EXPECT_TRUE(service.isFinished());
}

TEST_F(ModelDownloadServiceTest, LaunchWithoutTheModelDownloadsWithProgressThenCompletes)
{
    // A missing model starts a run; the state stays checking until the first progress report
    // arrives.
    backend.availability = SpeechModelAvailability::notInstalled;
    service.verifyAndStartIfMissing(QStringLiteral("app launch"));
    auto run = backend.run(0);
    ASSERT_TRUE(run);
    EXPECT_EQ(service.state(), State::checking());
    EXPECT_TRUE(test::logText().contains(
        QStringLiteral("ModelDownloadService: speech model not installed (app launch) — starting background download")));

    for (double f : {0.1, 0.5, 0.9}) {
        run->onProgress(f);
        ASSERT_TRUE(stateBecomes(State::downloading(f)));
    }
    // A full fraction still shows as downloading; only the run's successful end moves the state to
    // completed.
    run->onProgress(1.0);
    backend.settle(run);
    ASSERT_TRUE(stateBecomes(State::completed()));
    EXPECT_EQ(backend.kicks, 1);
    // A late report never takes completed back.
    run->onProgress(0.95);
    EXPECT_EQ(settled(), State::completed());
    EXPECT_EQ(seen, (QList<State>{State::checking(), State::downloading(0.1), State::downloading(0.5), State::downloading(0.9),
                                  State::downloading(1.0), State::completed()}));
}

// retry starts a run straight from idle, so run 0 is there for the progress reports.
TEST_F(ModelDownloadServiceTest, ProgressIsClampedAndAnUnknownAmountStaysUnknown)
{
    service.retry();
    auto run = backend.run(0);
    ASSERT_TRUE(run);
    // Fractions above one clamp to 1.0 and below zero clamp to 0.0; a report with no amount stays
    // unknown.
    const QList<std::pair<std::optional<double>, State>> cases = {
        {1.3, State::downloading(1.0)}, {-0.2, State::downloading(0.0)}, {std::nullopt, State::downloading(std::nullopt)}, {0.25, State::downloading(0.25)}};
    for (const auto& [reported, shown] : cases) {
        run->onProgress(reported);
        EXPECT_TRUE(stateBecomes(shown)) << shown.toString().toStdString();
    }
    // An unknown amount and zero progress are different states.
    EXPECT_NE(State::downloading(std::nullopt), State::downloading(0.0));
    backend.settle(run);
}

TEST_F(ModelDownloadServiceTest, FailuresBecomeFailedOrUnsupportedWithTheirMessages)
{
    struct Case {
        std::exception_ptr failure;
        State expected;
    };
    const QList<Case> cases = {
        {failureOf(TranscriptionError::speechAnalyzerUnavailable(QStringLiteral("No compatible SpeechTranscriber locale is available."))),
         State::unsupported(QStringLiteral("On-device speech recognition isn't available on this computer (it needs "
                                           "PocketSphinx and its US English model)."))},
        {failureOf(TranscriptionError::speechAnalyzerAssetsUnavailable(QStringLiteral("System speech assets are unsupported for en_US"))),
         State::failed(QStringLiteral("The speech model (PocketSphinx, US English) isn't installed yet. Install the "
                                      "pocketsphinx-en-us package, then retry transcription. Details: "
                                      "System speech assets are unsupported for en_US"))},
        {std::make_exception_ptr(std::runtime_error("boom")), State::failed(QStringLiteral("Transcription failed. Please try again."))},
    };
    // Each retry starts a fresh run, so the case index is also the index of that case's run.
    int index = 0;
    for (const Case& c : cases) {
        service.retry();
        auto run = backend.run(index++);
        ASSERT_TRUE(run);
        backend.settle(run, c.failure);
        EXPECT_TRUE(stateBecomes(c.expected)) << service.state().toString().toStdString();
    }
    // None of the runs succeeded, so the waiting meetings were never kicked.
    EXPECT_EQ(backend.kicks, 0);
}

TEST_F(ModelDownloadServiceTest, VerificationFollowsTheTransitionTable)
{
    struct Case {
        const char* name;
        State from;
        SpeechModelAvailability found;
        State to;
        bool runStarts;
        bool asked;
    };
    const State failed = State::failed(QStringLiteral("old message"));
    const State unsupported = State::unsupported(QStringLiteral("no"));
    const QList<Case> cases = {
        {"idle, installed", State::idle(), SpeechModelAvailability::installed, State::completed(), false, true},
        {"failed, installed", failed, SpeechModelAvailability::installed, State::completed(), false, true},
        {"unsupported, installed", unsupported, SpeechModelAvailability::installed, State::completed(), false, true},
        {"completed, not installed", State::completed(), SpeechModelAvailability::notInstalled, State::checking(), true, true},
        {"failed, downloading", failed, SpeechModelAvailability::downloading, State::checking(), true, true},
        {"failed, unsupported", failed, SpeechModelAvailability::unsupported, failed, false, true},
        {"completed, unknown", State::completed(), SpeechModelAvailability::unknown, State::completed(), false, true},
        {"checking", State::checking(), SpeechModelAvailability::notInstalled, State::checking(), false, false},
        {"downloading", State::downloading(0.3), SpeechModelAvailability::installed, State::downloading(0.3), false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own back end and service, so no state or run count carries over from
        // the case before it.
        ScriptedBackend local;
        ModelDownloadService s(local.dependencies());
        // Reach the starting state through the service's own transitions.
        if (c.from != State::idle()) {
            s.retry();
            auto run = local.run(0);
            ASSERT_TRUE(run);
            if (c.from.kind() == State::Kind::downloading)
                run->onProgress(*c.from.fraction());
            else if (c.from == State::completed())
                local.settle(run);
            else if (c.from.kind() == State::Kind::failed)
                local.settle(run, std::make_exception_ptr(std::runtime_error("x")));
            else if (c.from.kind() == State::Kind::unsupported)
                local.settle(run, failureOf(TranscriptionError::speechAnalyzerUnavailable(QStringLiteral("x"))));
            ASSERT_TRUE(test::runUntil([&] {
                // Failed and unsupported states are matched by kind alone, because their messages
                // come from friendlyError and not from the table.
                return c.from.kind() == State::Kind::failed || c.from.kind() == State::Kind::unsupported ? s.state().kind() == c.from.kind()
                                                                                                         : s.state() == c.from;
            }));
        }
        const State before = s.state();
        const int runsBefore = local.runCount();
        local.availability = c.found;
        s.verifyAndStartIfMissing(QStringLiteral("settings row"));
        // Waits until only threads held by open runs are still busy, so the verification's answer
        // has reached the service before anything is checked.
        test::runUntil([&] { return kelvara::taskPool().activeThreadCount() <= local.unsettledRuns(); });
        test::processEvents();
        if (c.runStarts)
            EXPECT_TRUE(local.run(runsBefore) != nullptr);
        else
            EXPECT_EQ(local.runCount(), runsBefore);
        // While a run is checking or downloading, verification does not even ask for the model;
        // every other starting state asks once.
        EXPECT_EQ(local.availabilityLocales.isEmpty(), !c.asked);
        // A case whose table entry is failed expects the state to stay as it was, message
        // included. In that case the run set the message from its runtime_error, not from "old
        // message".
        const State expected = c.to.kind() == State::Kind::failed ? before : c.to;
        EXPECT_EQ(s.state(), expected) << s.state().toString().toStdString();
    }
}

TEST_F(ModelDownloadServiceTest, RetryDuringARunCancelsItAndItsOutcomeChangesNothing)
{
    service.retry();
    auto first = backend.run(0);
    ASSERT_TRUE(first);
    first->onProgress(0.4);
    ASSERT_TRUE(stateBecomes(State::downloading(0.4)));

    // A retry during a run cancels that run's token, goes back to checking and starts a second
    // run.
    service.retry();
    EXPECT_EQ(service.state(), State::checking());
    EXPECT_TRUE(first->token->isCancelled());
    auto second = backend.run(1);
    ASSERT_TRUE(second);

    // The cancelled run's failure is ignored: the state stays checking.
    backend.settle(first, failureOf(TranscriptionError::noAudioFound()));
    EXPECT_EQ(settled(), State::checking());
    backend.settle(second);
    EXPECT_TRUE(stateBecomes(State::completed()));
    EXPECT_EQ(backend.kicks, 1);

    // A cancelled run that succeeds changes nothing either.
    service.retry();
    auto third = backend.run(2);
    service.retry();
    auto fourth = backend.run(3);
    ASSERT_TRUE(third && fourth);
    backend.settle(third);
    EXPECT_EQ(settled(), State::checking());
    EXPECT_EQ(backend.kicks, 1);
    backend.settle(fourth, failureOf(TranscriptionError::noAudioFound()));
    EXPECT_TRUE(stateBecomes(State::failed(QStringLiteral("No audio chunks found. Was the recording saved?"))));
}

// The launch looks for the model; meanwhile the onboarding's model step starts a run. The look's
// late answer leaves that run as it is.
TEST_F(ModelDownloadServiceTest, ARunStartedWhileTheModelIsLookedForIsNotStartedOver)
{
    // Checked for both a missing and an installed model: in neither case does the late answer
    // start another run or cancel the one under way.
    for (const auto found : {SpeechModelAvailability::notInstalled, SpeechModelAvailability::installed}) {
        SCOPED_TRACE(rawValue(found).toStdString());
        ScriptedBackend local;
        ModelDownloadService s(local.dependencies());
        local.availability = found;
        // Holding the look keeps the launch's verification blocked, so the retry lands while it is
        // still waiting for an answer.
        local.holdAvailability(true);
        s.verifyAndStartIfMissing(QStringLiteral("app launch"));
        ASSERT_TRUE(test::runUntil([&] { return local.availabilityAsks() == 1; }));
        s.retry();
        auto run = local.run(0);
        ASSERT_TRUE(run);
        run->onProgress(0.2);
        ASSERT_TRUE(test::runUntil([&] { return s.state() == State::downloading(0.2); }));

        local.holdAvailability(false);
        test::runUntil([&] { return kelvara::taskPool().activeThreadCount() <= local.unsettledRuns(); });
        test::processEvents();
        EXPECT_EQ(local.runCount(), 1);
        EXPECT_FALSE(run->token->isCancelled());
        EXPECT_EQ(s.state(), State::downloading(0.2)) << s.state().toString().toStdString();
    }
}

TEST_F(ModelDownloadServiceTest, StartIfNeededAndIsFinished)
{
    EXPECT_FALSE(service.isFinished());
    // From idle, startIfNeeded starts a run, and from checking it does nothing; isFinished stays
    // false for idle and failed.
    service.startIfNeeded(); // idle → a run
    auto run = backend.run(0);
    ASSERT_TRUE(run);
    service.startIfNeeded(); // checking → nothing
    EXPECT_EQ(settled(), State::checking());
    EXPECT_EQ(backend.runCount(), 1);
    backend.settle(run, failureOf(TranscriptionError::noAudioChunks()));
    ASSERT_TRUE(stateBecomes(State::failed(QStringLiteral("No audio chunks to concatenate."))));
    EXPECT_FALSE(service.isFinished());

    service.startIfNeeded(); // failed → a run
    run = backend.run(1);
    ASSERT_TRUE(run);
    backend.settle(run);
    ASSERT_TRUE(stateBecomes(State::completed()));
    EXPECT_TRUE(service.isFinished());

    // completed → verified again, under its own trigger.
    backend.availability = SpeechModelAvailability::downloading;
    service.startIfNeeded();
    run = backend.run(2);
    ASSERT_TRUE(run);
    EXPECT_TRUE(test::logText().contains(QStringLiteral(
        "ModelDownloadService: speech model downloading (startIfNeeded on completed state) — starting background download")));
    // This failure makes the service unsupported, which counts as finished, just as completed
    // does, so a later startIfNeeded starts no run.
    backend.settle(run, failureOf(TranscriptionError::speechAnalyzerUnavailable(QStringLiteral("x"))));
    ASSERT_TRUE(test::runUntil([&] { return service.state().kind() == State::Kind::unsupported; }));
    EXPECT_TRUE(service.isFinished());
    service.startIfNeeded(); // unsupported → nothing
    EXPECT_EQ(settled().kind(), State::Kind::unsupported);
    EXPECT_EQ(backend.runCount(), 3);
}

TEST(ModelDownloadServiceWithTheSpeechBackEnd, ADownloadReportsItsFractionsThenCompletes)
{
    FakeSpeechEngine engine;
    test::SteppingClock clock;
    // The supplier reports 5,000,000,000 bytes of free disk to the diagnostics store.
    SpeechModelDiagnosticsStore diagnostics(clock, [] { return std::optional<qint64>(5'000'000'000); });
    SpeechAnalyzerTranscriptionBackend backend(engine, clock, diagnostics);
    // Dependencies built from the real back end; only the meeting kick is replaced, so it can be
    // counted.
    auto deps = ModelDownloadService::Dependencies::from(backend);
    int kicks = 0;
    deps.transcribeMeetingsAwaitingModel = [&] { ++kicks; };
    ModelDownloadService service(deps);
    QList<State> seen;
    QObject::connect(&service, &ModelDownloadService::stateChanged, [&] { seen << service.state(); });

    engine.setAssetStatus(SpeechAssetStatus::supported);
    auto request = std::make_shared<FakeAssetInstallationRequest>();
    engine.queueInstallationRequest(request);
    service.verifyAndStartIfMissing(QStringLiteral("post-recording health check"));
    double fraction = 0;
    // Time moves only while the back end sleeps; the download grows, then the model lands.
    const bool done = test::driveEvents(clock, [&] { return service.state() == State::completed(); }, [&] {
        fraction = std::min(1.0, fraction + 0.05);
        request->setFraction(fraction);
        if (fraction >= 1.0 && !clock.hold) {
            engine.setAssetStatus(SpeechAssetStatus::installed);
            request->finish();
            // The back end stops its stall watcher itself; its ticks get no more time.
            clock.hold = [](qint64 sleepMs) { return sleepMs == SpeechAnalyzerTranscriptionBackend::kWatcherTickMs; };
        }
    });
    ASSERT_TRUE(done) << service.state().toString().toStdString();
    EXPECT_EQ(kicks, 1);
    ASSERT_GE(seen.size(), 3);
    EXPECT_EQ(seen.first(), State::checking());
    bool sawDownload = false;
    for (const State& s : seen)
        sawDownload = sawDownload || (s.kind() == State::Kind::downloading && s.fraction() && *s.fraction() > 0 && *s.fraction() < 1);
    EXPECT_TRUE(sawDownload);
    // The diagnostics record the fake engine's installation request as granted.
    EXPECT_EQ(diagnostics.snapshot().installRequest, QStringLiteral("granted"));
}

// Nothing installs the model on Linux but a person: the check fails at once, without the three
// minutes' wait for a download that never comes.
TEST(ModelDownloadServiceWithTheSpeechBackEnd, OnLinuxAMissingModelFailsAtOnceNamingThePackage)
{
    PocketSphinxSpeechEngine::Settings settings;
    // Points the engine only at an empty temporary folder, so it finds no model.
    settings.modelDirectories << test::makeTempDir(QStringLiteral("no-model"));
    PocketSphinxSpeechEngine engine(settings);
    test::SteppingClock clock;
    SpeechModelDiagnosticsStore diagnostics(clock, [] { return std::optional<qint64>(5'000'000'000); });
    SpeechAnalyzerTranscriptionBackend backend(engine, clock, diagnostics);
    auto deps = ModelDownloadService::Dependencies::from(backend);
    // Uses the live diagnostics summary, so the failure message carries the asset status, the
    // install request's failure, the reservation and the free disk.
    deps.friendlyError = [&](const std::exception& e) { return friendlyTranscriptionError(e, diagnostics.snapshot().summary()); };
    ModelDownloadService service(deps);

    service.verifyAndStartIfMissing(QStringLiteral("app launch"));
    const bool done = test::driveEvents(clock, [&] { return service.state().kind() == State::Kind::failed; });
    ASSERT_TRUE(done) << service.state().toString().toStdString();
    // Less than two seconds of clock time pass before the failure.
    EXPECT_LT(clock.elapsedMs(), 2'000);
    EXPECT_EQ(service.state().message(),
              QStringLiteral("The speech model (PocketSphinx, US English) isn't installed yet. Install the "
                             "pocketsphinx-en-us package, then retry transcription. Details: System speech assets are "
                             "supported but not installed for en_US — asset status: supported but not installed; install request: "
                             "failed: Kelvara can’t install the speech model by itself. Install the package pocketsphinx-en-us (sudo apt "
                             "install pocketsphinx-en-us), then try again.; reservation: reserved (pre-install); free disk: 5.0 GB"));
    // The same log line as for a download is written, even though this run fails without one.
    EXPECT_TRUE(test::logText().contains(
        QStringLiteral("ModelDownloadService: speech model not installed (app launch) — starting background download")));
}
