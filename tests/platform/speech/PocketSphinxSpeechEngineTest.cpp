/*
 * Exercises the PocketSphinx speech engine against the installed en-us model and test recordings:
 * model discovery, locales, file reading and format checks, recognition with times, contextual
 * bias, parallel use, segmentation, lead-in audio, idle unloading and memory release. Helpers at
 * the top build engine settings, run one analysis while collecting each streamed result, and join
 * or search the texts of those results. The longest tests decode every file twice at once, with
 * and without the seed terms, under a Progress deadline that cancels both decodes. The SoundAlikes
 * tests use small dictionaries written by the test and a probability function defined in it, with
 * no model loaded.
 */
#include "platform/speech/SpeechFixtures.h"

#include "core/transcription/VocabularyStore.h"
#include "platform/audio/AudioPlatformError.h"
#include "platform/speech/PocketSphinxDecoder.h"
#include "platform/speech/PocketSphinxSpeechEngine.h"
#include "platform/speech/SoundAlikes.h"
#include "platform/speech/SpeechEngineError.h"
#include "support/TestSupport.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <gtest/gtest.h>

#include <malloc.h>
#include <sndfile.h>

#include <cstring>
#include <future>
#include <limits>
#include <mutex>
#include <optional>

using namespace kelvara;
namespace fx = kelvara::test::SpeechFixtures;

namespace {

// Most tests read this folder directly, and linkedModelCopy links to its files. SetUp skips or
// fails the test when this folder is not a complete model.
const QString kSystemModel = QStringLiteral("/usr/share/pocketsphinx/model/en-us");

// Settings with a single model folder. maxDecoders limits how many decoders the engine may hold
// loaded. Several tests pass 1 so that every analysis shares one decoder.
PocketSphinxSpeechEngine::Settings settingsFor(const QString& dir, int maxDecoders = 2)
{
    PocketSphinxSpeechEngine::Settings settings;
    settings.modelDirectories << dir;
    settings.maxDecoders = maxDecoders;
    return settings;
}

// Runs one analysis and collects the results in the order the engine passes them to the callback.
// The report is copied out only when the caller asks for it. Exceptions from analyzeFile reach the
// caller, and failureOf depends on that.
QList<SpeechResult> analyze(SpeechEngine& engine, const QString& path, const QStringList& context = {},
                            SpeechAnalysisReport* report = nullptr, const std::function<bool()>& isCancelled = {})
{
    QList<SpeechResult> results;
    SpeechAnalysisRequest request;
    request.audioPath = path;
    request.locale = QStringLiteral("en_US");
    request.contextualStrings = context;
    request.isCancelled = isCancelled;
    // The callback appends to the local list by reference. This works because analyzeFile has
    // returned by the time the list is returned.
    const SpeechAnalysisReport r = engine.analyzeFile(request, [&](const SpeechResult& result) { results << result; });
    if (report)
        *report = r;
    return results;
}

// Like analyze, but it hands the engine audio to hear before the file. The lead-in carries no
// context list and no report.
QList<SpeechResult> analyzeAfter(SpeechEngine& engine, const std::vector<int16_t>& leadIn, const QString& path)
{
    QList<SpeechResult> results;
    SpeechAnalysisRequest request;
    request.audioPath = path;
    request.locale = QStringLiteral("en_US");
    for (const int16_t s : leadIn)
        request.leadIn.push_back(float(s) / 32768.0f);
    engine.analyzeFile(request, [&](const SpeechResult& result) { results << result; });
    return results;
}

// Joins the texts with single spaces. Empty texts are dropped, so a result that heard nothing
// leaves no double space and quiet audio gives an empty string.
QString textOf(const QList<SpeechResult>& results)
{
    QStringList parts;
    for (const auto& r : results)
        if (!r.text.isEmpty())
            parts << r.text;
    return parts.join(u' ');
}

// The first result whose text holds word.
const SpeechResult* resultWith(const QList<SpeechResult>& results, const QString& word)
{
    // Compares whole words through fx::words, so "forward" does not match inside a longer word.
    // The pointer points into the caller's list and is valid only while that list lives unchanged.
    for (const auto& r : results)
        if (fx::words(r.text).contains(word))
            return &r;
    return nullptr;
}

// "file" for an unreadable file, the engine error's kind otherwise.
QString failureOf(SpeechEngine& engine, const QString& path)
{
    // AudioPlatformError is checked first. Only an error of the speech engine itself yields its
    // kind's name, such as "audioFormatUnsupported". An analysis that returns normally gives "no
    // error".
    try {
        analyze(engine, path);
    } catch (const AudioPlatformError&) {
        return QStringLiteral("file");
    } catch (const SpeechEngineError& error) {
        return QString::fromLatin1(toString(error.kind()));
    }
    return QStringLiteral("no error");
}

// A model folder made of links to the installed model's files, so a test can take one away.
QString linkedModelCopy(const QStringList& leaveOut = {})
{
    // Each call makes a fresh temporary folder. The names below are relative paths that mirror the
    // installed layout, so leaveOut must use the same relative form, for example "en-us/mdef".
    const QString dir = test::makeTempDir(QStringLiteral("model"));
    QDir().mkpath(dir + QStringLiteral("/en-us"));
    for (const QString& name : {QStringLiteral("en-us.lm.bin"), QStringLiteral("cmudict-en-us.dict"), QStringLiteral("en-us/mdef"),
                                QStringLiteral("en-us/means"), QStringLiteral("en-us/variances"), QStringLiteral("en-us/sendump"),
                                QStringLiteral("en-us/transition_matrices"), QStringLiteral("en-us/feat.params"),
                                QStringLiteral("en-us/noisedict")}) {
        // Each file is added as a symbolic link to the installed one, so nothing large is copied.
        // A left-out name simply has no link.
        if (!leaveOut.contains(name))
            QFile::link(kSystemModel + u'/' + name, dir + u'/' + name);
    }
    return dir;
}

// A meeting and a dictation that name none of the seed terms, though many of their words sound like
// some: "so" and "also" (SOW), "you I" (UI), "Roy" (ROI), "plan or" (Planner), "cancel".
const QString kOrdinarySpeech = QStringLiteral(
    "The board meets on the twelfth, so I need the slides by Monday. "
    "Should I also prepare the forecast for the next quarter? "
    "I suggest we cancel ten and meet at eleven instead. "
    "So what do you think about the new design? "
    "Thank you, I will send the notes after lunch. "
    "Did you and I agree on the price last week? "
    "Roy will join us after the break. "
    "We have a lot to do before the launch. "
    "The plan or the budget, which one comes first? "
    "We spent most of the money on printing. "
    "I can sew the pieces together over the weekend. "
    "So, to sum up, we are on track for the release. "
    "Can you tell me why the report is late? "
    "We can cancel the order if the price goes up. "
    "Let me know if you need any help with the slides. "
    "It is so hard to plan when the dates keep moving. "
    "You and I both know the deadline is too tight. "
    "The planning session starts at nine tomorrow.");

// Pads both sides with spaces so a run matches whole words only. For example, the run "so i" in
// the words ["also", "i"] gives " also i ", which does not contain " so i ".
bool containsRun(const QStringList& words, const QString& run)
{
    return (u' ' + words.join(u' ') + u' ').contains(u' ' + run + u' ');
}

// How far a long test has got. Its deadline, well inside the 600 s ctest gives these tests, stops
// the decodes and fails the test with the step each line of work was on, where ctest would end it
// without a word on whether the machine or the recogniser was slow. The deadline only bounds a run
// the machine has slowed past use: no outcome depends on it.
class Progress {
public:
    // The timer starts when the object is built, so the deadline counts from the start of the test
    // and not from the first decode.
    explicit Progress(std::chrono::seconds deadline = std::chrono::seconds(540)) : deadline_(deadline) { started_.start(); }

    // lane: one line of work ("empty list"); step: what it does now. Any thread.
    void at(const QString& lane, const QString& step)
    {
        // at() can be called from both decode threads at once, and the mutex keeps their writes to
        // steps_ apart. Each lane keeps only its latest step.
        std::lock_guard lock(mutex_);
        steps_[lane] = QStringLiteral("%1 (since %2 s)").arg(step, seconds());
    }
    // Read without the lock because it touches only the elapsed timer. The cancellation callbacks
    // poll it on every check.
    bool overdue() const { return started_.hasExpired(std::chrono::milliseconds(deadline_).count()); }
    // Builds the failure message. The lanes appear in key order because steps_ is a QMap, so
    // "empty list" is listed before "seed terms".
    std::string account() const
    {
        std::lock_guard lock(mutex_);
        QString text = QStringLiteral("out of time: %1 s of %2 s gone").arg(seconds()).arg(deadline_.count());
        for (auto it = steps_.cbegin(); it != steps_.cend(); ++it)
            text += QStringLiteral("\n  %1: %2").arg(it.key(), it.value());
        return text.toStdString();
    }

private:
    // Elapsed time in seconds with one decimal, for example 12345 ms becomes "12.3".
    QString seconds() const { return QString::number(double(started_.elapsed()) / 1000.0, 'f', 1); }

    const std::chrono::seconds deadline_;
    QElapsedTimer started_;
    // mutable so that the const account() can lock it.
    mutable std::mutex mutex_;
    // Maps each lane name to its latest step text.
    QMap<QString, QString> steps_;
};

// The text of each file as the empty list hears it and as the seed terms do. Each list has a
// decoder of its own, so neither rebuilds its search for the other's list between files, and the
// two run side by side. Nothing when the deadline passed first.
struct HeardBothWays {
    // One joined text per input file, in the order of the files.
    QStringList plain;
    QStringList seeded;
};
std::optional<HeardBothWays> hearWithAndWithoutSeeds(const QStringList& wavs, Progress& progress)
{
    // Each lane builds its own engine limited to one decoder. That way its context list is set
    // once and stays in place for every file of that lane.
    auto hearAll = [&wavs, &progress](const QString& lane, const QStringList& context) -> std::optional<QStringList> {
        PocketSphinxSpeechEngine engine(settingsFor(kSystemModel, 1));
        QStringList texts;
        for (const QString& wav : wavs) {
            // texts.size() + 1 is the number of the file now being heard, counting from 1.
            progress.at(lane, QStringLiteral("file %1 of %2, %3").arg(texts.size() + 1).arg(wavs.size()).arg(QFileInfo(wav).fileName()));
            try {
                // The engine polls the deadline through isCancelled. Once it passes, the analysis
                // raises a cancelled error, which ends this lane.
                texts << textOf(analyze(engine, wav, context, nullptr, [&progress] { return progress.overdue(); }));
            } catch (const SpeechEngineError& error) {
                // Errors other than cancellation are rethrown. std::async carries them to the
                // get() call below.
                if (error.kind() != SpeechEngineError::Kind::cancelled)
                    throw;
                return std::nullopt;
            }
        }
        progress.at(lane, QStringLiteral("all %1 files heard").arg(wavs.size()));
        return texts;
    };
    // Both lanes start at once on their own threads. If plain.get() throws, the seeded future's
    // destructor still waits for its thread to end, because a std::async future does that.
    auto plain = std::async(std::launch::async, hearAll, QStringLiteral("empty list"), QStringList());
    auto seeded = std::async(std::launch::async, hearAll, QStringLiteral("seed terms"), VocabularyStore::seedTerms);
    auto plainTexts = plain.get();
    auto seededTexts = seeded.get();
    // One lane running out of time voids both results, since the comparison needs the pair.
    if (!plainTexts || !seededTexts)
        return std::nullopt;
    return HeardBothWays{*plainTexts, *seededTexts};
}

// Fixture for every test that needs the installed model and the recordings. Each test gets its own
// temporary folder in dir.
class PocketSphinxSpeechEngineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // In CI a missing package fails the run, so the suite cannot pass while skipping silently.
        // On other machines the test is skipped.
        if (!fx::testdataInstalled() || !PocketSphinxSpeechEngine::isCompleteModel(kSystemModel)) {
            if (test::inCI())
                FAIL() << "pocketsphinx-en-us and pocketsphinx-testdata are needed";
            GTEST_SKIP() << "pocketsphinx-en-us and pocketsphinx-testdata are needed";
        }
        dir = test::makeTempDir(QStringLiteral("speech"));
    }
    QString dir;
};

} // namespace

TEST_F(PocketSphinxSpeechEngineTest, AssetsAreInstalledOnlyWhenEveryModelFileIsThere)
{
    // A folder of links to all nine files counts as installed. English is the only locale: fr_FR
    // is reported as unsupported, not merely missing.
    PocketSphinxSpeechEngine complete(settingsFor(linkedModelCopy()));
    EXPECT_EQ(complete.assetStatus(QStringLiteral("en_US")), SpeechAssetStatus::installed);
    EXPECT_EQ(complete.assetStatus(QStringLiteral("fr_FR")), SpeechAssetStatus::unsupported);

    // Removing any one of these files lowers the status to supported: the locale is known, but its
    // assets are not there.
    for (const QString& missing : {QStringLiteral("en-us.lm.bin"), QStringLiteral("cmudict-en-us.dict"), QStringLiteral("en-us/mdef")}) {
        PocketSphinxSpeechEngine engine(settingsFor(linkedModelCopy({missing})));
        EXPECT_EQ(engine.assetStatus(QStringLiteral("en_US")), SpeechAssetStatus::supported) << missing.toStdString();
    }
    // A second folder is used when the first is incomplete.
    PocketSphinxSpeechEngine::Settings fallback;
    // The empty folder comes first, so installed here means the engine moved on to the second
    // folder.
    fallback.modelDirectories << test::makeTempDir(QStringLiteral("empty")) << linkedModelCopy();
    EXPECT_EQ(PocketSphinxSpeechEngine(fallback).assetStatus(QStringLiteral("en_US")), SpeechAssetStatus::installed);
}

TEST_F(PocketSphinxSpeechEngineTest, LocalesReservationsAndTheInstallationRequestThatNamesThePackage)
{
    // The folder holds no model, yet the engine still reports itself available. Locale questions
    // and reservations do not depend on the model files.
    PocketSphinxSpeechEngine engine(settingsFor(test::makeTempDir(QStringLiteral("nomodel"))));
    EXPECT_TRUE(engine.isAvailable());
    // Underscore, hyphen, lower case, the bare language and a codeset suffix all map to en_US.
    // en_GB is rejected even though it is English.
    for (const char* id : {"en_US", "en-US", "en_us", "en", "en_US.UTF-8"})
        EXPECT_EQ(engine.supportedLocale(QString::fromLatin1(id)), QStringLiteral("en_US")) << id;
    for (const char* id : {"fr_FR", "de", "", "en_GB"})
        EXPECT_FALSE(engine.supportedLocale(QString::fromLatin1(id)).has_value()) << id;

    // After releasing the only reserved locale, the list of reserved locales is empty.
    EXPECT_TRUE(engine.reserve(QStringLiteral("en_US")));
    EXPECT_EQ(engine.reservedLocales(), QStringList{QStringLiteral("en_US")});
    engine.release(QStringLiteral("en_US"));
    EXPECT_TRUE(engine.reservedLocales().isEmpty());

    // installationRequest must throw. Its error names the system package, so the user can be told
    // what to install.
    try {
        engine.installationRequest(QStringLiteral("en_US"));
        FAIL() << "a system package can't be installed from here";
    } catch (const SpeechEngineError& error) {
        EXPECT_EQ(error.kind(), SpeechEngineError::Kind::assetInstallationUnavailable);
        EXPECT_TRUE(error.description().contains(QStringLiteral("pocketsphinx-en-us"))) << error.description().toStdString();
    }
}

TEST_F(PocketSphinxSpeechEngineTest, UnreadableFilesAndOddFormatsFailCleanly)
{
    PocketSphinxSpeechEngine engine(settingsFor(kSystemModel));
    // Returns the path even when opening fails. The EXPECT inside records that failure, and the
    // analysis then sees a missing file.
    auto writeBytes = [&](const QString& name, const QByteArray& bytes) {
        QFile f(dir + u'/' + name);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return f.fileName();
    };
    const QString headerOnly = dir + QStringLiteral("/header-only.wav");
    // A valid WAV with no samples. Its bytes supply a real header, and a 20-byte piece of that
    // header makes the truncated case below.
    fx::writeWav(headerOnly, {});
    QFile header(headerOnly);
    ASSERT_TRUE(header.open(QIODevice::ReadOnly));
    const QByteArray wavHeader = header.readAll();

    // A missing file, an empty file, a cut header, text and constant bytes must each surface as
    // AudioPlatformError, reported as "file".
    for (const QString& path : {dir + QStringLiteral("/missing.wav"), writeBytes(QStringLiteral("empty.wav"), {}),
                                writeBytes(QStringLiteral("cut-header.wav"), wavHeader.left(20)),
                                writeBytes(QStringLiteral("notes.wav"), QByteArray("These are meeting notes, not audio.\n").repeated(50)),
                                writeBytes(QStringLiteral("bytes.wav"), QByteArray(4096, '\x7f'))})
        EXPECT_EQ(failureOf(engine, path), QStringLiteral("file")) << path.toStdString();

    const auto speech = fx::speech(QStringLiteral("goforward.raw"));
    const QString slow = dir + QStringLiteral("/4khz.wav");
    // Written correctly but at 4 kHz. The engine must refuse it as an unsupported format rather
    // than as an unreadable file.
    fx::writeWav(slow, speech, 4000);
    EXPECT_EQ(failureOf(engine, slow), QStringLiteral("audioFormatUnsupported"));
    const QString wide = dir + QStringLiteral("/12ch.wav");
    // Half a second of silence in 12 channels, also refused as an unsupported format.
    fx::writeWav(wide, fx::digitalSilence(0.5), 16000, 12);
    EXPECT_EQ(failureOf(engine, wide), QStringLiteral("audioFormatUnsupported"));

    // A well-formed file without samples holds no speech.
    EXPECT_TRUE(analyze(engine, headerOnly).isEmpty());
}

TEST_F(PocketSphinxSpeechEngineTest, RecognisesHumanSpeechWithTimesInTheFileWhateverItsFormat)
{
    PocketSphinxSpeechEngine engine(settingsFor(kSystemModel));
    // The timing checks below depend on where speech sits inside each recording.
    const auto goForward = fx::speech(QStringLiteral("goforward.raw"));  // "go forward ten meters"
    const auto something = fx::speech(QStringLiteral("something.raw")); // "go somewhere and do something"
    // The layout is 3 s of noise, the first phrase, 2 s of noise, the second phrase, then 1 s of
    // noise.
    const auto audio = fx::concat({fx::roomNoise(3.0), goForward, fx::roomNoise(2.0, 8), something, fx::roomNoise(1.0, 9)});
    // The second phrase starts after the 3 s of noise, the whole first phrase and the 2 s gap
    // between them.
    const double secondStart = 3.0 + fx::seconds(goForward) + 2.0;

    // One encoding of the same audio. The recognised words and their times must not depend on it.
    struct Variant {
        const char* name;
        int rate;
        int channels;
        int format;
    };
    // Microphone chunks, system-audio chunks, and an odd but convertible format.
    for (const Variant& v : {Variant{"16k-mono-pcm16", 16000, 1, SF_FORMAT_PCM_16}, Variant{"48k-stereo-float", 48000, 2, SF_FORMAT_FLOAT},
                             Variant{"22k-3ch-pcm24", 22050, 3, SF_FORMAT_PCM_24}}) {
        SCOPED_TRACE(v.name);
        const QString path = dir + u'/' + QString::fromLatin1(v.name) + QStringLiteral(".wav");
        // The same samples are written again at each rate, channel count and sample format. The
        // same path is reused for every variant.
        fx::writeWav(path, audio, v.rate, v.channels, v.format);
        const auto results = analyze(engine, path);
        const QStringList heard = fx::words(textOf(results));
        EXPECT_TRUE(heard.contains(QStringLiteral("forward")) && heard.contains(QStringLiteral("something"))) << textOf(results).toStdString();
        // The words must come in spoken order, not only both be present.
        EXPECT_LT(heard.indexOf(QStringLiteral("forward")), heard.indexOf(QStringLiteral("something")));
        // Compared with the text of both phrases, so a miss in either one raises the rate.
        const double wer = fx::wordErrorRate(fx::words(QStringLiteral("go forward ten meters go somewhere and do something")), heard);
        EXPECT_LE(wer, 0.35) << textOf(results).toStdString();

        // The speech starts about 0.45 s into each recording.
        const SpeechResult* first = resultWith(results, QStringLiteral("forward"));
        const SpeechResult* second = resultWith(results, QStringLiteral("something"));
        ASSERT_TRUE(first && second);
        // The first phrase is expected at 3.0 + 0.45 = 3.45 s. This checks that times are measured
        // in the file's own timeline, whatever its sample rate.
        EXPECT_NEAR(first->startSeconds, 3.45, 0.3);
        EXPECT_NEAR(first->endSeconds, 3.0 + 2.1, 0.4);
        EXPECT_NEAR(second->startSeconds, secondStart + 0.43, 0.3);
        // Every result must be final, must not end before it starts, and must not carry the
        // decoder's filler or markup tokens.
        for (const auto& r : results) {
            EXPECT_TRUE(r.isFinal);
            EXPECT_LE(r.startSeconds, r.endSeconds);
            EXPECT_FALSE(r.text.contains(u'<') || r.text.contains(u'[') || r.text.contains(u'(')) << r.text.toStdString();
        }
    }

    // Nothing said, nothing written: room noise, digital silence.
    for (const auto& quiet : {fx::roomNoise(6.0, 3), fx::digitalSilence(6.0)}) {
        // Both quiet cases write to one path. Each write replaces the file before it is analysed.
        const QString path = dir + QStringLiteral("/quiet.wav");
        fx::writeWav(path, quiet);
        EXPECT_TRUE(textOf(analyze(engine, path)).isEmpty());
    }

    // A file cut short in its data: what is there is recognised.
    const QString full = dir + QStringLiteral("/full.wav");
    fx::writeWav(full, fx::concat({fx::roomNoise(1.0), goForward, fx::roomNoise(20.0, 4)}));
    QFile file(full);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    file.close();
    const QString cut = dir + QStringLiteral("/cut.wav");
    QFile out(cut);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    // 44 header bytes plus 4 s × 16000 samples × 2 bytes is 128044 bytes, which keeps the phrase
    // that ends before 4 s.
    out.write(bytes.left(44 + 2 * 16000 * 4)); // header claims 23.8 s, 4 s are there
    out.close();
    // The engine must return what it could read instead of failing on the short data chunk.
    EXPECT_TRUE(fx::words(textOf(analyze(engine, cut))).contains(QStringLiteral("forward")));
}

TEST_F(PocketSphinxSpeechEngineTest, ContextualStringsBiasRecognitionTowardsTheirWords)
{
    // Jargon read by a speech synthesiser. Without context, the general model mishears most of
    // these terms.
    const QString text = QStringLiteral("Our sprint backlog for the roadmap lists the Slack and GitHub integration and the "
                                        "Salesforce API. During standup we agreed that the Docker build on Azure should use "
                                        "the SQL database.");
    const QString wav = dir + QStringLiteral("/jargon.wav");
    if (!fx::sayInto(text, wav)) {
        if (test::inCI())
            FAIL() << "festival with the cmu_us_slt_arctic_hts voice is needed";
        GTEST_SKIP() << "festival with the cmu_us_slt_arctic_hts voice is needed";
    }

    // A single decoder serves all three analyses, so it has to switch its search from no context
    // to the list and back.
    PocketSphinxSpeechEngine engine(settingsFor(kSystemModel, 1));
    const QStringList reference = fx::words(text);
    const QString plain = textOf(analyze(engine, wav));
    SpeechAnalysisReport report;
    const QStringList vocabulary = {QStringLiteral("Kubernetes"), QStringLiteral("Docker"), QStringLiteral("Azure"),
                                    QStringLiteral("SQL"),        QStringLiteral("Slack"),  QStringLiteral("GitHub"),
                                    QStringLiteral("Salesforce"), QStringLiteral("API"),    QStringLiteral("ChatGPT"),
                                    QStringLiteral("sprint"),     QStringLiteral("backlog"), QStringLiteral("standup"),
                                    QStringLiteral("roadmap"),    QStringLiteral("Power Platform")};
    // A title-like string is put before the terms. Its words do not appear in the expected
    // unrecognizable list.
    const QList<SpeechResult> biasedResults = analyze(engine, wav, QStringList{QStringLiteral("Weekly sync")} + vocabulary, &report);
    const QString biased = textOf(biasedResults);
    const double werPlain = fx::wordErrorRate(reference, fx::words(plain));
    const double werBiased = fx::wordErrorRate(reference, fx::words(biased));
    // Bias must cut the error rate by more than 0.1, not merely by some amount.
    EXPECT_LT(werBiased, werPlain - 0.1) << "plain: " << plain.toStdString() << "\nbiased: " << biased.toStdString();
    for (const char* word : {"github", "docker", "backlog", "sql"})
        EXPECT_TRUE(fx::words(biased).contains(QString::fromLatin1(word))) << word << " in " << biased.toStdString();
    // Terms with inner capitals come back spelled as listed.
    EXPECT_TRUE(biased.contains(QStringLiteral("GitHub")) && biased.contains(QStringLiteral("SQL"))) << biased.toStdString();
    // Only these two of the listed strings are reported, in their order in the list. Every other
    // word passed, including both words of "Power Platform", was usable.
    EXPECT_EQ(report.unrecognizableContextWords, (QStringList{QStringLiteral("Kubernetes"), QStringLiteral("ChatGPT")}));

    // Without strings again, the plain model is back: the bias is gone. (The decoder's search is
    // rebuilt, so a word or two may differ from the first plain run.)
    const QString again = textOf(analyze(engine, wav));
    // github must be gone again, which shows the earlier context was dropped and not carried over.
    EXPECT_FALSE(fx::words(again).contains(QStringLiteral("github"))) << again.toStdString();
    EXPECT_LE(fx::wordErrorRate(fx::words(plain), fx::words(again)), 0.15) << again.toStdString();
}

TEST_F(PocketSphinxSpeechEngineTest, ParallelAnalysesShareTheLoadedDecodersWithoutMixingResults)
{
    // preload loads the single allowed decoder before any analysis, so the three runs below
    // compete for it.
    PocketSphinxSpeechEngine engine(settingsFor(kSystemModel, 1));
    engine.preload();
    const QString a = dir + QStringLiteral("/a.wav");
    const QString b = dir + QStringLiteral("/b.wav");
    fx::writeWav(a, fx::concat({fx::roomNoise(0.5), fx::speech(QStringLiteral("goforward.raw"))}));
    fx::writeWav(b, fx::concat({fx::roomNoise(0.5), fx::speech(QStringLiteral("tidigits/dhd.2934z.raw"))}));
    // Each task copies its path, so it does not hold a reference to the lambda's parameter after
    // run returns.
    auto run = [&](const QString& path) { return std::async(std::launch::async, [&engine, path] { return textOf(analyze(engine, path)); }); };
    auto first = run(a);
    auto second = run(b);
    // The third run repeats the first file after the second one has used the decoder, so any state
    // left over would change its text.
    auto third = run(a);
    const QString textA = first.get();
    EXPECT_TRUE(fx::words(textA).contains(QStringLiteral("forward"))) << textA.toStdString();
    EXPECT_TRUE(fx::words(second.get()).contains(QStringLiteral("nine")));
    // The exact same text is expected: an analysis must start from a clean decoder state whatever
    // ran before it.
    EXPECT_EQ(third.get(), textA);
}

TEST_F(PocketSphinxSpeechEngineTest, HostileFilesGiveAnErrorOrTheirSpeechNeverACrash)
{
    PocketSphinxSpeechEngine engine(settingsFor(kSystemModel));
    const auto goForward = fx::concat({fx::roomNoise(1.0), fx::speech(QStringLiteral("goforward.raw")), fx::roomNoise(1.0, 3)});
    auto bytesOf = [](const QString& path) {
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        return f.readAll();
    };
    auto save = [&](const QString& name, const QByteArray& bytes) {
        QFile f(dir + u'/' + name);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return f.fileName();
    };
    // Writes v little-endian at byte offset at, which is the byte order of WAV header fields.
    auto put32 = [](QByteArray& b, int at, quint32 v) {
        for (int i = 0; i < 4; ++i)
            b[at + i] = char((v >> (8 * i)) & 0xff);
    };
    auto put16 = [](QByteArray& b, int at, quint16 v) {
        b[at] = char(v & 0xff);
        b[at + 1] = char(v >> 8);
    };
    const QString plain = dir + QStringLiteral("/plain.wav");
    fx::writeWav(plain, goForward);
    const QByteArray wav = bytesOf(plain);
    // Confirms the plain 44-byte layout, so the offsets below hit the right fields: 4 is the RIFF
    // size, 22 the channel count, 24 the sample rate and 40 the data size.
    ASSERT_EQ(wav.mid(36, 4), QByteArray("data"));

    // Both size fields are set near the 32-bit maximum, far larger than the file itself.
    QByteArray hugeClaims = wav;
    put32(hugeClaims, 4, 0xfffffff0u);
    put32(hugeClaims, 40, 0xffffffe0u);
    QByteArray manyChannels = wav;
    put16(manyChannels, 22, 65535);
    QByteArray zeroRate = wav;
    put32(zeroRate, 24, 0);
    QByteArray hugeRate = wav;
    put32(hugeRate, 24, 0xffffffffu);
    // Each edited header may be refused as a file error or as a format error, or may be read
    // anyway. Any other outcome, such as a different error kind, fails.
    for (const auto& [name, bytes] : {std::pair{"huge-claims.wav", hugeClaims}, std::pair{"many-channels.wav", manyChannels},
                                      std::pair{"zero-rate.wav", zeroRate}, std::pair{"huge-rate.wav", hugeRate}}) {
        const QString path = save(QString::fromLatin1(name), bytes);
        const QString outcome = failureOf(engine, path);
        EXPECT_TRUE(outcome == QStringLiteral("file") || outcome == QStringLiteral("audioFormatUnsupported") || outcome == QStringLiteral("no error"))
            << name << ": " << outcome.toStdString();
    }
    // Among the edited files, the one with oversized claims must still give its speech, because
    // its samples are intact.
    EXPECT_TRUE(fx::words(textOf(analyze(engine, save(QStringLiteral("huge-claims.wav"), hugeClaims)))).contains(QStringLiteral("forward")));

    // Telephone quality and a surround file are still speech.
    for (const auto& [rate, channels] : {std::pair{8000, 1}, std::pair{48000, 8}}) {
        const QString path = dir + QStringLiteral("/%1-%2.wav").arg(rate).arg(channels);
        fx::writeWav(path, goForward, rate, channels);
        EXPECT_TRUE(fx::words(textOf(analyze(engine, path))).contains(QStringLiteral("forward"))) << rate << " Hz " << channels << " ch";
    }

    // Float samples that are not numbers, or far out of range.
    const QString floats = dir + QStringLiteral("/float.wav");
    fx::writeWav(floats, goForward, 16000, 2, SF_FORMAT_FLOAT);
    QByteArray poisoned = bytesOf(floats);
    // Skips the "data" tag and its 4-byte size to reach the first sample.
    const int dataAt = poisoned.indexOf("data") + 8;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const float big = 3.0e38f;
    // Puts NaN, infinity and 3e38 in turn into every 37th float. The last one lands at sample 199
    // × 37 = 7363, frame 3681 of the two channels, about 0.23 s in, inside the leading room noise.
    for (int i = 0; i < 200; ++i) {
        const float v = i % 3 == 0 ? nan : i % 3 == 1 ? inf : big;
        std::memcpy(poisoned.data() + dataAt + 4 * (i * 37), &v, 4);
    }
    const QString hostile = save(QStringLiteral("poisoned.wav"), poisoned);
    // The second analysis in the message runs only when the check fails, because gtest streams a
    // message only on failure.
    EXPECT_TRUE(fx::words(textOf(analyze(engine, hostile))).contains(QStringLiteral("forward"))) << textOf(analyze(engine, hostile)).toStdString();
}

TEST_F(PocketSphinxSpeechEngineTest, ChangingContextsFreesTheModelsOfTheOldOnes)
{
    // Every meeting's title and every switch between dictation and a meeting build a new context
    // model; the ones replaced must not stay in memory for the life of the process.
    PocketSphinxDecoder decoder(kSystemModel, 0.1);
    const QStringList meeting = {QStringLiteral("Weekly roadmap sync"), QStringLiteral("Docker"), QStringLiteral("GitHub")};
    const QStringList dictation = {QStringLiteral("Docker"), QStringLiteral("GitHub"), QStringLiteral("backlog")};
    auto inUse = [] {
        // glibc's count of bytes held by malloc, both in regular chunks and in separately mapped
        // blocks.
        const struct mallinfo2 m = mallinfo2();
        return qint64(m.uordblks + m.hblkhd);
    };
    // One cycle before measuring, so that allocations made once on first use are not counted as
    // growth.
    decoder.useContext(meeting);
    decoder.useContext(dictation);
    decoder.useContext({});
    const qint64 before = inUse();
    // Five more cycles build ten context models. At about 90 kB each, keeping even three of them
    // would pass the 256 kB limit.
    for (int i = 0; i < 5; ++i) {
        decoder.useContext(meeting);
        decoder.useContext(dictation);
        decoder.useContext({});
    }
    // Each context model left behind would hold about 90 kB.
    EXPECT_LT(inUse() - before, 256 * 1024);
}

TEST_F(PocketSphinxSpeechEngineTest, ResultsEndAtPausesBetweenWordsAndAtTheLongestLength)
{
    const auto goForward = fx::speech(QStringLiteral("goforward.raw"));  // "go forward ten meters"
    const auto something = fx::speech(QStringLiteral("something.raw")); // "go somewhere and do something"
    // The two phrases follow with no silence added. Only the quiet inside the recordings separates
    // them.
    const QString path = dir + QStringLiteral("/two.wav");
    fx::writeWav(path, fx::concat({fx::roomNoise(1.0), goForward, something, fx::roomNoise(1.0, 9)}));
    // The second phrase starts right after 1 s of noise and the first phrase.
    const double secondStart = 1.0 + fx::seconds(goForward);

    auto settings = settingsFor(kSystemModel);
    // pauseMs 0 with no length limit gives the unsplit reference. The same settings object is
    // changed before each later engine is built.
    settings.pauseMs = 0;
    PocketSphinxSpeechEngine whole(settings);
    settings.pauseMs = 200;
    PocketSphinxSpeechEngine atPauses(settings);
    settings.pauseMs = 0;
    // Splitting by length alone, capped at one second per result.
    settings.maxSegmentSeconds = 1.0;
    PocketSphinxSpeechEngine atLength(settings);

    const auto unsplit = analyze(whole, path);
    const auto paused = analyze(atPauses, path);
    const auto shortened = analyze(atLength, path);
    for (const auto* results : {&paused, &shortened}) {
        // The same words in the same order, only cut into more results, each in its own stretch.
        EXPECT_EQ(textOf(*results), textOf(unsplit));
        for (qsizetype i = 0; i < results->size(); ++i) {
            EXPECT_LE(results->at(i).startSeconds, results->at(i).endSeconds);
            if (i > 0) {
                // Results must not overlap: each ends at or before the next one starts.
                EXPECT_LE(results->at(i - 1).endSeconds, results->at(i).startSeconds);
            }
        }
    }
    // The recordings' own lead-in and tail make a pause between them.
    const SpeechResult* first = resultWith(paused, QStringLiteral("forward"));
    const SpeechResult* second = resultWith(paused, QStringLiteral("something"));
    ASSERT_TRUE(first && second) << textOf(paused).toStdString();
    EXPECT_NE(first, second);
    // The 200 ms pause cuts between the phrases, so "forward" ends near the join and "something"
    // starts later than 0.2 s after it.
    EXPECT_LT(first->endSeconds, secondStart + 0.1);
    EXPECT_GT(second->startSeconds, secondStart + 0.2);
    for (const auto& r : shortened)
        EXPECT_LE(r.endSeconds - r.startSeconds, 1.0 + 1e-9) << r.text.toStdString();
    // Splitting at one second has to produce more results than the unsplit run.
    EXPECT_GT(shortened.size(), unsplit.size());
}

TEST_F(PocketSphinxSpeechEngineTest, ALeadInIsHeardButOnlyTheFilesOwnWordsComeBackInTheFilesTime)
{
    PocketSphinxSpeechEngine engine(settingsFor(kSystemModel, 1));
    const auto goForward = fx::speech(QStringLiteral("goforward.raw"));  // "go forward ten meters"
    const auto something = fx::speech(QStringLiteral("something.raw")); // "go somewhere and do something"
    const QString path = dir + QStringLiteral("/second.wav");
    // The file holds only the second phrase, after 0.5 s of noise.
    fx::writeWav(path, fx::concat({fx::roomNoise(0.5, 5), something, fx::roomNoise(1.0, 9)}));

    const auto alone = analyze(engine, path);
    // The lead-in holds the first phrase. The engine may hear it for context, but its words must
    // not come back.
    const auto after = analyzeAfter(engine, fx::concat({fx::roomNoise(1.0), goForward}), path);
    const QStringList heard = fx::words(textOf(after));
    EXPECT_TRUE(heard.contains(QStringLiteral("something"))) << textOf(after).toStdString();
    for (const char* word : {"forward", "ten", "meters"})
        EXPECT_FALSE(heard.contains(QString::fromLatin1(word))) << textOf(after).toStdString();
    // Hearing the lead-in may change a word or two of the file's own text, but no more than a rate
    // of 0.2.
    EXPECT_LE(fx::wordErrorRate(fx::words(textOf(alone)), heard), 0.2) << textOf(after).toStdString();
    const SpeechResult* withLeadIn = resultWith(after, QStringLiteral("something"));
    const SpeechResult* without = resultWith(alone, QStringLiteral("something"));
    ASSERT_TRUE(withLeadIn && without);
    // Times stay in the file's own timeline. Within 0.15 s they match the run without the lead-in,
    // so the lead-in's length is not added.
    EXPECT_NEAR(withLeadIn->startSeconds, without->startSeconds, 0.15);
    EXPECT_NEAR(withLeadIn->endSeconds, without->endSeconds, 0.15);
    for (const auto& r : after)
        EXPECT_GE(r.startSeconds, 0.0);
}

TEST_F(PocketSphinxSpeechEngineTest, TheModelIsFreedAfterAQuietSpellAndLoadedAgainByTheNextAnalysis)
{
    // The engine reads time from this clock, so the idle period passes without real waiting.
    ManualClock clock;
    auto settings = settingsFor(kSystemModel, 1);
    // After 120 s with no analysis, the model should be freed.
    settings.idleReleaseMs = 120'000;
    PocketSphinxSpeechEngine engine(settings, clock);
    const QString path = dir + QStringLiteral("/go.wav");
    fx::writeWav(path, fx::concat({fx::roomNoise(0.5), fx::speech(QStringLiteral("goforward.raw")), fx::roomNoise(0.5, 3)}));
    auto inUse = [] {
        const struct mallinfo2 m = mallinfo2();
        return qint64(m.uordblks + m.hblkhd);
    };

    EXPECT_TRUE(fx::words(textOf(analyze(engine, path))).contains(QStringLiteral("forward")));
    EXPECT_EQ(engine.loadedDecoders(), 1);
    // Used again within the period: the period counts from that use.
    clock.advance(100'000);
    EXPECT_TRUE(fx::words(textOf(analyze(engine, path))).contains(QStringLiteral("forward")));
    clock.advance(100'000);
    EXPECT_EQ(engine.loadedDecoders(), 1);

    const qint64 loaded = inUse();
    // 220 s is 120 s after the last use, so the decoder is gone.
    clock.advance(20'000);
    EXPECT_EQ(engine.loadedDecoders(), 0);
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // A sanitizer's allocator keeps its own books: glibc's counters never see the model.
    (void)loaded;
#else
    // The drop in malloc's count must be larger than 20 MiB, which shows the model data was freed
    // and not only the engine's record of it.
    EXPECT_GT(loaded - inUse(), 20 * 1024 * 1024); // the model itself, not only its bookkeeping
#endif

    // The next analysis loads the model again by itself, with no preload needed.
    EXPECT_TRUE(fx::words(textOf(analyze(engine, path))).contains(QStringLiteral("forward")));
    EXPECT_EQ(engine.loadedDecoders(), 1);

    // Without a period the model stays.
    settings.idleReleaseMs = 0;
    PocketSphinxSpeechEngine keeping(settings, clock);
    keeping.preload();
    // A full day on the clock, with idleReleaseMs 0, still leaves the preloaded decoder in place.
    clock.advance(24LL * 3600 * 1000);
    EXPECT_EQ(keeping.loadedDecoders(), 1);
}

TEST_F(PocketSphinxSpeechEngineTest, SeedTermsNeverTakeThePlaceOfOrdinaryWordsThatSoundAlike)
{
    Progress progress;
    // Synthesis can be slow too, so it gets a lane in the failure account.
    progress.at(QStringLiteral("festival"), QStringLiteral("saying the meeting"));
    const QString wav = dir + QStringLiteral("/ordinary.wav");
    if (!fx::sayInto(kOrdinarySpeech, wav)) {
        if (test::inCI())
            FAIL() << "festival with the cmu_us_slt_arctic_hts voice is needed";
        GTEST_SKIP() << "festival with the cmu_us_slt_arctic_hts voice is needed";
    }
    progress.at(QStringLiteral("festival"), QStringLiteral("done"));
    const auto both = hearWithAndWithoutSeeds({wav}, progress);
    // When the deadline passes, the account says which file each lane was on.
    ASSERT_TRUE(both.has_value()) << progress.account();
    const QStringList reference = fx::words(kOrdinarySpeech);
    const QString plain = both->plain.first();
    const QString seeded = both->seeded.first();
    const QStringList heard = fx::words(seeded);

    const QStringList unsaid = fx::unsaidTermWords(reference, heard, VocabularyStore::seedTerms);
    // Seed terms heard but not said, per thousand reference words, may be at most 2.
    EXPECT_LE(1000.0 * double(unsaid.size()) / double(reference.size()), 2.0)
        << "seed terms nobody said: " << unsaid.join(u' ').toStdString() << "\nwith the seeds: " << seeded.toStdString();
    const double werPlain = fx::wordErrorRate(reference, fx::words(plain));
    const double werSeeded = fx::wordErrorRate(reference, heard);
    EXPECT_LE(werSeeded, werPlain) << "empty list: " << plain.toStdString() << "\nwith the seeds: " << seeded.toStdString();
    // What the empty list hears right, the seeds leave right.
    const QStringList plainWords = fx::words(plain);
    // Four phrases full of sound-alike words. Wherever the plain run gets one right, the seeded
    // run must keep it.
    for (const QString& run : {QStringLiteral("so i need the slides"), QStringLiteral("should i also prepare"),
                               QStringLiteral("we can cancel the order"), QStringLiteral("thank you i will send")})
        EXPECT_TRUE(!containsRun(plainWords, run) || containsRun(heard, run)) << run.toStdString() << " in " << seeded.toStdString();
}

TEST_F(PocketSphinxSpeechEngineTest, SeedTermsLeaveHumanSpeechAsTheEmptyListHearsIt)
{
    // Each recording is paired with its transcript. Together these make at least 11 files.
    QList<std::pair<QString, QString>> recordings = {{QStringLiteral("goforward.raw"), QStringLiteral("go forward ten meters")}};
    recordings += fx::transcripts(QStringLiteral("librivox/transcription"));
    recordings += fx::transcripts(QStringLiteral("cards/cards.transcription"));
    ASSERT_GE(recordings.size(), 11);

    Progress progress;
    QStringList reference, wavs;
    for (const auto& [file, text] : recordings) {
        // A copy of the name has its slashes replaced, so every wav lands directly in dir.
        // Reference words are added in the same order as the files, which keeps them aligned with
        // the joined texts.
        const QString wav = dir + u'/' + QString(file).replace(u'/', u'_') + QStringLiteral(".wav");
        fx::writeWav(wav, fx::speech(file));
        reference += fx::words(text);
        wavs << wav;
    }
    const auto both = hearWithAndWithoutSeeds(wavs, progress);
    ASSERT_TRUE(both.has_value()) << progress.account();
    const QStringList plain = fx::words(both->plain.join(u' '));
    const QStringList seeded = fx::words(both->seeded.join(u' '));
    // Across all the human recordings, not one seed term may appear that was not said.
    EXPECT_TRUE(fx::unsaidTermWords(reference, seeded, VocabularyStore::seedTerms).isEmpty()) << seeded.join(u' ').toStdString();
    EXPECT_LE(fx::wordErrorRate(reference, seeded), fx::wordErrorRate(reference, plain))
        << "empty list: " << plain.join(u' ').toStdString() << "\nwith the seeds: " << seeded.join(u' ').toStdString();
}

TEST(SoundAlikesTest, FindsTheLikeliestWordsPronouncedTheSameOrNearly)
{
    const QString dictionary = test::makeTempDir(QStringLiteral("alikes")) + QStringLiteral("/words.dict");
    QFile f(dictionary);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // "sow" has two pronunciations, and the second one sounds like "so" and "sew". "power" minus
    // its first phone sounds like "our".
    f.write("so S OW\nsew S OW\nsow S AW\nsow(2) S OW\nyou Y UW\ni AY\nour AW ER\npower P AW ER\nsauce S AO S\n"
            "rare R EH R\nstand S T AE N D\nup AH P\n");
    f.close();
    const std::map<std::string, double> unigrams = {{"so", -2.3},   {"sew", -5.6},    {"sow", -6.0}, {"you", -1.8}, {"i", -1.2},
                                                    {"our", -2.9},  {"power", -3.6}, {"sauce", -4.9}, {"rare", -8.0},
                                                    {"stand", -4.0}, {"up", -2.5}};
    // After any word, a word is a little less likely than alone.
    auto probability = [&](const std::string& word, const std::vector<std::string>& history) {
        const auto found = unigrams.find(word);
        // A word that follows another costs 0.5 more. Unknown words get -99.
        return found == unigrams.end() ? -99.0 : found->second - (history.empty() ? 0.0 : 0.5);
    };
    const SoundAlikes alikes(dictionary);

    struct Case {
        const char* phones;
        QSet<QString> excluded;
        QStringList words; // empty: none
        double log10Probability;
        bool exact;
    };
    // Traces: "you i" is -1.8 + (-1.2 - 0.5) = -3.5, and "stand up" is -4.0 + (-2.5 - 0.5) = -7.0.
    // That sum is below the -6.5 passed, so the total of a multi-word match is not held to the
    // floor here, while a lone "rare" at -8.0 is.
    const Case cases[] = {
        {"S OW", {QStringLiteral("sow")}, {QStringLiteral("so")}, -2.3, true},
        {"S OW", {QStringLiteral("so"), QStringLiteral("sow")}, {QStringLiteral("sew")}, -5.6, true},
        {"Y UW AY", {}, {QStringLiteral("you"), QStringLiteral("i")}, -1.8 - 1.7, true},
        {"S T AE N D AH P", {}, {QStringLiteral("stand"), QStringLiteral("up")}, -4.0 - 3.0, true},
        {"P AW ER", {QStringLiteral("power")}, {QStringLiteral("our")}, -2.9 - SoundAlikes::kFewerPhonesPenalty, false},
        {"S AA S", {}, {QStringLiteral("sauce")}, -4.9 - SoundAlikes::kNearVowelPenalty, false},
        {"R EH R", {}, {}, 0, true},                                                           // rarer than the floor
        {"S OW", {QStringLiteral("so"), QStringLiteral("sew"), QStringLiteral("sow")}, {}, 0, true}, // all excluded
        {"K L AO D", {}, {}, 0, true},                                                         // nothing like it
    };
    for (const Case& c : cases) {
        const auto match = alikes.likeliest(QString::fromLatin1(c.phones).split(u' '), c.excluded, probability, -6.5);
        SCOPED_TRACE(c.phones);
        if (c.words.isEmpty()) {
            // match is dereferenced only inside the failure message, which is built only when
            // match holds a value.
            EXPECT_FALSE(match) << match->words.join(u' ').toStdString();
            continue;
        }
        ASSERT_TRUE(match);
        EXPECT_EQ(match->words, c.words);
        EXPECT_NEAR(match->log10Probability, c.log10Probability, 1e-9);
        EXPECT_EQ(match->exact, c.exact);
    }

    // A dictionary that does not exist gives an index with no words, not an error.
    const SoundAlikes missing(dictionary + QStringLiteral(".gone"));
    EXPECT_FALSE(missing.likeliest({QStringLiteral("S"), QStringLiteral("OW")}, {}, probability, -6.5));
}

TEST(SoundAlikesTest, ReadsTheDictionaryHoweverItsLinesAreSpaced)
{
    const QString dictionary = test::makeTempDir(QStringLiteral("alikes")) + QStringLiteral("/words.dict");
    QFile f(dictionary);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // Lines with CRLF endings, leading spaces and tabs, a blank line, a word with no phones, two
    // comment styles and a last line with no newline.
    f.write("so S OW\r\n"
            "  sew S\tOW  \r\n"
            "\n"
            "lonely\n"
            "sow(2) S  OW\n"
            "tomato T AH M EY T OW\n"
            "tomato(2) T AH M AA T OW\n"
            "(paren P ER EH N\n"
            ";;; S OW, a comment as cmudict has them\n"
            "## S OW\n"
            "sue\tS UW\n"
            "stew\t S  T\tUW\n"
            "last L AE S T");
    f.close();
    // Every word is as likely as any other, so the dictionary's order decides.
    auto probability = [](const std::string&, const std::vector<std::string>& history) { return history.empty() ? -3.0 : -4.0; };
    const SoundAlikes alikes(dictionary);
    // Counted pronunciations: so, sew, sow(2), tomato, tomato(2), (paren, sue, stew and last,
    // which makes 9. The blank line, "lonely" and both comment lines do not count.
    EXPECT_EQ(alikes.pronunciationCount(), 9);

    struct Case {
        const char* phones;
        QSet<QString> excluded;
        QStringList words; // empty: none
    };
    const Case cases[] = {
        {"S OW", {}, {QStringLiteral("so")}},
        {"S OW", {QStringLiteral("so")}, {QStringLiteral("sew")}},
        {"S OW", {QStringLiteral("so"), QStringLiteral("sew")}, {QStringLiteral("sow")}},
        {"T AH M EY T OW", {}, {QStringLiteral("tomato")}},
        {"T AH M AA T OW", {}, {QStringLiteral("tomato")}},
        {"P ER EH N", {}, {QStringLiteral("(paren")}},
        {"L AE S T", {}, {QStringLiteral("last")}},
        {"L OW N L IY", {}, {}},
        {"S UW", {}, {QStringLiteral("sue")}},
        {"S T UW", {}, {QStringLiteral("stew")}},
        {"S OW", {QStringLiteral("so"), QStringLiteral("sew"), QStringLiteral("sow")}, {}}, // comments are no words
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.phones);
        const auto match = alikes.likeliest(QString::fromLatin1(c.phones).split(u' '), c.excluded, probability, -6.0);
        if (c.words.isEmpty()) {
            EXPECT_FALSE(match) << match->words.join(u' ').toStdString();
            continue;
        }
        ASSERT_TRUE(match);
        EXPECT_EQ(match->words, c.words);
        EXPECT_TRUE(match->exact);
    }
}

TEST(SoundAlikesTest, OneIndexPerDictionaryForTheProcessReadAgainOnlyOnceTheFileChanges)
{
    const QString dir = test::makeTempDir(QStringLiteral("alikes"));
    const QString dictionary = dir + QStringLiteral("/words.dict");
    // Each write dates the file a minute later than the last, as an upgrade would.
    QDateTime written = QDateTime::currentDateTimeUtc();
    auto write = [&](const QString& path, const QByteArray& text) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
        f.flush();
        written = written.addSecs(60);
        ASSERT_TRUE(f.setFileTime(written, QFileDevice::FileModificationTime));
    };
    auto probability = [](const std::string&, const std::vector<std::string>&) { return -3.0; };
    auto find = [&](const std::shared_ptr<const SoundAlikes>& index, const char* phones) {
        // A null index counts as no match, so an empty string comes back.
        const auto match = index ? index->likeliest(QString::fromLatin1(phones).split(u' '), {}, probability, -6.0) : std::nullopt;
        return match ? match->words.join(u' ') : QString();
    };
    write(dictionary, "so S OW\n");

    // Asked for by many at once, the dictionary is read once and shared.
    std::vector<std::future<std::shared_ptr<const SoundAlikes>>> askers;
    // Eight threads ask for the index at once. Each has to get the same object.
    for (int i = 0; i < 8; ++i)
        askers.push_back(std::async(std::launch::async, [&] {
            auto index = SoundAlikes::shared(dictionary).get();
            EXPECT_EQ(find(index, "S OW"), QStringLiteral("so"));
            return index;
        }));
    const auto first = askers.front().get();
    for (std::size_t i = 1; i < askers.size(); ++i)
        EXPECT_EQ(askers[i].get(), first);
    // A later request with no change made gives that same object back.
    EXPECT_EQ(SoundAlikes::shared(dictionary).get(), first);

    // A changed file (an upgraded model) is read again.
    write(dictionary, "sew S OW\nfull F UH L\n");
    const auto changed = SoundAlikes::shared(dictionary).get();
    EXPECT_NE(changed, first);
    EXPECT_EQ(find(changed, "S OW"), QStringLiteral("sew"));
    EXPECT_EQ(find(changed, "F UH L"), QStringLiteral("full"));
    // Written again in place with as many bytes: only its time tells.
    write(dictionary, "sow S OW\nfull F UH L\n");
    const auto rewritten = SoundAlikes::shared(dictionary).get();
    EXPECT_NE(rewritten, changed);
    EXPECT_EQ(find(rewritten, "S OW"), QStringLiteral("sow"));

    // A dictionary missing when first asked for (a model being installed) is read once it is there.
    const QString later = dir + QStringLiteral("/later.dict");
    // The first request sees no file. The one after the write must not keep that empty result.
    EXPECT_EQ(find(SoundAlikes::shared(later).get(), "S OW"), QString());
    write(later, "so S OW\n");
    EXPECT_EQ(find(SoundAlikes::shared(later).get(), "S OW"), QStringLiteral("so"));
}

TEST_F(PocketSphinxSpeechEngineTest, DecodersLoadedTogetherOrOneAfterAnotherCapTheSameTermsAlike)
{
    // Each decoder builds the caps for the seed terms itself. contextShares maps each lower-cased
    // term to its share.
    auto capsOfANewDecoder = [] {
        PocketSphinxDecoder decoder(kSystemModel, 0.1);
        decoder.useContext(VocabularyStore::seedTerms);
        return decoder.contextShares();
    };
    // Two decoders load at the same time, so that a race in building the caps would show as a
    // difference between them.
    auto first = std::async(std::launch::async, capsOfANewDecoder);
    auto second = std::async(std::launch::async, capsOfANewDecoder);
    const auto caps = first.get();
    EXPECT_EQ(second.get(), caps);
    EXPECT_LT(caps.at("sow"), caps.at("docker") - 1.0); // the caps are there at all
    // Both decoders are gone: a decoder loaded now still caps each term as they did.
    EXPECT_EQ(capsOfANewDecoder(), caps);
}

TEST_F(PocketSphinxSpeechEngineTest, ATermThatSoundsLikeCommonWordsGetsFarLessBoostThanOneThatDoesNot)
{
    PocketSphinxDecoder decoder(kSystemModel, 0.1);
    decoder.useContext(VocabularyStore::seedTerms);
    const auto& shares = decoder.contextShares();
    // Nothing common sounds like these: they keep the whole boost.
    const double full = shares.at("docker");
    for (const char* word : {"github", "backlog", "sql", "salesforce", "azure"})
        EXPECT_DOUBLE_EQ(shares.at(word), full) << word;
    // "so", "roy", "you I", "a do", "plan or": each term is far less likely than its sound-alike.
    for (const char* word : {"sow", "roi", "ui", "ado", "planner"})
        EXPECT_LT(shares.at(word), full - 1.0) << word;
}
