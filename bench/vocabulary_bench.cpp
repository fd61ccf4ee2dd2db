// What the custom vocabulary does to ordinary speech. Festival sentences of meetings and dictation
// (many with words that sound like listed terms: "so", "you I", "plan or", "we cancel") and the
// human recordings of Debian's pocketsphinx-testdata are each decoded with the 54 seed terms as
// contextual strings and with none. Prints the word error rate of both and the listed terms that
// came out where nobody said them, per 1,000 reference words, and which they were; and for sentences
// that name listed terms, how many of those came out as listed.
//
//   vocabulary_bench [--cache DIR] [--show] [--context-weight W]
#include "SpokenFixtures.h"
#include "platform/speech/SpeechFixtures.h"
#include "core/transcription/VocabularyStore.h"
#include "platform/speech/PocketSphinxDecoder.h"
#include "platform/speech/PocketSphinxSpeechEngine.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>

using namespace kelvara;
namespace fx = kelvara::test::SpeechFixtures;

namespace {

// Acoustic model folder handed to the decoder.
const QString kModel = QStringLiteral("/usr/share/pocketsphinx/model/en-us");

// Said by festival; none names a listed term.
const char* const kSentences[] = {
    "The board meets on the twelfth, so I need the slides by Monday.",
    "Should I also prepare the forecast for the next quarter?",
    "I suggest we cancel ten and meet at eleven instead.",
    "So what do you think about the new design?",
    "Thank you, I will send the notes after lunch.",
    "Did you and I agree on the price last week?",
    "Roy will join us after the break.",
    "We have a lot to do before the launch.",
    "The plan or the budget, which one comes first?",
    "We spent most of the money on printing.",
    "Jim and I will present the results on Friday.",
    "A pie chart would show the numbers better.",
    "The sauce at that restaurant was far too salty.",
    "I can sew the pieces together over the weekend.",
    "So, to sum up, we are on track for the release.",
    "I was going to ask you about the contract.",
    "Can you tell me why the report is late?",
    "We can cancel the order if the price goes up.",
    "Let me know if you need any help with the slides.",
    "The customer wants a demo of the reporting page.",
    "Our team will review the numbers tomorrow morning.",
    "Please send me the summary when you are done.",
    "It is so hard to plan when the dates keep moving.",
    "He said so himself in the meeting yesterday.",
    "Where do you want to go for the team dinner?",
    "I think the designer should talk to the client.",
    "You and I both know the deadline is too tight.",
    "I owe you one for covering the call.",
    "The planning session starts at nine tomorrow.",
    "Who is going to write the minutes today?",
};

// Said by festival; each names listed terms, which should come out as listed.
const char* const kTermSentences[] = {
    "Our sprint backlog for the roadmap lists the Slack and GitHub integration and the Salesforce API.",
    "During standup we agreed that the Docker build on Azure should use the SQL database.",
    "We will move the reports from Outlook to Microsoft Planner next month.",
    "The new UI makes the HTML export much easier to find.",
    "The ROI of the Salesforce project was clear after one quarter.",
    "Please send me the SOW before we sign the contract.",
    "The Copilot demo in Power Apps impressed the whole team.",
    "We track every sprint in the backlog and review the roadmap on Fridays.",
};

// One utterance to decode: a display name, its reference text, its 16-bit samples, and the set
// that picks the first index of the tally.
struct Sample {
    QString name;
    QString reference;
    std::vector<int16_t> samples;
    int set = 0; // 0: festival, 1: human, 2: festival with listed terms
};

// Human recordings: goforward.raw plus every file named in the two transcript files, each paired
// with its transcript; all go to set 1.
std::vector<Sample> humanSpeech()
{
    std::vector<Sample> list;
    list.push_back({QStringLiteral("goforward"), QStringLiteral("go forward ten meters"), fx::speech(QStringLiteral("goforward.raw")), 1});
    for (const QString& transcript : {QStringLiteral("cards/cards.transcription"), QStringLiteral("librivox/transcription")})
        for (const auto& [file, text] : fx::transcripts(transcript))
            list.push_back({file, text, fx::speech(file), 1});
    return list;
}

// Synthesises text at 16000 Hz into 16-bit samples. When a cache folder is given, the result is
// kept in a file named after the SHA-1 hex of the UTF-8 text with ".s16", so later runs skip the
// synthesis.
std::vector<int16_t> festival(const QString& text, const QString& cacheDir)
{
    const QString cached = cacheDir.isEmpty()
                               ? QString()
                               : QDir(cacheDir).filePath(QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha1).toHex())
                                                         + QStringLiteral(".s16"));
    std::vector<int16_t> out;
    QFile file(cached);
    // With no cache folder the name is empty and the cache is neither read nor written.
    if (!cached.isEmpty() && file.open(QIODevice::ReadOnly)) {
        const QByteArray bytes = file.readAll();
        // The file holds raw samples in the machine's own byte order, as written below; a trailing
        // odd byte is dropped by the division.
        out.resize(size_t(bytes.size()) / 2);
        std::memcpy(out.data(), bytes.constData(), out.size() * 2);
        return out;
    }
    // Clamping before scaling keeps the product within int16_t: 1.2 becomes 32767 and -1.0 becomes
    // -32767.
    for (float s : test::Spoken::say(text, 16000))
        out.push_back(int16_t(std::lround(std::clamp(s, -1.0f, 1.0f) * 32767.0f)));
    // A quarter of a second of quiet on each side, as a dictation has.
    out.insert(out.begin(), 4000, 0);
    // 4000 samples at 16000 Hz is 0.25 s.
    out.insert(out.end(), 4000, 0);
    // The cache is written after padding, so cached files include the quiet; if the file cannot be
    // opened for writing, the samples are still returned.
    if (!cached.isEmpty() && file.open(QIODevice::WriteOnly))
        file.write(reinterpret_cast<const char*>(out.data()), qint64(out.size() * 2));
    return out;
}

// Feeds all samples in one call between begin and end. Results may arrive from both feed and end;
// the non-empty ones are joined with spaces in arrival order.
QString decode(PocketSphinxDecoder& decoder, const std::vector<int16_t>& samples)
{
    QStringList texts;
    auto collect = [&](const SpeechResult& r) {
        if (!r.text.isEmpty())
            texts << r.text;
    };
    decoder.begin();
    decoder.feed(samples.data(), samples.size(), collect);
    decoder.end(collect);
    return texts.join(u' ');
}

// Totals for one set and one context choice; errors is the summed word error count.
struct Tally {
    int refWords = 0;
    int errors = 0;
    QStringList unsaid;
    int termsSaid = 0;
    int termsHeard = 0; // of those said, how many came out as listed
};

// Listed words of the reference that the hypothesis holds too, as listed: count said, count heard.
std::pair<int, int> termsRecognised(const QStringList& refWords, const QString& hypothesis, const QSet<QString>& termWords,
                                    const QSet<QString>& spelled)
{
    // The hypothesis is split on spaces rather than through fx::words so each token keeps its
    // capitals. A word from a spelled term counts only if the token has at least one capital
    // ("GitHub" counts, "github" does not); other term words count in any case.
    int said = 0, heard = 0;
    QMap<QString, int> available;
    for (const QString& token : hypothesis.split(u' ', Qt::SkipEmptyParts)) {
        const QString w = token.toLower();
        if (termWords.contains(w) && (!spelled.contains(token.toLower()) || token != token.toLower()))
            ++available[w];
    }
    // Each listed word of the reference uses up one matching hypothesis token: a reference naming
    // a term word twice, against a hypothesis holding it once, gives said 2, heard 1.
    for (const QString& w : refWords) {
        if (!termWords.contains(w))
            continue;
        ++said;
        if (available.value(w) > 0) {
            --available[w];
            ++heard;
        }
    }
    return {said, heard};
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    PocketSphinxSpeechEngine::Settings settings;
    QString cacheDir;
    bool show = false;
    const QStringList args = app.arguments();
    // Flags missing their value fall through to the unknown-argument branch and exit with 2.
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--cache") && i + 1 < args.size()) {
            cacheDir = args[++i];
            QDir().mkpath(cacheDir);
        } else if (args[i] == QLatin1String("--show")) {
            show = true;
        } else if (args[i] == QLatin1String("--context-weight") && i + 1 < args.size()) {
            settings.contextWeight = args[++i].toDouble();
        } else {
            std::fprintf(stderr, "unknown argument %s\n", qPrintable(args[i]));
            return 2;
        }
    }

    // Only synthesis runs inside the try; the human recordings are loaded after it.
    std::vector<Sample> samples;
    try {
        for (const char* s : kSentences)
            samples.push_back({QString::fromLatin1(s).left(32), QString::fromLatin1(s), festival(QString::fromLatin1(s), cacheDir), 0});
        for (const char* s : kTermSentences)
            samples.push_back({QString::fromLatin1(s).left(32), QString::fromLatin1(s), festival(QString::fromLatin1(s), cacheDir), 2});
    } catch (const std::exception& e) {
        std::fprintf(stderr, "festival failed: %s\n", e.what());
        return 1;
    }
    for (auto& s : humanSpeech())
        samples.push_back(std::move(s));

    // termWords holds every word of every seed term. spelled holds only words of single-word terms
    // with a capital after the first letter: "GitHub" qualifies ("itHub" differs from "ithub") but
    // "Slack" does not ("lack").
    QSet<QString> termWords, spelled;
    for (const QString& term : VocabularyStore::seedTerms)
        for (const QString& w : fx::words(term)) {
            termWords.insert(w);
            // Acronyms and names with inner capitals come out as listed ("GitHub", "SQL").
            if (!term.contains(u' ') && term.mid(1) != term.mid(1).toLower())
                spelled.insert(w);
        }

    // One decoder serves every sample and both passes. All settings are the engine's defaults
    // except the context weight, which --context-weight can replace.
    PocketSphinxDecoder decoder(kModel, settings.contextWeight, settings.decoderArguments,
                                DecoderTuning{settings.pauseMs, settings.maxSegmentSeconds, settings.cmnWindowSeconds});
    // The second index is 0 for the empty context list and 1 for the seed terms.
    Tally tally[3][2]; // [set][seeds]
    for (const Sample& s : samples) {
        const QStringList ref = fx::words(s.reference);
        QString text[2];
        for (int seeds = 0; seeds < 2; ++seeds) {
            // The context is set again before each decode, so each pass of a sample decodes with
            // its own list.
            decoder.useContext(seeds ? VocabularyStore::seedTerms : QStringList());
            text[seeds] = decode(decoder, s.samples);
            Tally& t = tally[s.set][seeds];
            const QStringList hyp = fx::words(text[seeds]);
            t.refWords += int(ref.size());
            // WER times the reference length gives this sample's error count, rounded: 0.2 over 10
            // words gives 2. The totals are divided by the summed reference words when printed.
            t.errors += int(std::lround(fx::wordErrorRate(ref, hyp) * double(ref.size())));
            t.unsaid += fx::unsaidTermWords(ref, hyp, VocabularyStore::seedTerms);
            const auto [said, heard] = termsRecognised(ref, text[seeds], termWords, spelled);
            t.termsSaid += said;
            t.termsHeard += heard;
        }
        // A sample is printed when --show is given or when the two passes produce different words.
        if (show || fx::words(text[0]) != fx::words(text[1]))
            std::printf("%-34s\n   empty: %s\n   seeds: %s\n", qPrintable(s.name), qPrintable(text[0]), qPrintable(text[1]));
    }
    const char* names[3] = {"festival sentences", "human recordings", "festival sentences naming listed terms"};
    for (int set = 0; set < 3; ++set) {
        std::printf("%s (%d words):\n", names[set], tally[set][0].refWords);
        for (int seeds = 0; seeds < 2; ++seeds) {
            const Tally& t = tally[set][seeds];
            // max(1, …) keeps an empty set from dividing by zero. The rate is per 1,000 reference
            // words: 3 unsaid over 600 words prints 5.0.
            std::printf("  %-12s WER %5.1f %%  unsaid terms %5.1f per 1,000 words (%lld: %s)", seeds ? "seed terms" : "empty list",
                        100.0 * t.errors / std::max(1, t.refWords), 1000.0 * double(t.unsaid.size()) / std::max(1, t.refWords),
                        (long long)t.unsaid.size(), qPrintable(t.unsaid.join(u' ')));
            // Only the set whose sentences name listed terms prints said and heard counts.
            if (set == 2)
                std::printf("  listed terms said %d, written as listed %d", t.termsSaid, t.termsHeard);
            std::printf("\n");
        }
    }
    return 0;
}
