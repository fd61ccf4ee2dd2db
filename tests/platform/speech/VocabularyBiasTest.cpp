/*
 * Tests that biasing the PocketSphinx engine toward the vocabulary store's seed terms does not
 * make it hear those terms in speech that never says them, and does not raise the word error rate.
 * Two tests decode the same audio twice through one engine, once with an empty context list and
 * once with the seeds, and compare both transcripts to the reference words: synthesised English in
 * one, the installed human recordings in the other. Another drives SoundAlikes over a tiny
 * pronouncing dictionary and a stub language model, and the last checks the per-word boost shares
 * the decoder derives from the seeds.
 */
#include "platform/speech/SpeechFixtures.h"

#include "core/transcription/VocabularyStore.h"
#include "platform/speech/PocketSphinxDecoder.h"
#include "platform/speech/PocketSphinxSpeechEngine.h"
#include "platform/speech/SoundAlikes.h"
#include "support/TestSupport.h"

#include <QFile>
#include <QMap>
#include <QSet>
#include <gtest/gtest.h>

#include <cmath>

using namespace kelvara;
namespace fx = kelvara::test::SpeechFixtures;

namespace {

// The engine settings and the decoder test load this one model directory.
const QString kSystemModel = QStringLiteral("/usr/share/pocketsphinx/model/en-us");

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

// Joins every non-empty result text with spaces; the callback captures parts by reference, so only
// results delivered before analyzeFile returns are kept.
QString textOf(SpeechEngine& engine, const QString& path, const QStringList& context)
{
    QStringList parts;
    SpeechAnalysisRequest request;
    request.audioPath = path;
    request.locale = QStringLiteral("en_US");
    request.contextualStrings = context;
    engine.analyzeFile(request, [&](const SpeechResult& r) {
        if (!r.text.isEmpty())
            parts << r.text;
    });
    return parts.join(u' ');
}

// The words of seed terms that the transcript holds more often than the reference.
QStringList unsaidSeedWords(const QStringList& reference, const QStringList& transcript)
{
    // The same multiset difference as unsaidTermWords with the seed terms as the list: one entry
    // per surplus occurrence, in key order.
    QSet<QString> seeded;
    for (const QString& term : VocabularyStore::seedTerms)
        for (const QString& w : fx::words(term))
            seeded.insert(w);
    QMap<QString, int> extra;
    for (const QString& w : transcript)
        if (seeded.contains(w))
            ++extra[w];
    for (const QString& w : reference)
        if (extra.contains(w))
            --extra[w];
    QStringList out;
    for (auto it = extra.begin(); it != extra.end(); ++it)
        for (int i = 0; i < it.value(); ++i)
            out << it.key();
    return out;
}

// Space padding on both sides makes only whole words match: "so i" is found in "so i need" but not
// in "also i".
bool containsRun(const QStringList& words, const QString& run)
{
    return (u' ' + words.join(u' ') + u' ').contains(u' ' + run + u' ');
}

class VocabularyBiasTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Under CI a missing model or test data fails instead of passing as skipped; elsewhere the
        // test is skipped.
        if (!fx::testdataInstalled() || !PocketSphinxSpeechEngine::isCompleteModel(kSystemModel)) {
            if (test::inCI())
                FAIL() << "pocketsphinx-en-us and pocketsphinx-testdata are needed";
            GTEST_SKIP() << "pocketsphinx-en-us and pocketsphinx-testdata are needed";
        }
        // Each test writes its WAV files into its own temporary folder.
        dir = test::makeTempDir(QStringLiteral("vocabulary"));
    }

    PocketSphinxSpeechEngine::Settings settings() const
    {
        PocketSphinxSpeechEngine::Settings s;
        s.modelDirectories << kSystemModel;
        s.maxDecoders = 1;
        return s;
    }

    QString dir;
};

} // namespace

TEST_F(VocabularyBiasTest, SeedTermsNeverTakeThePlaceOfOrdinaryWordsThatSoundAlike)
{
    const QString wav = dir + QStringLiteral("/ordinary.wav");
    // A missing synthesiser or voice is handled like missing test data: failed under CI, skipped
    // elsewhere.
    if (!fx::sayInto(kOrdinarySpeech, wav)) {
        if (test::inCI())
            FAIL() << "festival with the cmu_us_slt_arctic_hts voice is needed";
        GTEST_SKIP() << "festival with the cmu_us_slt_arctic_hts voice is needed";
    }
    PocketSphinxSpeechEngine engine(settings());
    const QStringList reference = fx::words(kOrdinarySpeech);
    // One engine decodes one file twice, differing only in the context list, so any change in the
    // words comes from the seeds.
    const QString plain = textOf(engine, wav, {});
    const QString seeded = textOf(engine, wav, VocabularyStore::seedTerms);
    const QStringList heard = fx::words(seeded);

    const QStringList unsaid = unsaidSeedWords(reference, heard);
    // Allows at most two unsaid seed words per thousand reference words; this text has under 500
    // words, so even one unsaid seed word exceeds the limit.
    EXPECT_LE(1000.0 * double(unsaid.size()) / double(reference.size()), 2.0)
        << "seed terms nobody said: " << unsaid.join(u' ').toStdString() << "\nwith the seeds: " << seeded.toStdString();
    const double werPlain = fx::wordErrorRate(reference, fx::words(plain));
    const double werSeeded = fx::wordErrorRate(reference, heard);
    // With the seeds, the error rate against the reference may not exceed that of the unbiased
    // decode.
    EXPECT_LE(werSeeded, werPlain) << "empty list: " << plain.toStdString() << "\nwith the seeds: " << seeded.toStdString();
    // What the empty list hears right, the seeds leave right.
    const QStringList plainWords = fx::words(plain);
    // A run counts only when the unbiased decode heard it, so a phrase the recogniser misses
    // anyway cannot fail the test.
    for (const QString& run : {QStringLiteral("so i need the slides"), QStringLiteral("should i also prepare"),
                               QStringLiteral("we can cancel the order"), QStringLiteral("thank you i will send")})
        EXPECT_TRUE(!containsRun(plainWords, run) || containsRun(heard, run)) << run.toStdString() << " in " << seeded.toStdString();
}

TEST_F(VocabularyBiasTest, SeedTermsLeaveHumanSpeechAsTheEmptyListHearsIt)
{
    struct Recording {
        QString file;
        QString text;
    };
    // The raw recording's reference words are given inline; the rest come from the two transcript
    // lists parsed below.
    QList<Recording> recordings = {{QStringLiteral("goforward.raw"), QStringLiteral("go forward ten meters")}};
    for (const QString& list : {QStringLiteral("librivox/transcription"), QStringLiteral("cards/cards.transcription")}) {
        QFile f(fx::testdataPath(list));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << list.toStdString();
        const QString folder = list.section(u'/', 0, 0);
        for (const QString& line : QString::fromUtf8(f.readAll()).split(u'\n', Qt::SkipEmptyParts)) {
            // "<s> words </s> (id)"
            const QString id = line.section(u'(', -1).section(u')', 0, 0).trimmed();
            QString text = line.section(u'(', 0, -2);
            text.remove(QStringLiteral("<s>")).remove(QStringLiteral("</s>"));
            recordings.push_back({folder + u'/' + id + QStringLiteral(".wav"), text.simplified()});
        }
    }
    // At least ten list recordings besides goforward.raw must parse, so the comparisons cover a
    // real sample.
    ASSERT_GE(recordings.size(), 11);

    PocketSphinxSpeechEngine engine(settings());
    QStringList reference, plain, seeded;
    for (const Recording& r : recordings) {
        // Slashes become underscores for a flat name in the temp folder, e.g. "cards/001.wav"
        // becomes "cards_001.wav.wav"; rewriting every source as 16 kHz mono 16-bit WAV lets .raw
        // and .wav inputs reach the engine alike.
        const QString wav = dir + u'/' + QString(r.file).replace(u'/', u'_') + QStringLiteral(".wav");
        fx::writeWav(wav, fx::speech(r.file));
        // Words of all recordings are concatenated, so unsaid words and error rates are measured
        // over the whole set, not per recording.
        reference += fx::words(r.text);
        plain += fx::words(textOf(engine, wav, {}));
        seeded += fx::words(textOf(engine, wav, VocabularyStore::seedTerms));
    }
    // Stricter than the synthetic test: no seed word may be heard more often than the references
    // say it.
    EXPECT_TRUE(unsaidSeedWords(reference, seeded).isEmpty()) << seeded.join(u' ').toStdString();
    EXPECT_LE(fx::wordErrorRate(reference, seeded), fx::wordErrorRate(reference, plain))
        << "empty list: " << plain.join(u' ').toStdString() << "\nwith the seeds: " << seeded.join(u' ').toStdString();
}

TEST(SoundAlikesTest, FindsTheLikeliestWordsPronouncedTheSameOrNearly)
{
    const QString dictionary = test::makeTempDir(QStringLiteral("alikes")) + QStringLiteral("/words.dict");
    QFile f(dictionary);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("so S OW\nsew S OW\nsow S AW\nsow(2) S OW\nyou Y UW\ni AY\nour AW ER\npower P AW ER\nsauce S AO S\n"
            "rare R EH R\nstand S T AE N D\nup AH P\n");
    f.close();
    // Log10 unigram probabilities; a word not listed scores -99.
    const std::map<std::string, double> unigrams = {{"so", -2.3},   {"sew", -5.6},    {"sow", -6.0}, {"you", -1.8}, {"i", -1.2},
                                                    {"our", -2.9},  {"power", -3.6}, {"sauce", -4.9}, {"rare", -8.0},
                                                    {"stand", -4.0}, {"up", -2.5}};
    // After any word, a word is a little less likely than alone.
    auto probability = [&](const std::string& word, const std::vector<std::string>& history) {
        const auto found = unigrams.find(word);
        // "i" after "you" scores -1.2 - 0.5 = -1.7, the second term of the "Y UW AY" case;
        // likewise "up" after "stand" gives -3.0.
        return found == unigrams.end() ? -99.0 : found->second - (history.empty() ? 0.0 : 0.5);
    };
    // Per the cases, the -6.5 floor makes "rare" at -8.0 no match while "sew" at -5.6 still
    // matches.
    const SoundAlikes alikes(dictionary, probability, -6.5);

    struct Case {
        const char* phones;
        QSet<QString> excluded;
        QStringList words; // empty: none
        double log10Probability;
        bool exact;
    };
    // Excluding words steers the search: without "sow" the likeliest S OW is "so", without "so" as
    // well it is "sew", and with all three excluded nothing matches.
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
    // Each case splits the phone string at spaces and asks for the likeliest word sequence outside
    // excluded.
    for (const Case& c : cases) {
        const auto match = alikes.likeliest(QString::fromLatin1(c.phones).split(u' '), c.excluded);
        SCOPED_TRACE(c.phones);
        if (c.words.isEmpty()) {
            EXPECT_FALSE(match) << match->words.join(u' ').toStdString();
            continue;
        }
        ASSERT_TRUE(match);
        EXPECT_EQ(match->words, c.words);
        EXPECT_NEAR(match->log10Probability, c.log10Probability, 1e-9);
        // exact is false for near matches, each charged its penalty: "our" lacks the P of "power",
        // and "sauce" has AO where AA was asked.
        EXPECT_EQ(match->exact, c.exact);
    }

    // A dictionary path that doesn't exist yields no match for any phones.
    const SoundAlikes missing(dictionary + QStringLiteral(".gone"), probability, -6.5);
    EXPECT_FALSE(missing.likeliest({QStringLiteral("S"), QStringLiteral("OW")}, {}));
}

TEST_F(VocabularyBiasTest, ATermThatSoundsLikeCommonWordsGetsFarLessBoostThanOneThatDoesNot)
{
    PocketSphinxDecoder decoder(kSystemModel, 0.1);
    // contextShares is read after useContext and looked up by lower-case seed words.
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
