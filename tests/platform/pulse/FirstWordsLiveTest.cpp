// Speech that begins as Record is pressed, played into the test server's microphone and heard by
// the device's recogniser in the first chunk.
#include "LiveAudio.h"
#include "LiveCapture.h"
#include "SpokenFixtures.h"

#include "core/common/Clock.h"
#include "core/transcription/BackendPipelineSpeech.h"
#include "core/transcription/SpeechAnalyzerTranscriptionBackend.h"
#include "core/transcription/SpeechModelDiagnosticsStore.h"
#include "platform/audio/AudioFileWriter.h"
#include "platform/audio/PulseContext.h"
#include "platform/speech/PocketSphinxSpeechEngine.h"
#include "support/TestSupport.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QUuid>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace kelvara;

namespace {
class FirstWordsLive : public test::OnLiveServer {};
KELVARA_ON_BOTH_SERVERS(FirstWordsLive);
} // namespace

TEST_P(FirstWordsLive, SpeechStartedAsRecordIsPressedHasItsFirstWordInTheTranscript)
{
    const QString dir = test::makeTempDir(QStringLiteral("first-words"));
    const QString speech = dir + QStringLiteral("/speech.wav");
    const std::vector<float> said = test::Spoken::say(QStringLiteral("Budget review starts now with the sales numbers."), 48000);
    {
        AudioFileWriter writer(speech, AudioFormat{48000, 1}, SampleEncoding::pcm16);
        writer.write(said.data(), qint64(said.size()));
    }

    test::LiveCapture capture(dir + QStringLiteral("/") + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
    // Record is pressed; the user speaks as soon as the microphone's stream is open, while the
    // rest of the recording (the system audio) is still coming up. Speech played before then is
    // lost to any recorder: the idle mic sink renders a new player up to 2 s ahead at once, into a
    // monitor that nobody records yet.
    PulseContext pulse;
    std::atomic<bool> started{false};
    std::atomic<bool> failed{false};
    QElapsedTimer sinceRecord;
    sinceRecord.start();
    std::thread record([&] {
        try {
            capture.service().startCapture(QUuid::createUuid(), QFileInfo(capture.micChunk(0)).path());
        } catch (...) {
            failed = true;
        }
        started = true;
    });
    // Each look asks the server, so the time found errs late by at most one look.
    const bool micOpen = test::runUntil([&] { return failed || test::recordingTheMicrophone(pulse); }, std::chrono::seconds(30));
    const qint64 openedAfterMs = sinceRecord.elapsed();
    test::Player player(speech, server.micSink);
    test::runUntil([&] { return started.load(); }, std::chrono::seconds(30));
    record.join();
    ASSERT_FALSE(failed);
    ASSERT_TRUE(micOpen);
    // Words said before the stream is open are lost, so it opens before a first short word ends:
    // about 10 ms on an idle machine, under 100 ms with the processors four times over-committed.
    RecordProperty("microphoneOpenMs", int(openedAfterMs));
    EXPECT_LT(openedAfterMs, 500) << "the microphone's stream opened " << openedAfterMs << " ms after Record";
    ASSERT_TRUE(player.started());
    ASSERT_TRUE(capture.service().isRecording());
    // The player ends once the sink has played the sentence, however late it began; what it
    // played last reaches the chunk with the blocks after it.
    ASSERT_TRUE(test::runUntil([&] { return !player.playing(); }, std::chrono::seconds(30))) << "the player never ended";
    const qint64 heardAtTheEnd = test::headerFrames(capture.micChunk(0));
    EXPECT_TRUE(test::runUntil([&] { return test::headerFrames(capture.micChunk(0)) >= heardAtTheEnd + 16000 / 2; },
                               std::chrono::seconds(30)));
    capture.stop();
    ASSERT_TRUE(capture.events().contains(QStringLiteral("chunk 0"))) << capture.events().join(QLatin1Char(' ')).toStdString();

    SpeechModelDiagnosticsStore diagnostics(Clock::system());
    PocketSphinxSpeechEngine engine(PocketSphinxSpeechEngine::Settings{{QStringLiteral("/usr/share/pocketsphinx/model/en-us")}});
    SpeechAnalyzerTranscriptionBackend backend(engine, Clock::system(), diagnostics);
    BackendPipelineSpeech recogniser(backend, diagnostics, {[] { return QStringList(); }, [](const QString&) {}});
    QString heard;
    for (const RecognizedSegment& segment : recogniser.transcribe(capture.micChunk(0), QStringLiteral("en_US"), {}, {}))
        heard += segment.text.toLower() + QLatin1Char(' ');
    EXPECT_TRUE(heard.contains(QStringLiteral("budget"))) << heard.toStdString();
}
