/*
 * Runs dictation end to end against real audio and accessibility back ends, once per server that
 * KELVARA_ON_BOTH_SERVERS supplies. Each audio test first points XDG_RUNTIME_DIR at a private
 * temporary folder, so the capture service's default base directory and its sweeps stay inside the
 * test. The sentence test records synthesized speech through LiveDictation, first without cleanup
 * and then with a fake chat server, and expects the key words and no leftover recordings. The
 * accessibility test checks trust on a private session bus and on an address where nothing
 * listens.
 */
#include "LiveDictation.h"

#include "FakeLMStudioServer.h"
#include "LiveAudio.h"
#include "core/dictation/AccessibilityPermissionService.h"
#include "core/dictation/DictationAudioCaptureService.h"
#include "core/dictation/DictationService.h"
#include "platform/accessibility/AtSpiAccessibilityTrust.h"
#include "platform/audio/AudioFileReader.h"
#include "platform/audio/AudioPlatform.h"
#include "support/PrivateSessionBus.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace kelvara;
using namespace kelvara::test;

namespace {

// The recordings go to a runtime folder of this test.
void useTestRuntimeFolder()
{
    const QString runtime = makeTempDir(QStringLiteral("runtime"));
    ::chmod(QFile::encodeName(runtime).constData(), 0700);
    // Must run before defaultBaseDirectory is read, since the recording paths are expected to
    // begin under this variable.
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
}

QStringList recordings()
{
    return QDir(DictationAudioCaptureService::defaultBaseDirectory()).entryList(QDir::Files | QDir::NoDotAndDotDot);
}

// Counts how many words occur as substrings of the lowercased text, so the words must themselves
// be lowercase.
int found(const QStringList& words, const QString& text)
{
    int n = 0;
    for (const QString& word : words)
        n += text.toLower().contains(word) ? 1 : 0;
    return n;
}

const QString kSaid = QStringLiteral("Please send the quarterly report to the finance team today.");
const QStringList kKeyWords = {QStringLiteral("send"), QStringLiteral("report"), QStringLiteral("finance"),
                               QStringLiteral("team"), QStringLiteral("today")};

class DictationLive : public OnLiveServer {};
KELVARA_ON_BOTH_SERVERS(DictationLive);

} // namespace

TEST_P(DictationLive, AToneInTheMicrophoneLandsInTheRecordingInTheSourcesFormat)
{
    useTestRuntimeFolder();
    const QString tone = makeTone(makeTempDir(QStringLiteral("tone")), 660, 1.0);
    ASSERT_FALSE(tone.isEmpty());
    // A fresh engine reports the source format that the recording must match exactly.
    const AudioFormat sourceFormat = AudioPlatform::makeInputEngine()->inputFormat();
    ASSERT_TRUE(sourceFormat.isValid());

    DictationAudioCaptureService capture(DictationAudioCaptureService::defaultBaseDirectory(),
                                         [] { return AudioPlatform::makeInputEngine(); },
                                         [] { return std::optional<AudioDeviceId>(); }, AudioPlatform::permissionProbe());
    const QUuid id = QUuid::createUuid();
    std::optional<std::optional<DictationServiceError>> started;
    capture.startSession(id, [&](std::optional<DictationServiceError> e) { started = e; });
    ASSERT_TRUE(runUntil([&] { return started.has_value(); }));
    ASSERT_EQ(*started, std::nullopt);
    ASSERT_TRUE(playInto(tone, server.micSink));
    std::optional<SessionResult<DictationAudioRecording>> stopped;
    capture.stopSession(id, [&](SessionResult<DictationAudioRecording> r) { stopped = r; });
    ASSERT_TRUE(runUntil([&] { return stopped.has_value(); }));
    ASSERT_TRUE(stopped->ok());

    const QString path = stopped->value().url;
    EXPECT_TRUE(path.startsWith(qEnvironmentVariable("XDG_RUNTIME_DIR") + QStringLiteral("/KelvaraDictation/")));
    QFile header(path);
    ASSERT_TRUE(header.open(QIODevice::ReadOnly));
    EXPECT_EQ(header.read(4), QByteArray("caff"));
    const auto contents = AudioFileReader::readAll(path);
    EXPECT_EQ(contents.format, sourceFormat);
    EXPECT_GT(contents.durationSeconds(), 0.8);
    std::vector<float> mono;
    // With interleaved samples, index f times channelCount is the first channel of frame f.
    for (qint64 f = 0; f < contents.frameCount; ++f)
        mono.push_back(contents.samples[size_t(f * contents.format.channelCount)]);
    // More than half of the first channel must be the 660 Hz tone.
    EXPECT_GT(toneShare(mono, int(contents.format.sampleRate), 660), 0.5);
    QFile::remove(path);
    // With its only file removed, the sweep deletes the now empty folder.
    capture.sweepStaleRecordings();
    EXPECT_FALSE(QFileInfo::exists(DictationAudioCaptureService::defaultBaseDirectory()));
}

TEST_P(DictationLive, ASpokenSentenceHeldToTalkGivesItsWordsAndTheServersCleanUp)
{
    useTestRuntimeFolder();
    const QString utterance = speakToFile(kSaid, makeTempDir(QStringLiteral("speech")));

    {
        LiveDictation off(DictationCleanupAggressiveness::off, std::nullopt);
        const auto outcome = off.dictate(utterance, server.micSink);
        ASSERT_TRUE(outcome.text.has_value()) << (outcome.error ? outcome.error->description().toStdString() : "");
        // Four of the five key words are enough, which tolerates one misheard word.
        EXPECT_GE(found(kKeyWords, *outcome.text), 4) << outcome.text->toStdString();
        EXPECT_EQ(off.service().state(), DictationState::idle);
        EXPECT_TRUE(recordings().isEmpty()) << recordings().join(", ").toStdString();
    }

    FakeLMStudioServer lmStudio;
    const QString cleaned = QStringLiteral("Please send the quarterly report to Finance today.");
    lmStudio.setChatContent(cleaned);
    // A generous budget: this checks the road to the server, not its speed.
    LiveDictation standard(DictationCleanupAggressiveness::standard, lmStudio.baseURL(), 10.0);
    const auto outcome = standard.dictate(utterance, server.micSink);
    ASSERT_TRUE(outcome.text.has_value()) << (outcome.error ? outcome.error->description().toStdString() : "");
    // Every recognised segment was replaced by the server's answer.
    EXPECT_TRUE(outcome.text->startsWith(cleaned)) << outcome.text->toStdString();
    // Removing every copy of the cleaned sentence leaves only whitespace, so no raw recognized
    // text survived.
    EXPECT_TRUE(QString(*outcome.text).remove(cleaned).trimmed().isEmpty()) << outcome.text->toStdString();
    bool sawCleanup = false;
    for (const auto& request : lmStudio.requests())
        sawCleanup = sawCleanup || request.body.contains("Dictated text:");
    EXPECT_TRUE(sawCleanup);
    EXPECT_TRUE(recordings().isEmpty()) << recordings().join(", ").toStdString();
}

TEST(AccessibilityLive, RevokedOnAFreshSessionGrantedAfterTheRequestAndRevokedWithoutABus)
{
    const bool haveLauncher = QFile::exists(QStringLiteral("/usr/libexec/at-spi-bus-launcher"));
    PrivateSessionBus bus;
    // A missing launcher or a bus that will not start skips the test locally but fails it in CI.
    if (!haveLauncher || !bus.start()) {
        const std::string why = haveLauncher ? bus.error.toStdString() : "at-spi2-core is not installed";
        if (inCI())
            FAIL() << why;
        GTEST_SKIP() << why;
    }
    // The request's choice is saved in the desktop settings of this test's HOME only.
    ASSERT_TRUE(qEnvironmentVariable("HOME").startsWith(sandboxDir()));

    AtSpiAccessibilityTrust trust(bus.address);
    AccessibilityPermissionService service(DictationPermissionContract::defaultAccessibilitySettingsURL(),
                                           [&] { return trust.isProcessTrusted(); }, [&] { return trust.requestTrust(); },
                                           [](const QUrl&) {});
    EXPECT_EQ(service.currentStatus(), DictationAccessibilityPermissionStatus::revoked);
    EXPECT_FALSE(service.currentPermissionContract().canStartDictation());
    EXPECT_EQ(service.requestPermission(), DictationAccessibilityPermissionStatus::granted);
    EXPECT_EQ(service.currentStatus(), DictationAccessibilityPermissionStatus::granted);

    // A socket path in an empty temporary folder, so nothing answers on it.
    AtSpiAccessibilityTrust nowhere(QStringLiteral("unix:path=") + makeTempDir(QStringLiteral("no-bus")) + QStringLiteral("/socket"));
    EXPECT_FALSE(nowhere.isProcessTrusted());
    // Without a bus, both checking trust and asking for it answer false instead of failing.
    EXPECT_FALSE(nowhere.requestTrust());
}
