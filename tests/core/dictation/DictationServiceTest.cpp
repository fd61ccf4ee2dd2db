/*
 * Tests DictationService by wiring it to a capture and a transcriber that the test controls, to
 * lambdas that read the settings, permission and meeting-recording flag, and to a model supplier
 * that counts its calls. Each test starts and stops sessions through begin and finish, which call
 * the hold-to-talk or toggle entry points and spin the event loop until the completion arrives.
 * HeldCapture can hold start and stop answers back, and ScriptedTranscriber can block its worker,
 * so cancels and overlapping calls can land while a session is in flight. Signals are recorded as
 * "name=value" text in published and finalText payloads in results, so tests can assert the exact
 * order of changes.
 */
#include "DictationTestSupport.h"
#include "ScriptedModel.h"

#include "core/common/Clock.h"
#include "core/dictation/DictationAudioCapturing.h"
#include "core/dictation/DictationService.h"
#include "core/dictation/DictationTranscribing.h"
#include "core/common/MainThread.h"
#include "support/TestSupport.h"

#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

using namespace kelvara;
using Mode = DictationSessionMode;
using State = DictationState;
using Error = DictationServiceError;

namespace {

// A capture whose starts and stops the test completes by hand (or at once when told to). A
// stopped session yields a real small file, so the test can see it removed.
class HeldCapture : public DictationAudioCapturing {
public:
    // When true, each start answers at once; tests set it false and answer starts later, by index,
    // through completeStart.
    bool autoStart = true;
    bool autoStop = true;
    // When set, every stop fails with this error, whatever session it names.
    std::optional<Error> stopError;
    // Folder where a successful stop writes its recording, so a test can check that the service
    // deletes the file.
    QString folder = test::makeTempDir(QStringLiteral("held-capture"));

    // A start request kept so completeStart can answer it later, in any order.
    struct PendingStart {
        QUuid id;
        StartCompletion done;
    };
    std::vector<PendingStart> starts;
    // Count every stopSession and cancelSession call, including stops that fail, so tests can
    // check what reached the capture.
    int stops = 0;
    int cancels = 0;
    // Id of the capturing session: set only by a successful completeStart, cleared by a matching
    // stop or by a cancel.
    std::optional<QUuid> session;
    QString lastFile;

    bool isCapturing() const override { return session.has_value(); }
    void startSession(const QUuid& id, StartCompletion done) override
    {
        starts.push_back({id, done});
        if (autoStart)
            completeStart(starts.size() - 1);
    }
    // Completes a start as the real capture does: a start whose session was cancelled meanwhile
    // reports noActiveSession; error fails it.
    void completeStart(size_t index, std::optional<Error> error = std::nullopt)
    {
        // Copied so the queued callback owns its completion even if starts grows before it runs.
        PendingStart start = starts[index];
        // Any start issued before a cancel is in cancelledIds, so answering it later yields
        // noActiveSession and never sets session. Starts issued after the cancel are not listed,
        // which ACancelledStartLeavesItsReplacementAlone relies on.
        const bool cancelled = std::find(cancelledIds.begin(), cancelledIds.end(), start.id) != cancelledIds.end();
        if (cancelled)
            error = Error::noActiveSession();
        else if (!error)
            session = start.id;
        // Handed to onMain rather than called inline, so the service never gets the answer inside
        // its own startSession call.
        onMain([start, error] { start.done(error); });
    }
    void stopSession(const QUuid& id, StopCompletion done) override
    {
        ++stops;
        // A stop for another id, or any stop while stopError is set, fails. stopError wins over
        // noActiveSession, and in that case session is kept.
        if (!session || *session != id || stopError) {
            const Error error = stopError.value_or(Error::noActiveSession());
            onMain([done, error] { done(error); });
            return;
        }
        session.reset();
        // For example folder/<uuid>.caf, holding five bytes; the service is expected to remove it
        // after transcription.
        lastFile = folder + QLatin1Char('/') + id.toString(QUuid::WithoutBraces) + QStringLiteral(".caf");
        QFile file(lastFile);
        file.open(QIODevice::WriteOnly);
        file.write("audio");
        file.close();
        const DictationAudioRecording recording{id, lastFile};
        // Stored rather than sent, so that with autoStop false a test decides when the recording
        // reaches the service.
        pendingStop = [done, recording] { done(recording); };
        if (autoStop)
            releaseStop();
    }
    void releaseStop()
    {
        // Moved out and cleared before posting, so a second releaseStop sends nothing.
        auto stop = std::move(pendingStop);
        pendingStop = nullptr;
        if (stop)
            onMain(stop);
    }
    void cancelSession() override
    {
        ++cancels;
        // Every start made so far is marked, including ones already answered, since the capture
        // cannot tell which one the cancel was meant for.
        for (const auto& start : starts)
            cancelledIds.push_back(start.id);
        session.reset();
    }

    std::vector<QUuid> cancelledIds;
    std::function<void()> pendingStop;
};

// A transcriber that answers what the test scripts, on its worker, optionally held until released.
class ScriptedTranscriber : public DictationTranscribing {
public:
    // Built on the segment version, so both paths record the path, count the call and honour hold
    // and fail.
    QString transcribeDictation(const QString& path) override { return transcribeDictationSegments(path).join(' '); }
    // Records the call under the lock before any waiting, so a test polling calls() sees the
    // transcription begin while it is still held.
    QStringList transcribeDictationSegments(const QString& path) override
    {
        std::unique_lock lock(mutex_);
        paths.push_back(path);
        ++calls_;
        cv_.notify_all();
        // With hold set, waits for release(); the one-minute bound keeps a broken test from
        // hanging. fail is checked only after the wait, so a held call throws once released.
        cv_.wait_for(lock, std::chrono::minutes(1), [&] { return !hold || released_; });
        if (fail)
            throw std::runtime_error("the recogniser failed on: secret words");
        return segments;
    }
    void release()
    {
        std::lock_guard lock(mutex_);
        // Never reset, so after one release every later call passes straight through.
        released_ = true;
        cv_.notify_all();
    }
    // Read under the lock because transcription runs on the service's worker while the test polls
    // from the main thread.
    int calls() const
    {
        std::lock_guard lock(mutex_);
        return calls_;
    }

    // Returned as is; the service trims, drops blank segments and joins them, as the tests below
    // show.
    QStringList segments{QStringLiteral("hello there")};
    bool fail = false;
    bool hold = false;
    // Files given to transcription, in call order; tests compare them with the capture's lastFile.
    std::vector<QString> paths;

private:
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    bool released_ = false;
    int calls_ = 0;
};

struct Service : ::testing::Test {
    // Never advanced in these tests, which is why the cleanup log lines report 0ms.
    ManualClock clock;
    HeldCapture capture;
    std::shared_ptr<ScriptedTranscriber> transcriber = std::make_shared<ScriptedTranscriber>();
    // Enabled, hold-to-talk, control-option, standard cleanup: by default all three start checks
    // pass and cleanup runs.
    DictationSettings settings{true, DictationActivationMode::holdToTalk, DictationHotkey::controlOption(),
                               DictationCleanupAggressiveness::standard};
    DictationAccessibilityPermissionStatus permission = DictationAccessibilityPermissionStatus::granted;
    bool meetingRecording = false;
    // Supplied to the service through the counting lambda below; cleanup-off tests expect it never
    // to be asked for.
    std::shared_ptr<test::ScriptedModel> model = std::make_shared<test::ScriptedModel>();
    // Incremented on each call to the model supplier, so tests can check whether cleanup asked for
    // a model.
    int resolutions = 0;
    std::unique_ptr<DictationService> service;
    QStringList published;
    std::vector<DictationResult> results;

    void SetUp() override
    {
        // Appends a period to each text, which makes cleanup visible: "hello there" becomes "hello
        // there.".
        model->script = [](const QString& text) { return std::optional<QString>(text + QStringLiteral(".")); };
        // The lambdas read fixture fields at call time, so a test can change settings, permission
        // or meetingRecording between starts without rebuilding the service.
        service = std::make_unique<DictationService>(
            capture, transcriber, [this] { return settings; },
            [this] { return DictationPermissionContract(permission, DictationPermissionContract::defaultAccessibilitySettingsURL()); },
            [this] { return meetingRecording; },
            [this]() -> std::shared_ptr<LanguageModel> {
                ++resolutions;
                return model;
            },
            0.8, FileRemover(), clock);
        auto* s = service.get();
        // Each handler reads the service after the change and appends the new value, so published
        // lists changes in emission order.
        QObject::connect(s, &DictationService::stateChanged, [this, s] { published << "state=" + rawValue(s->state()); });
        QObject::connect(s, &DictationService::activeModeChanged, [this, s] {
            published << "activeMode=" + (s->activeMode() ? rawValue(*s->activeMode()) : QStringLiteral("none"));
        });
        QObject::connect(s, &DictationService::lastErrorChanged,
                         [this, s] { published << "lastError=" + s->lastError().value_or(QStringLiteral("none")); });
        QObject::connect(s, &DictationService::lastRefusalReasonChanged, [this, s] {
            published << "reason=" + (s->lastRefusalReason() ? rawValue(*s->lastRefusalReason()) : QStringLiteral("none"));
        });
        QObject::connect(s, &DictationService::finalText, [this](const DictationResult& r) { results.push_back(r); });
    }
    using FileRemover = DictationService::FileRemover;

    // Chooses the entry point by mode and pumps events until the completion runs. On timeout the
    // EXPECT fails and noActiveSession is returned, so the caller's own asserts fail instead of
    // reading an empty result.
    SessionResult<QUuid> begin(Mode mode = Mode::holdToTalk)
    {
        std::optional<SessionResult<QUuid>> out;
        auto done = [&](SessionResult<QUuid> r) { out = r; };
        mode == Mode::holdToTalk ? service->beginHoldToTalk(done) : service->startToggleDictation(done);
        EXPECT_TRUE(test::runUntil([&] { return out.has_value(); }));
        return out.value_or(SessionResult<QUuid>(Error::noActiveSession()));
    }
    // Same as begin, for the matching stop: releaseHoldToTalk or stopToggleDictation.
    SessionResult<QString> finish(Mode mode = Mode::holdToTalk)
    {
        std::optional<SessionResult<QString>> out;
        auto done = [&](SessionResult<QString> r) { out = r; };
        mode == Mode::holdToTalk ? service->releaseHoldToTalk(done) : service->stopToggleDictation(done);
        EXPECT_TRUE(test::runUntil([&] { return out.has_value(); }));
        return out.value_or(SessionResult<QString>(Error::noActiveSession()));
    }
};

} // namespace

// Bit 1 is enabled, bit 2 granted, bit 4 recording. Only bits == 3 passes. The checks are ordered
// disabled, then permission, then recording, so bits == 6 (not enabled, granted, recording)
// expects disabled.
TEST_F(Service, TheThreeChecksInOrderOverAllEightCombinations)
{
    test::DictationLog log;
    for (int bits = 0; bits < 8; ++bits) {
        const bool enabled = bits & 1, granted = bits & 2, recording = bits & 4;
        settings.isEnabled = enabled;
        permission = granted ? DictationAccessibilityPermissionStatus::granted : DictationAccessibilityPermissionStatus::revoked;
        meetingRecording = recording;
        // Clears the listening session left by bits == 3; without it, bits 4 to 7 would be refused
        // as alreadyListening.
        service->cancelActiveSession();
        log.clear();
        const size_t startsBefore = capture.starts.size();
        const auto result = begin();

        std::optional<Error> expected;
        if (!enabled)
            expected = Error::disabled();
        else if (!granted)
            expected = Error::accessibilityPermissionMissing();
        else if (recording)
            expected = Error::meetingRecordingActive();
        SCOPED_TRACE(bits);
        if (!expected) {
            ASSERT_TRUE(result.ok());
            EXPECT_EQ(service->state(), State::listening);
            EXPECT_EQ(capture.starts.size(), startsBefore + 1);
            continue;
        }
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error(), *expected);
        EXPECT_EQ(service->state(), State::refused);
        EXPECT_EQ(service->lastRefusalReason(), DictationService::refusalReason(*expected));
        EXPECT_EQ(service->lastError(), expected->description());
        EXPECT_EQ(service->activeMode(), std::nullopt);
        EXPECT_EQ(capture.starts.size(), startsBefore);
        // A refusal logs one critical line and never reaches the capture.
        EXPECT_EQ(log.lines(), QStringList{QStringLiteral("critical: Dictation session failed to start")});
    }
    // All three failing at once read as Speak being off.
    settings.isEnabled = false;
    permission = DictationAccessibilityPermissionStatus::revoked;
    meetingRecording = true;
    service->cancelActiveSession();
    begin();
    EXPECT_EQ(service->lastRefusalReason(), DictationRefusalReason::disabled);
    EXPECT_EQ(service->lastError(), QStringLiteral("Speak is turned off."));
}

// Checks the full path of a good session: signals in order, text handed out once, recording
// deleted, cleanup logged.
TEST_F(Service, ASessionPublishesInOrderAndHandsItsTextOnce)
{
    test::DictationLog log;
    std::vector<std::pair<QString, State>> handed;
    // Records the state at hand-over, which shows the text is handed out while the service is
    // inserting.
    service->onFinalText = [&](const QString& text) { handed.push_back({text, service->state()}); };
    // The blank middle segment is dropped, the other two are trimmed and each gets the model's
    // period, then they are joined with a space: "first part." + "second." gives "first part.
    // second.". The log's "2/2" confirms only two segments reached cleanup.
    transcriber->segments = {QStringLiteral("  first part \n"), QStringLiteral(" "), QStringLiteral("second")};

    const auto id = begin();
    ASSERT_TRUE(id.ok());
    EXPECT_EQ(published, (QStringList{"state=listening", "activeMode=hold_to_talk"}));
    EXPECT_EQ(service->property("state").value<DictationState>(), State::listening);
    EXPECT_EQ(service->property("activeMode").value<std::optional<Mode>>(), Mode::holdToTalk);
    published.clear();

    const auto text = finish();
    ASSERT_TRUE(text.ok());
    EXPECT_EQ(text.value(), QStringLiteral("first part. second."));
    // activeMode clears before the final idle, and inserting comes only after transcribing.
    EXPECT_EQ(published, (QStringList{"state=transcribing", "state=inserting", "activeMode=none", "state=idle"}));
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0], (DictationResult{id.value(), Mode::holdToTalk, QStringLiteral("first part. second.")}));
    ASSERT_EQ(handed.size(), 1u);
    EXPECT_EQ(handed[0], std::make_pair(QStringLiteral("first part. second."), State::inserting));
    EXPECT_FALSE(QFileInfo::exists(capture.lastFile));
    EXPECT_EQ(transcriber->paths, std::vector<QString>{capture.lastFile});
    EXPECT_EQ(log.lines(), (QStringList{"info: Cleanup: 2/2 segments cleaned (warmup 0ms, reused warm session: false, max chunk 0ms)",
                                        "debug: Cleanup chunk 0: 0ms", "debug: Cleanup chunk 1: 0ms"}));
    EXPECT_EQ(service->lastError(), std::nullopt);
}

// With cleanup off, segments are trimmed and joined, so " a " and "b\n" give "a b". No model is
// resolved or prewarmed, nothing is logged, and finalText still fires though onFinalText is unset.
TEST_F(Service, CleanupOffJoinsWithoutWarmUpOrLogAndUnsetHandlerStillEndsIdle)
{
    test::DictationLog log;
    settings.cleanupAggressiveness = DictationCleanupAggressiveness::off;
    transcriber->segments = {QStringLiteral(" a "), QStringLiteral("b\n")};
    ASSERT_TRUE(begin().ok());
    const auto text = finish();
    ASSERT_TRUE(text.ok());
    EXPECT_EQ(text.value(), QStringLiteral("a b"));
    EXPECT_EQ(resolutions, 0);
    EXPECT_EQ(model->prewarms(), 0);
    EXPECT_EQ(service->state(), State::idle);
    EXPECT_EQ(results.size(), 1u);
    EXPECT_TRUE(log.lines().isEmpty()) << log.lines().join('\n').toStdString();
}

TEST_F(Service, NothingSaidEndsIdleWithoutHandingOut)
{
    test::DictationLog log;
    int handed = 0;
    service->onFinalText = [&](const QString&) { ++handed; };
    // Every segment is blank, so the joined text is empty.
    transcriber->segments = {QStringLiteral("  "), QStringLiteral("\n")};
    ASSERT_TRUE(begin().ok());
    published.clear();
    const auto text = finish();
    ASSERT_TRUE(text.ok());
    EXPECT_EQ(text.value(), QString());
    // With empty text the service goes from transcribing straight to idle, skipping inserting.
    EXPECT_EQ(published, (QStringList{"state=transcribing", "activeMode=none", "state=idle"}));
    EXPECT_EQ(handed, 0);
    EXPECT_TRUE(results.empty());
    EXPECT_FALSE(QFileInfo::exists(capture.lastFile));
    EXPECT_EQ(log.lines(), QStringList{"info: Dictation produced no speech; nothing inserted"});
}

// A start or finish that does not match the session is refused and changes only lastError; state,
// reason and mode stay as they were.
TEST_F(Service, StartsAndFinishesThatDoNotFitChangeOnlyTheLastError)
{
    // A finish with no session after a refusal keeps the refusal.
    settings.isEnabled = false;
    begin();
    published.clear();
    auto text = finish();
    ASSERT_FALSE(text.ok());
    EXPECT_EQ(text.error(), Error::noActiveSession());
    EXPECT_EQ(service->state(), State::refused);
    EXPECT_EQ(service->lastRefusalReason(), DictationRefusalReason::disabled);
    EXPECT_EQ(published, QStringList{"lastError=No active Speak session."});

    // A second start while one listens.
    settings.isEnabled = true;
    const auto first = begin(Mode::toggle);
    ASSERT_TRUE(first.ok());
    published.clear();
    // Refused before reaching the capture, so the toggle session keeps listening.
    const auto second = begin(Mode::holdToTalk);
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.error(), Error::alreadyListening());
    EXPECT_EQ(published, QStringList{"lastError=Speak is already listening."});
    EXPECT_EQ(capture.starts.size(), 1u);
    EXPECT_EQ(service->activeMode(), Mode::toggle);

    // The other control's stop.
    text = finish(Mode::holdToTalk);
    ASSERT_FALSE(text.ok());
    EXPECT_EQ(text.error(), Error::mismatchedStop(Mode::toggle, Mode::holdToTalk));
    EXPECT_EQ(service->lastError(), QStringLiteral("The active Speak session must be stopped with its matching control."));
    EXPECT_EQ(service->state(), State::listening);
    // The matching control stops the session normally, and success clears the lastError the
    // refusals set.
    text = finish(Mode::toggle);
    ASSERT_TRUE(text.ok());
    EXPECT_EQ(text.value(), QStringLiteral("hello there."));
    EXPECT_EQ(service->lastError(), std::nullopt);
}

// Each case starts a good session, then arranges its failure, so only the finish fails. A failing
// stop maps to microphoneUnavailable and a throwing transcriber to transcriptionFailed.
TEST_F(Service, CaptureAndTranscriptionFailuresEndTheSessionFailed)
{
    test::DictationLog log;
    struct Case {
        const char* name;
        std::function<void()> arrange;
        Error error;
        QString message;
        QString logLine;
    };
    const std::vector<Case> cases = {
        {"capture stop fails", [this] { capture.stopError = Error::noActiveSession(); }, Error::microphoneUnavailable(),
         "Microphone capture failed.", "critical: Dictation audio endpoint failed"},
        {"transcription fails", [this] { transcriber->fail = true; }, Error::transcriptionFailed(),
         "Speak couldn't transcribe that.", "critical: Dictation transcription failed"},
    };
    for (const auto& c : cases) {
        // Clears the previous case's failure, or begin and finish would carry it over.
        capture.stopError.reset();
        transcriber->fail = false;
        ASSERT_TRUE(begin().ok()) << c.name;
        c.arrange();
        log.clear();
        const auto text = finish();
        ASSERT_FALSE(text.ok()) << c.name;
        EXPECT_EQ(text.error(), c.error) << c.name;
        EXPECT_EQ(service->state(), State::failed) << c.name;
        EXPECT_EQ(service->lastError(), c.message) << c.name;
        EXPECT_EQ(service->activeMode(), std::nullopt) << c.name;
        EXPECT_EQ(log.lines(), QStringList{c.logLine}) << c.name;
        EXPECT_TRUE(results.empty());
        // lastFile is set only by a successful stop, so the check runs only when a recording was
        // written, here in the transcription case.
        if (!capture.lastFile.isEmpty()) {
            EXPECT_FALSE(QFileInfo::exists(capture.lastFile)) << c.name;
        }
    }
    // A start after a failure proceeds normally.
    transcriber->fail = false;
    ASSERT_TRUE(begin().ok());
    EXPECT_EQ(service->state(), State::listening);
    EXPECT_TRUE(finish().ok());

    // A capture that fails to start: failed, no reason.
    capture.autoStart = false;
    std::optional<SessionResult<QUuid>> out;
    service->beginHoldToTalk([&](SessionResult<QUuid> r) { out = r; });
    // Answers the newest start with an error, so it fails even though the capture had no cancel.
    capture.completeStart(capture.starts.size() - 1, Error::microphoneUnavailable());
    ASSERT_TRUE(test::runUntil([&] { return out.has_value(); }));
    EXPECT_EQ(out->error(), Error::microphoneUnavailable());
    EXPECT_EQ(service->state(), State::failed);
    EXPECT_EQ(service->lastRefusalReason(), std::nullopt);
    EXPECT_EQ(service->lastError(), QStringLiteral("Microphone capture failed."));
}

// The cancel moves the service to idle at once. The capture's late answer comes back as
// noActiveSession because the id was marked cancelled, and the service then reports failed.
TEST_F(Service, ACancelDuringTheStartEndsItFailedOnceItResumes)
{
    capture.autoStart = false;
    std::optional<SessionResult<QUuid>> out;
    service->beginHoldToTalk([&](SessionResult<QUuid> r) { out = r; });
    ASSERT_EQ(capture.starts.size(), 1u);
    service->cancelActiveSession();
    EXPECT_EQ(service->state(), State::idle);
    EXPECT_EQ(capture.cancels, 1);
    capture.completeStart(0);
    ASSERT_TRUE(test::runUntil([&] { return out.has_value(); }));
    EXPECT_EQ(out->error(), Error::noActiveSession());
    EXPECT_EQ(service->state(), State::failed);
    EXPECT_EQ(service->lastError(), QStringLiteral("No active Speak session."));
}

// The first start's late answer reaches only its own completion: it publishes nothing and leaves
// the toggle session that replaced it listening.
TEST_F(Service, ACancelledStartLeavesItsReplacementAlone)
{
    capture.autoStart = false;
    std::optional<SessionResult<QUuid>> first, second;
    service->beginHoldToTalk([&](SessionResult<QUuid> r) { first = r; });
    service->cancelActiveSession();
    service->startToggleDictation([&](SessionResult<QUuid> r) { second = r; });
    ASSERT_EQ(capture.starts.size(), 2u);
    published.clear();

    capture.completeStart(0); // the cancelled one reports last-minute
    ASSERT_TRUE(test::runUntil([&] { return first.has_value(); }));
    EXPECT_EQ(first->error(), Error::noActiveSession());
    EXPECT_TRUE(published.isEmpty()) << published.join(", ").toStdString();
    // The service already reports listening while the capture has not yet answered the second
    // start.
    EXPECT_EQ(service->state(), State::listening);
    EXPECT_EQ(service->activeMode(), Mode::toggle);
    EXPECT_EQ(capture.cancels, 1);

    capture.completeStart(1);
    ASSERT_TRUE(test::runUntil([&] { return second.has_value(); }));
    ASSERT_TRUE(second->ok());
    EXPECT_EQ(second->value(), capture.starts[1].id);
    const auto text = finish(Mode::toggle);
    ASSERT_TRUE(text.ok());
    EXPECT_EQ(results.at(0).sessionID, capture.starts[1].id);
}

// A release during a pending start is held until the start completes. A second release is refused
// at once with noActiveSession and never reaches the capture.
TEST_F(Service, AFinishDuringTheStartWaitsForItAndASecondFinishIsRefused)
{
    capture.autoStart = false;
    std::optional<SessionResult<QUuid>> started;
    service->beginHoldToTalk([&](SessionResult<QUuid> r) { started = r; });
    std::optional<SessionResult<QString>> finished, again;
    service->releaseHoldToTalk([&](SessionResult<QString> r) { finished = r; });
    service->releaseHoldToTalk([&](SessionResult<QString> r) { again = r; });
    ASSERT_TRUE(test::runUntil([&] { return again.has_value(); }));
    EXPECT_EQ(again->error(), Error::noActiveSession());
    EXPECT_EQ(capture.stops, 0);
    EXPECT_EQ(service->state(), State::listening);

    capture.completeStart(0);
    ASSERT_TRUE(test::runUntil([&] { return finished.has_value(); }));
    ASSERT_TRUE(started->ok());
    ASSERT_TRUE(finished->ok());
    EXPECT_EQ(finished->value(), QStringLiteral("hello there."));
    EXPECT_EQ(capture.stops, 1);
}

// A cancel while held in transcription lets a new toggle session start. Once released, the old
// finish gets noActiveSession, its text is dropped and the new session is untouched.
TEST_F(Service, ACancelWhileTranscribingDropsTheTextAndSparesANewSession)
{
    transcriber->hold = true;
    ASSERT_TRUE(begin().ok());
    std::optional<SessionResult<QString>> finished;
    service->releaseHoldToTalk([&](SessionResult<QString> r) { finished = r; });
    // Waits until the worker is inside transcription, so the cancel lands mid-transcription and
    // not before it.
    ASSERT_TRUE(test::runUntil([&] { return transcriber->calls() == 1; }));
    service->cancelActiveSession();
    const auto next = begin(Mode::toggle);
    ASSERT_TRUE(next.ok());
    transcriber->release();
    ASSERT_TRUE(test::runUntil([&] { return finished.has_value(); }));
    EXPECT_EQ(finished->error(), Error::noActiveSession());
    EXPECT_TRUE(results.empty());
    EXPECT_EQ(service->state(), State::listening);
    EXPECT_EQ(service->activeMode(), Mode::toggle);
    // The old session's recording is still deleted even though its text was dropped.
    EXPECT_FALSE(QFileInfo::exists(transcriber->paths.at(0)));
}

// Every listener throws (onFinalText, the finalText slot and both completions), yet the session
// completes with its text and ends idle.
TEST_F(Service, ThrowingListenersNeverEscape)
{
    service->onFinalText = [](const QString&) { throw std::runtime_error("handler"); };
    QObject::connect(service.get(), &DictationService::finalText, [](const DictationResult&) { throw std::runtime_error("slot"); });
    std::optional<QString> text;
    service->beginHoldToTalk([](SessionResult<QUuid>) { throw std::runtime_error("completion"); });
    ASSERT_TRUE(test::runUntil([&] { return service->state() == State::listening && capture.session.has_value(); }));
    // Drains queued events left after the start before the release is issued.
    test::processEvents();
    service->releaseHoldToTalk([&](SessionResult<QString> r) {
        text = r.value();
        throw std::runtime_error("completion");
    });
    ASSERT_TRUE(test::runUntil([&] { return text.has_value(); }));
    EXPECT_EQ(*text, QStringLiteral("hello there."));
    EXPECT_EQ(service->state(), State::idle);
}

// A call from a plain thread still completes on the main thread. Joining first, then pumping
// events, lets the queued work run here.
TEST_F(Service, CallsFromAnotherThreadAreServedOnTheMainThread)
{
    std::optional<bool> onMainThread;
    std::optional<SessionResult<QUuid>> started;
    std::thread caller([&] {
        service->beginHoldToTalk([&](SessionResult<QUuid> r) {
            onMainThread = isMainThread();
            started = r;
        });
    });
    caller.join();
    ASSERT_TRUE(test::runUntil([&] { return started.has_value(); }));
    EXPECT_TRUE(started->ok());
    EXPECT_EQ(onMainThread, true);
    EXPECT_EQ(service->state(), State::listening);
}
