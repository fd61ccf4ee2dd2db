/*
 * Drives the dictation audio capture service against a fake audio input and a fake microphone
 * permission probe. It checks what the recordings hold, how starts fail, how cancellation works
 * and how the recording folder is kept. The Capture fixture builds the service with an engine
 * factory that counts requests and can hold the first one on a condition variable, so a test can
 * cancel while a start is still making its engine. Its start and stop helpers spin the event loop
 * until the asynchronous callback answers. When no answer comes they fall back to noActiveSession,
 * so a timeout fails a comparison instead of throwing.
 */
#include "DictationTestSupport.h"

#include "core/dictation/DictationAudioCaptureService.h"
#include "core/dictation/DictationService.h"
#include "core/dictation/DictationTranscribing.h"
#include "platform/audio/AudioFileReader.h"
#include "platform/audio/FakeAudioInput.h"
#include "platform/audio/FakeAudioPermissionProbe.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

using namespace kelvara;
using Error = DictationServiceError;

namespace {

// Returns the permission bits of the path itself, masked with 07777, or -1 if lstat fails. Since
// lstat does not follow links, a planted link reports its own mode. For example 0700 means read,
// write and search for the owner only.
int modeOf(const QString& path)
{
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 07777) : -1;
}

struct Capture : ::testing::Test {
    // Recordings are expected to carry this format, 44100 Hz with two channels, unchanged.
    FakeAudioInput input{AudioFormat{44100, 2}};
    FakeAudioPermissionProbe permissions;
    QString root = test::makeTempDir(QStringLiteral("dictation-capture"));
    // The service creates this folder on start and the sweep removes it. Later tests check its
    // mode and what lies inside it.
    QString base = root + QStringLiteral("/runtime/KelvaraDictation");
    // Answers the service's device selection callback; empty means no device was chosen.
    std::optional<AudioDeviceId> selected;

    // The first engine is made only once the test lets it (a start caught on its worker).
    std::mutex mutex;
    std::condition_variable cv;
    // These three fields are shared with the factory on the service's worker thread, so every read
    // and write takes mutex.
    bool holdFirstEngine = false;
    bool firstEngineReleased = false;
    int enginesAsked = 0;

    std::unique_ptr<DictationAudioCaptureService> capture;

    void SetUp() override { capture = makeCapture(); }
    std::unique_ptr<DictationAudioCaptureService> makeCapture()
    {
        return std::make_unique<DictationAudioCaptureService>(
            base,
            [this] {
                std::unique_lock lock(mutex);
                // The first call counts as the first only if enginesAsked was still 0. Later
                // engines are never held, so a second session can start while the first is
                // blocked.
                const bool first = enginesAsked++ == 0;
                cv.notify_all();
                if (first && holdFirstEngine)
                    cv.wait_for(lock, std::chrono::minutes(1), [&] { return firstEngineReleased; });
                return input.makeEngine();
            },
            [this] { return selected; }, permissions);
    }
    void releaseFirstEngine()
    {
        std::lock_guard lock(mutex);
        firstEngineReleased = true;
        cv.notify_all();
    }
    int asked()
    {
        std::lock_guard lock(mutex);
        return enginesAsked;
    }

    std::optional<Error> start(const QUuid& id)
    {
        // The outer optional is empty until the callback fires. The inner nullopt means the start
        // succeeded.
        std::optional<std::optional<Error>> out;
        capture->startSession(id, [&](std::optional<Error> e) { out = e; });
        EXPECT_TRUE(test::runUntil([&] { return out.has_value(); }));
        return out.value_or(Error::noActiveSession());
    }
    SessionResult<DictationAudioRecording> stop(const QUuid& id)
    {
        std::optional<SessionResult<DictationAudioRecording>> out;
        capture->stopSession(id, [&](SessionResult<DictationAudioRecording> r) { out = r; });
        EXPECT_TRUE(test::runUntil([&] { return out.has_value(); }));
        return out.value_or(SessionResult<DictationAudioRecording>(Error::noActiveSession()));
    }
    // Hidden and system entries are listed too, so a leftover of any kind, a link included, shows
    // up.
    QStringList entries() const { return QDir(base).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System | QDir::Hidden); }
};

} // namespace

TEST_F(Capture, TheRecordingHoldsEveryBufferInTheInputsOwnFormat)
{
    const QUuid id = QUuid::createUuid();
    ASSERT_EQ(start(id), std::nullopt);
    EXPECT_TRUE(capture->isCapturing());
    EXPECT_EQ(modeOf(base), 0700);
    // playTone and playSilence return the frames they fed. Their sum must equal the file's
    // frameCount, which shows no buffer was lost or doubled.
    qint64 played = input.playTone(440, 0.5, 0.5);
    played += input.playSilence(0.13);
    const auto recording = stop(id);
    ASSERT_TRUE(recording.ok());
    EXPECT_FALSE(capture->isCapturing());
    EXPECT_EQ(recording.value().sessionID, id);
    // The name is the session UUID without braces, upper-cased, with a .caf extension, directly
    // inside base.
    EXPECT_EQ(recording.value().url, base + QLatin1Char('/') + id.toString(QUuid::WithoutBraces).toUpper() + QStringLiteral(".caf"));
    const auto contents = AudioFileReader::readAll(recording.value().url);
    EXPECT_EQ(contents.format, (AudioFormat{44100, 2}));
    EXPECT_EQ(contents.frameCount, played);
    // With two interleaved channels, samples 200 and 201 are the left and right of frame 100.
    // Equal values show that both channels carry the same tone.
    EXPECT_NEAR(contents.samples[2 * 100 + 1], contents.samples[2 * 100], 1e-6);
    // Every engine has been released once the stop has answered.
    EXPECT_EQ(input.liveEngines(), 0);
    // The file is the caller's to delete.
    EXPECT_TRUE(QFileInfo::exists(recording.value().url));
}

TEST_F(Capture, ASecondStartOrAStopForAnotherSessionLeavesTheRecordingAlone)
{
    const QUuid id = QUuid::createUuid();
    ASSERT_EQ(start(id), std::nullopt);
    qint64 played = input.playTone(300, 0.4, 0.2);
    // A start while recording answers alreadyListening, and a stop with a foreign id answers
    // noActiveSession. Because played also counts the second tone, neither call interrupted the
    // running session.
    EXPECT_EQ(start(QUuid::createUuid()), Error::alreadyListening());
    const auto other = stop(QUuid::createUuid());
    ASSERT_FALSE(other.ok());
    EXPECT_EQ(other.error(), Error::noActiveSession());
    played += input.playTone(300, 0.4, 0.2);
    const auto recording = stop(id);
    ASSERT_TRUE(recording.ok());
    EXPECT_EQ(AudioFileReader::readAll(recording.value().url).frameCount, played);
    EXPECT_EQ(entries(), QStringList{QFileInfo(recording.value().url).fileName()});
    // Once a session has stopped, stopping its id again fails like an unknown session.
    EXPECT_EQ(stop(id).error(), Error::noActiveSession());
}

TEST_F(Capture, AFailedStartLeavesNoFileNoSessionAndOneLogLine)
{
    struct Case {
        const char* name;
        std::function<void()> arrange;
        Error expected;
    };
    // A sound server that does not answer is told as such, not as a microphone that failed.
    const std::vector<Case> cases = {
        {"no usable input", [this] { input.setFormat(AudioFormat{0, 2}, false); }, Error::microphoneUnavailable()},
        {"no channels", [this] { input.setFormat(AudioFormat{48000, 0}, false); }, Error::microphoneUnavailable()},
        {"engine does not start", [this] { input.failNextStarts(1); }, Error::microphoneUnavailable()},
        {"sound server silent", [this] { input.setServerUnreachable(true); }, Error::soundServerNotResponding()},
        {"sound server silent, a device chosen",
         [this] {
             input.setServerUnreachable(true);
             selected = 7;
         },
         Error::soundServerNotResponding()},
    };
    // The fixture's fake input and selected persist from case to case, so each pass restores a
    // working format, a reachable server and no device before applying its own arrangement.
    for (const auto& c : cases) {
        input.setFormat(AudioFormat{44100, 2}, false);
        input.setServerUnreachable(false);
        selected.reset();
        c.arrange();
        // The log is scoped to one case, so each failure must write exactly one critical line.
        test::DictationLog log;
        EXPECT_EQ(start(QUuid::createUuid()), c.expected) << c.name;
        EXPECT_FALSE(capture->isCapturing()) << c.name;
        EXPECT_TRUE(entries().isEmpty()) << c.name << ": " << entries().join(", ").toStdString();
        EXPECT_EQ(log.lines(), QStringList{QStringLiteral("critical: Dictation audio capture failed")}) << c.name;
        EXPECT_EQ(input.liveEngines(), 0) << c.name;
    }
    // A clean start after all the failures shows they left the service usable.
    input.setFormat(AudioFormat{44100, 2}, false);
    input.setServerUnreachable(false);
    const QUuid id = QUuid::createUuid();
    EXPECT_EQ(start(id), std::nullopt);
    EXPECT_TRUE(stop(id).ok());
}

TEST_F(Capture, MicrophoneRefusalsTouchNoFiles)
{
    struct Case {
        MicrophoneAuthorization status;
        bool answer;
        std::optional<Error> expected;
    };
    const Case cases[] = {
        {MicrophoneAuthorization::denied, true, Error::microphoneUnavailable()},
        {MicrophoneAuthorization::restricted, true, Error::microphoneUnavailable()},
        {MicrophoneAuthorization::notDetermined, false, Error::microphoneUnavailable()},
        {MicrophoneAuthorization::notDetermined, true, std::nullopt},
    };
    // Status and answer persist in the fake probe until the next pass sets them again.
    for (const auto& c : cases) {
        permissions.setMicrophoneStatus(c.status);
        permissions.setRequestAnswer(c.answer);
        test::DictationLog log;
        const QUuid id = QUuid::createUuid();
        EXPECT_EQ(start(id), c.expected);
        if (c.expected) {
            // A refused microphone stops the start before the folder exists, and unlike a failed
            // start it writes no log line.
            EXPECT_FALSE(QFileInfo::exists(base));
            EXPECT_FALSE(capture->isCapturing());
            EXPECT_TRUE(log.lines().isEmpty());
        } else {
            // The granted case must end its session, or the next pass would meet alreadyListening.
            capture->cancelSession();
        }
    }
}

TEST_F(Capture, AnOldFileIsReplacedAndABadDeviceFallsBackToTheDefault)
{
    const QUuid id = QUuid::createUuid();
    // A 10000-byte file already sits at this session's path. A frameCount equal to played
    // afterwards shows it was replaced rather than appended to.
    QDir().mkpath(base);
    QFile old(capture->recordingPath(id));
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write(QByteArray(10000, 'x'));
    old.close();
    selected = 7;
    // Device 7 is given a non-zero status. The start still succeeds with no device recorded as
    // started, meaning the default was used.
    input.setDeviceStatus(7, -5);
    ASSERT_EQ(start(id), std::nullopt);
    EXPECT_EQ(input.lastStartedDevice(), std::nullopt);
    const qint64 played = input.playTone(440, 0.3, 0.1);
    const auto recording = stop(id);
    ASSERT_TRUE(recording.ok());
    EXPECT_EQ(AudioFileReader::readAll(recording.value().url).frameCount, played);

    // Device 9 has no status set, so the engine starts on it as chosen.
    selected = 9;
    const QUuid next = QUuid::createUuid();
    ASSERT_EQ(start(next), std::nullopt);
    EXPECT_EQ(input.lastStartedDevice(), AudioDeviceId(9));
    capture->cancelSession();
}

TEST_F(Capture, CancelRemovesTheFileAndTheSweepSparesARunningSession)
{
    const QUuid id = QUuid::createUuid();
    ASSERT_EQ(start(id), std::nullopt);
    input.playTone(440, 0.3, 0.1);
    // The sweep runs while a session is recording and must leave its one file in place.
    capture->sweepStaleRecordings();
    EXPECT_EQ(entries().size(), 1);
    capture->cancelSession();
    EXPECT_FALSE(capture->isCapturing());
    // The file disappears asynchronously after the cancel, hence the wait.
    ASSERT_TRUE(test::runUntil([&] { return entries().isEmpty(); }));
    capture->cancelSession(); // harmless with none

    QFile leftover(base + QStringLiteral("/OLD.caf"));
    ASSERT_TRUE(leftover.open(QIODevice::WriteOnly));
    leftover.close();
    // With no session running, the sweep removes the leftover and then the emptied folder itself.
    capture->sweepStaleRecordings();
    EXPECT_FALSE(QFileInfo::exists(base));
    capture->sweepStaleRecordings(); // no folder: nothing
    EXPECT_FALSE(QFileInfo::exists(base));
}

TEST_F(Capture, ACancelledStartCleansUpAfterItselfAndSparesTheNextSession)
{
    // The first start stays blocked inside the engine factory until releaseFirstEngine, which lets
    // the cancel land mid-start.
    holdFirstEngine = true;
    const QUuid first = QUuid::createUuid();
    std::optional<std::optional<Error>> firstOutcome;
    capture->startSession(first, [&](std::optional<Error> e) { firstOutcome = e; });
    ASSERT_TRUE(test::runUntil([&] { return asked() == 1; }));
    capture->cancelSession();
    EXPECT_FALSE(capture->isCapturing());

    const QUuid second = QUuid::createUuid();
    // The second start gets its own engine at once, because only the first request is held.
    ASSERT_EQ(start(second), std::nullopt);
    releaseFirstEngine();
    ASSERT_TRUE(test::runUntil([&] { return firstOutcome.has_value(); }));
    // Once released, the cancelled start answers noActiveSession, leaves no file for its id and
    // does not disturb the running second session.
    EXPECT_EQ(*firstOutcome, Error::noActiveSession());
    EXPECT_TRUE(capture->isCapturing());
    EXPECT_FALSE(QFileInfo::exists(capture->recordingPath(first)));
    // One live engine remains, the second session's, so the late first engine was not kept.
    EXPECT_EQ(input.liveEngines(), 1);

    const qint64 played = input.playTone(500, 0.3, 0.2);
    const auto recording = stop(second);
    ASSERT_TRUE(recording.ok());
    EXPECT_EQ(AudioFileReader::readAll(recording.value().url).frameCount, played);
    EXPECT_EQ(entries(), QStringList{QFileInfo(recording.value().url).fileName()});
}

TEST_F(Capture, TheFolderIsPrivateAndLinksAreNeverFollowed)
{
    // A folder of the wrong mode is made private again.
    QDir().mkpath(base);
    // These permissions give mode 0755; the start must set the folder back to 0700.
    QFile::setPermissions(base, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                    | QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::ExeOther);
    QUuid id = QUuid::createUuid();
    ASSERT_EQ(start(id), std::nullopt);
    EXPECT_EQ(modeOf(base), 0700);
    capture->cancelSession();

    // A link inside the folder: the sweep removes the link, not what it points to.
    const QString outside = root + QStringLiteral("/precious.txt");
    QFile precious(outside);
    ASSERT_TRUE(precious.open(QIODevice::WriteOnly));
    precious.write("keep me");
    precious.close();
    const QString outsideDir = root + QStringLiteral("/precious-dir");
    QDir().mkpath(outsideDir);
    QFile(outside).copy(outsideDir + QStringLiteral("/inner.txt"));
    ASSERT_TRUE(QFile::link(outside, base + QStringLiteral("/link.caf")));
    ASSERT_TRUE(QFile::link(outsideDir, base + QStringLiteral("/linkdir")));
    capture->sweepStaleRecordings();
    EXPECT_FALSE(QFileInfo::exists(base));
    EXPECT_TRUE(QFileInfo::exists(outside));
    EXPECT_TRUE(QFileInfo::exists(outsideDir + QStringLiteral("/inner.txt")));

    // The folder itself planted as a link: the start fails, the sweep removes only the link.
    ASSERT_TRUE(QFile::link(outsideDir, base));
    test::DictationLog log;
    const auto linked = start(QUuid::createUuid());
    // The error text names the folder and why it is unusable, and description prefixes the message
    // shown to the user.
    EXPECT_EQ(linked, Error::recordingFolderUnusable(base + QStringLiteral(" is a link, not a folder.")));
    EXPECT_EQ(linked.value_or(Error::noActiveSession()).description(),
              QStringLiteral("Speak can't record: %1 is a link, not a folder.").arg(base));
    EXPECT_EQ(log.lines(), QStringList{QStringLiteral("critical: Dictation audio capture failed")});
    // Nothing was written through the link into the folder it points to.
    EXPECT_EQ(QDir(outsideDir).entryList(QDir::Files), QStringList{QStringLiteral("inner.txt")});
    capture->sweepStaleRecordings();
    EXPECT_FALSE(QFileInfo(base).isSymLink());
    EXPECT_TRUE(QFileInfo::exists(outsideDir + QStringLiteral("/inner.txt")));

    // A plain file in its place, or a folder that is not ours, fails the start too.
    QFile blocker(base);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    EXPECT_EQ(start(QUuid::createUuid()), Error::recordingFolderUnusable(base + QStringLiteral(" is a file, not a folder.")));
    QFile::remove(base);
    // Handing the folder to someone else takes root (CI runs as root).
    KELVARA_REQUIRE_STARTED(geteuid() == 0, QStringLiteral("a folder owned by someone else needs root to make"));
    QDir().mkpath(base);
    // Hands the folder to a different uid and gid, so it is no longer owned by the running user.
    ASSERT_EQ(chown(QFile::encodeName(base).constData(), 65534, 65534), 0);
    EXPECT_EQ(start(QUuid::createUuid()), Error::recordingFolderUnusable(base + QStringLiteral(" belongs to another user.")));
    // The refused start wrote no recording into the foreign folder.
    EXPECT_TRUE(QDir(base).entryList(QDir::Files).isEmpty());
}

namespace {
// A transcriber that hears nothing, so the service can be built without real speech recognition.
struct NothingHeard : DictationTranscribing {
    QString transcribeDictation(const QString&) override { return {}; }
    QStringList transcribeDictationSegments(const QString&) override { return {}; }
};
} // namespace

TEST_F(Capture, TerminationCancelsTheSessionAndSweepsTheFolder)
{
    // Settings enable hold-to-talk with cleanup off, accessibility is granted, and no language
    // model is supplied.
    DictationService service(
        *capture, std::make_shared<NothingHeard>(),
        [] { return DictationSettings{true, DictationActivationMode::holdToTalk, DictationHotkey::controlOption(),
                                      DictationCleanupAggressiveness::off}; },
        [] { return DictationPermissionContract(DictationAccessibilityPermissionStatus::granted, QUrl()); },
        [] { return false; }, [] { return std::shared_ptr<LanguageModel>(); }, 0.8);
    std::optional<SessionResult<QUuid>> started;
    service.beginHoldToTalk([&](SessionResult<QUuid> r) { started = r; });
    ASSERT_TRUE(test::runUntil([&] { return started.has_value(); }));
    ASSERT_TRUE(started->ok());
    input.playTone(440, 0.3, 0.1);
    EXPECT_EQ(entries().size(), 1);
    // terminationCleanup must, in one call, return the service to idle, stop capturing and remove
    // the folder with its recording.
    service.terminationCleanup();
    EXPECT_EQ(service.state(), DictationState::idle);
    EXPECT_FALSE(capture->isCapturing());
    EXPECT_FALSE(QFileInfo::exists(base));
}
