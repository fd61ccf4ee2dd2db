/*
 * Tests DictationTranscriber over a fake speech engine: segments come back sorted by start time,
 * every back-end failure becomes one error with one critical log line, and the vocabulary reaches
 * each analysis. A last test runs the shared real back end on a fixture recording converted to the
 * capture's CAF format.
 */
#include "DictationTestSupport.h"

#include "core/common/Clock.h"
#include "core/common/DefaultsStore.h"
#include "core/dictation/DictationServiceError.h"
#include "core/dictation/DictationTranscriber.h"
#include "core/transcription/SpeechAnalyzerTranscriptionBackend.h"
#include "core/transcription/SpeechModelDiagnosticsStore.h"
#include "core/transcription/VocabularyStore.h"
#include "platform/audio/AudioConverter.h"
#include "platform/audio/AudioFileWriter.h"
#include "platform/speech/FakeSpeechEngine.h"
#include "platform/speech/SpeechFixtures.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace kelvara;

namespace {
// Members are built in declaration order, so engine, clock and diagnostics exist before the
// backend that takes them, and defaults exists before vocabulary.
struct Transcriber : ::testing::Test {
    ManualClock clock;
    FakeSpeechEngine engine;
    SpeechModelDiagnosticsStore diagnostics{clock, [] { return std::optional<qint64>(41'000'000'000); }};
    SpeechAnalyzerTranscriptionBackend backend{engine, clock, diagnostics};
    DefaultsStore defaults{test::makeTempDir(QStringLiteral("vocab")) + QStringLiteral("/d.ini")};
    VocabularyStore vocabulary{defaults};
    DictationTranscriber transcriber{backend, vocabulary};
};
} // namespace

TEST_F(Transcriber, SegmentsComeBackInSpokenOrderWithEqualStartsStable)
{
    const QString path = QStringLiteral("/run/x.caf");
    // The starts are 1.2, 0.0 and 1.2. Sorting by start puts A first, and B stays ahead of C
    // although C ends earlier (1.5 against 2.0), so equal starts keep the engine's order.
    engine.setResults(path, {{QStringLiteral("B"), 1.2, 2.0, true},
                             {QStringLiteral("A"), 0.0, 1.0, true},
                             {QStringLiteral("C"), 1.2, 1.5, true}});
    EXPECT_EQ(transcriber.transcribeDictationSegments(path), (QStringList{"A", "B", "C"}));
    // The joined text is the same segments separated by single spaces.
    EXPECT_EQ(transcriber.transcribeDictation(path), QStringLiteral("A B C"));
    ASSERT_FALSE(engine.analyses().isEmpty());
    EXPECT_EQ(engine.analyses().last().locale, QStringLiteral("en_US"));

    // No results give an empty list, not an error.
    engine.setResults(path, {});
    EXPECT_EQ(transcriber.transcribeDictationSegments(path), QStringList{});
}

TEST_F(Transcriber, AnyBackEndFailureIsTranscriptionFailedWithOneLogLine)
{
    test::DictationLog log;
    const QString path = QStringLiteral("/run/y.caf");
    engine.setAnalysisFailure(path, SpeechEngineError(SpeechEngineError::Kind::recognitionFailed, QStringLiteral("secret words")));
    struct Case {
        std::function<void()> script;
        QString path;
    };
    // There are three ways to fail: the analysis failure set above, a path the engine has no
    // results for, and an unavailable engine. Each script stays in effect for the cases after it.
    const Case cases[] = {
        {[] {}, path},
        {[] {}, QStringLiteral("/nonexistent/missing.caf")},
        {[this] { engine.setAvailable(false); }, path},
    };
    for (const auto& c : cases) {
        c.script();
        // Clearing after the script leaves only the lines written by the transcription call.
        log.clear();
        try {
            transcriber.transcribeDictationSegments(c.path);
            FAIL() << c.path.toStdString();
        } catch (const DictationServiceError& error) {
            EXPECT_EQ(error, DictationServiceError::transcriptionFailed());
        }
        // Each failure writes exactly one line, and its fixed text carries none of the engine's
        // message.
        EXPECT_EQ(log.lines(), QStringList{QStringLiteral("critical: Dictation transcription failed")});
    }
}

TEST_F(Transcriber, TheVocabularyIsReadAfreshForEachDictation)
{
    const QString path = QStringLiteral("/run/z.caf");
    engine.setResults(path, {{QStringLiteral("hi"), 0, 1, true}});
    transcriber.transcribeDictationSegments(path);
    // The default vocabulary already supplies Kubernetes. Zanzibar, added between calls, shows up
    // in the next analysis, so the store is read on each call.
    EXPECT_TRUE(engine.analyses().last().contextualStrings.contains(QStringLiteral("Kubernetes")));
    vocabulary.add(QStringLiteral("Zanzibar"));
    transcriber.transcribeDictationSegments(path);
    EXPECT_TRUE(engine.analyses().last().contextualStrings.contains(QStringLiteral("Zanzibar")));
}

TEST(DictationTranscriberOnTheDevice, ARecordingInTheCaptureFormatIsHeard)
{
    namespace fx = test::SpeechFixtures;
    ASSERT_TRUE(fx::testdataInstalled()) << "pocketsphinx-testdata is not installed";
    // "go forward ten meters", written as the capture writes: CAF, float, 48 kHz stereo.
    const auto speech = fx::speech(QStringLiteral("goforward.raw"));
    std::vector<float> mono16k;
    // Dividing signed 16-bit samples by 32768 maps them into the float range [-1, 1).
    for (int16_t s : speech)
        mono16k.push_back(float(s) / 32768.0f);
    auto converter = AudioConverter::make(AudioFormat{16000, 1}, AudioFormat{48000, 1});
    ASSERT_TRUE(converter);
    std::vector<float> mono48k;
    converter->convert(mono16k.data(), qint64(mono16k.size()), mono48k);
    // Flush appends the output the converter still holds after the last input.
    converter->flush(mono48k);
    std::vector<float> stereo;
    // Writing each mono sample twice makes interleaved left-right stereo frames.
    for (float s : mono48k) {
        stereo.push_back(s);
        stereo.push_back(s);
    }
    const QString path = test::makeTempDir(QStringLiteral("caf")) + QStringLiteral("/recording.caf");
    {
        AudioFileWriter writer(path, AudioFormat{48000, 2}, SampleEncoding::float32, AudioContainer::caf);
        // The count passed is frames, one per mono sample, not the stereo vector's length.
        writer.write(stereo.data(), qint64(mono48k.size()));
    }
    DefaultsStore defaults(test::makeTempDir(QStringLiteral("vocab")) + QStringLiteral("/d.ini"));
    VocabularyStore vocabulary(defaults);
    DictationTranscriber transcriber(SpeechAnalyzerTranscriptionBackend::shared(), vocabulary);
    // Only two words are checked, lowercased, so small recognition differences still pass.
    const QString heard = transcriber.transcribeDictation(path).toLower();
    EXPECT_TRUE(heard.contains(QStringLiteral("forward"))) << heard.toStdString();
    EXPECT_TRUE(heard.contains(QStringLiteral("meters"))) << heard.toStdString();
}
