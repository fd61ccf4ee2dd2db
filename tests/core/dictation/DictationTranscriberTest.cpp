#include "DictationTestSupport.h"

#include "core/common/Clock.h"
#include "core/common/DefaultsStore.h"
#include "core/dictation/DictationServiceError.h"
#include "core/dictation/DictationTranscriber.h"
#include "core/transcription/SpeechAnalyzerTranscriptionBackend.h"
#include "core/transcription/SpeechModelDiagnosticsStore.h"
#include "core/transcription/VocabularyStore.h"
#include "platform/speech/FakeSpeechEngine.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace kelvara;

namespace {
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
    engine.setResults(path, {{QStringLiteral("B"), 1.2, 2.0, true},
                             {QStringLiteral("A"), 0.0, 1.0, true},
                             {QStringLiteral("C"), 1.2, 1.5, true}});
    EXPECT_EQ(transcriber.transcribeDictationSegments(path), (QStringList{"A", "B", "C"}));
    EXPECT_EQ(transcriber.transcribeDictation(path), QStringLiteral("A B C"));
    ASSERT_FALSE(engine.analyses().isEmpty());
    EXPECT_EQ(engine.analyses().last().locale, QStringLiteral("en_US"));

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
    const Case cases[] = {
        {[] {}, path},
        {[] {}, QStringLiteral("/nonexistent/missing.caf")},
        {[this] { engine.setAvailable(false); }, path},
    };
    for (const auto& c : cases) {
        c.script();
        log.clear();
        try {
            transcriber.transcribeDictationSegments(c.path);
            FAIL() << c.path.toStdString();
        } catch (const DictationServiceError& error) {
            EXPECT_EQ(error, DictationServiceError::transcriptionFailed());
        }
        EXPECT_EQ(log.lines(), QStringList{QStringLiteral("critical: Dictation transcription failed")});
    }
}

TEST_F(Transcriber, TheVocabularyIsReadAfreshForEachDictation)
{
    const QString path = QStringLiteral("/run/z.caf");
    engine.setResults(path, {{QStringLiteral("hi"), 0, 1, true}});
    transcriber.transcribeDictationSegments(path);
    EXPECT_TRUE(engine.analyses().last().contextualStrings.contains(QStringLiteral("Kubernetes")));
    vocabulary.add(QStringLiteral("Zanzibar"));
    transcriber.transcribeDictationSegments(path);
    EXPECT_TRUE(engine.analyses().last().contextualStrings.contains(QStringLiteral("Zanzibar")));
}
