// Transcript quality of two-party meetings. Three meetings of a minute or more are spoken by two
// festival voices taking turns ("Me" on the microphone, "Them" on the system audio at 48 kHz
// stereo), with short gaps between the turns; the third has pink noise on both sides and one turn
// that starts a second before the other ends. Each meeting is recorded through the capture's fake
// devices and transcribed by the chunk path, as a live meeting is. Prints per meeting and in total:
// word error rate per track and combined with labels (a word is right only with its speaker right),
// label accuracy (share of the reference words aligned to a stored word whose segment carries their
// speaker), and the same figures for the pocketsphinx command-line decoder run on each captured
// track and on their mix.
//
//   meeting_quality_bench [--meetings 1,2,3] [--cache DIR] [--no-reference] [--show]
//                         [--vocabulary few|seeds|none] [--context-weight W] [--pause-ms N] [--max-seconds S] [--cmn-window S]
//                         [--arg -name value]...
// --cache keeps festival's speech between runs; --no-reference skips the command-line decoder;
// --show writes the stored segments to stderr; --vocabulary passes three terms the meetings never
// say (the default), the 54 seed terms of the custom vocabulary, or none, and the figures count the
// words of listed terms that came out where nobody said them;
// the last five replace the engine's settings (for trying them).
#include "FakeCaptureRig.h"
#include "SpokenFixtures.h"
#include "platform/speech/SpeechFixtures.h"
#include "core/capture/AudioCaptureDelegate.h"
#include "core/capture/AudioCaptureService.h"
#include "core/capture/AudioLevelMonitor.h"
#include "core/capture/AudioLevelStore.h"
#include "core/capture/AudioTapService.h"
#include "core/capture/MicrophoneManager.h"
#include "core/common/Clock.h"
#include "core/common/DefaultsStore.h"
#include "core/common/StoredValues.h"
#include "core/common/CalendarService.h"
#include "core/notices/NotificationPanel.h"
#include "core/store/DatabaseManager.h"
#include "core/store/DatabaseQueue.h"
#include "core/store/Record.h"
#include "core/transcription/BackendPipelineSpeech.h"
#include "core/transcription/ChunkAudio.h"
#include "core/transcription/ChunkTranscriptionQueue.h"
#include "core/transcription/SpeechAnalyzerTranscriptionBackend.h"
#include "core/transcription/SpeechModelDiagnosticsStore.h"
#include "core/transcription/VocabularyStore.h"
#include "platform/audio/AudioFileReader.h"
#include "platform/audio/AudioFileWriter.h"
#include "platform/audio/FakeAudioDeviceList.h"
#include "platform/audio/FakeAudioInput.h"
#include "platform/audio/FakeAudioPermissionProbe.h"
#include "platform/audio/FakeSystemAudio.h"
#include "platform/speech/PocketSphinxSpeechEngine.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <soxr.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <stdexcept>
#include <thread>

#include <sys/resource.h>

using namespace kelvara;

namespace {

// The model directory used both by the engine's settings and by the command-line decoder's
// arguments.
const QString kModel = QStringLiteral("/usr/share/pocketsphinx/model/en-us");
// The rate of the composed tracks and of the fake capture devices. The chunk path and the
// command-line decoder work at 16 kHz.
constexpr double kRate = 48000;

// me selects the microphone track; otherwise the turn plays on the system side.
struct Turn {
    bool me;
    QString text;
    QString file = {}; // a recording of text (16 kHz); empty: festival says it
};

// Who says a turn: a festival voice, or the recording itself.
QString voiceOf(const Turn& t)
{
    if (!t.file.isEmpty())
        return QStringLiteral("file:") + t.file;
    return t.me ? test::Spoken::kFirstVoice : test::Spoken::kSecondVoice;
}

// The seed fixes the gaps and the noise, so a meeting composes identically on every run.
struct MeetingScript {
    QString name;
    QString title;
    std::vector<Turn> turns;
    bool noisy = false;
    int overlapTurn = -1; // this turn starts a second before the previous one ends
    unsigned seed = 1;
    // The microphone also hears the other side through the speakers, this many dB down and this
    // late (0 dB: no bleed).
    double bleedDb = 0;
    int bleedDelayMs = 0;
};

// The trailing values are noisy, overlapTurn and seed, and bleed stays off. This order numbers the
// meetings 1 to 3 for --meetings.
std::vector<MeetingScript> scripts()
{
    auto me = [](const char* t) { return Turn{true, QString::fromUtf8(t)}; };
    auto them = [](const char* t) { return Turn{false, QString::fromUtf8(t)}; };
    return {
        {QStringLiteral("planning"), QStringLiteral("Release planning"),
         {me("Good morning, thanks for joining the call today."),
          them("Happy to be here. Shall we start with the release plan?"),
          me("Yes. We agreed that the next steps are due on Friday."),
          them("The project owner will follow up with the whole team tomorrow."),
          me("I will send the budget numbers to finance this afternoon."),
          them("Our deadline for the first draft is the end of the month."),
          me("Can we move the design review to Thursday morning?"),
          them("Thursday works for me, but not before nine."),
          me("The customer asked for a demo of the new reporting page."),
          them("Sales wants the pricing page updated before the launch."),
          me("I think the release should wait until the tests pass."),
          them("I agree. Quality matters more than the date."),
          me("Please add that to the list of open questions."),
          them("I will write the summary and share it with everyone."),
          me("Did anyone hear back from the legal team about the contract?"),
          them("Not yet. They promised an answer by Wednesday."),
          me("One last thing, the holiday calendar is now online."),
          them("Thanks, I will add my days this week."),
          me("Great, let us talk again next week.")},
         false, -1, 11},
        {QStringLiteral("hiring"), QStringLiteral("Hiring sync"),
         {them("Let us go through the candidates for the support role."),
          me("I spoke with two of them on Monday."),
          them("What did you think of the first one?"),
          me("She has good experience and answered every question clearly."),
          them("The second candidate asked about working from home."),
          me("We can offer two days a week in the office."),
          them("I can take the action item for the hiring plan."),
          me("We should decide who owns the migration plan as well."),
          them("The server costs went down after we changed the cache."),
          me("That is good news for the budget this quarter."),
          them("We still need a decision on the office move."),
          me("Let me check the schedule and get back to you tomorrow."),
          them("The next meeting is on Monday at ten o'clock."),
          me("Before we finish, who is writing the job description?"),
          them("I will draft it and send it around for comments."),
          me("Please keep it short and mention the training budget."),
          them("Will do. I also want to post it on our own website."),
          me("Good idea. The website gets more visitors than the job boards."),
          them("Then that is settled. Anything else for today?"),
          me("No, that is all. Thank you, I will see you then.")},
         false, -1, 22},
        {QStringLiteral("noisy"), QStringLiteral("Support review"),
         {me("Can everyone hear me? The office is a little loud today."),
          them("We can hear you fine. Let us look at the support tickets."),
          me("Most of the tickets last week were about the login page."),
          them("The fix for the login page went out on Tuesday."),
          me("Good, then the number of tickets should go down soon."),
          them("Several customers also asked for a dark theme."),
          me("That is on the list for the next quarter."),
          them("Wait, before that, one more thing about the invoices."),
          me("Sure, what happened with the invoices?"),
          them("Some of them were sent twice by mistake."),
          me("I will ask the finance team to look into it."),
          them("Thanks. That is everything from my side."),
          me("How many customers were affected by the double invoices?"),
          them("About forty, mostly small companies in the south."),
          me("We should write to each of them and apologise."),
          them("I can prepare the letter today and send it tomorrow."),
          me("Perfect. Let me know if you need any help with it."),
          them("I will. The letter should be short and friendly."),
          me("Then we are done for today. Have a good afternoon.")},
         true, 7, 33},
    };
}

// A laptop without headphones: the hiring meeting again, its microphone hearing the other side at
// -25 dB, 12 ms late, with room noise on both sides.
MeetingScript bleedMeeting(const std::vector<MeetingScript>& base)
{
    // A copy of the hiring meeting, so its turns reuse the audio already spoken for meeting 2. It
    // becomes meeting 4.
    MeetingScript m = base[1];
    m.name = QStringLiteral("bleed");
    m.title = QStringLiteral("Hiring sync on speakers");
    m.noisy = true;
    m.seed = 44;
    m.bleedDb = -25;
    m.bleedDelayMs = 12;
    return m;
}

// ---- audio ----------------------------------------------------------------------------------

QString cacheName(const QString& voice, const QString& text)
{
    // SHA-1 of voice, '|' and text, written in hex, naming a raw file of floats. The separator
    // keeps voice "a" with text "bc" apart from voice "ab" with text "c".
    return QString::fromLatin1(QCryptographicHash::hash((voice + u'|' + text).toUtf8(), QCryptographicHash::Sha1).toHex())
           + QStringLiteral(".f32");
}

// A 16 kHz recording (WAV, or raw 16-bit) at the meeting's rate.
std::vector<float> recording(const QString& path)
{
    // Raw files hold little-endian signed 16-bit samples, scaled by 1/32768. A trailing odd byte
    // is dropped.
    std::vector<float> in;
    if (path.endsWith(QLatin1String(".raw"))) {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly))
            throw std::runtime_error("cannot read " + path.toStdString());
        const QByteArray bytes = f.readAll();
        for (qsizetype i = 0; i + 1 < bytes.size(); i += 2)
            in.push_back(float(int16_t(uint8_t(bytes[i]) | (uint8_t(bytes[i + 1]) << 8))) / 32768.0f);
    } else {
        in = ChunkAudio::loadAsMono16k(path).samples;
    }
    // Room for three times the input plus 64 samples. For 16000 samples in there are 48064 slots,
    // trimmed to the count soxr reports as written.
    std::vector<float> out(size_t(double(in.size()) * kRate / 16000) + 64);
    size_t done = 0;
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    soxr_oneshot(16000, kRate, 1, in.data(), in.size(), nullptr, out.data(), out.size(), &done, &io, nullptr, nullptr);
    out.resize(done);
    return out;
}

// Recorded human speech taking turns the same way: the book reader on the system side, the card
// and command speakers on the microphone, with the noise and the overlap of the noisy meeting.
std::optional<MeetingScript> humanMeeting()
{
    const QString data = QStringLiteral("/usr/share/pocketsphinx/test/data/");
    const auto books = test::SpeechFixtures::transcripts(QStringLiteral("librivox/transcription"));
    const auto cards = test::SpeechFixtures::transcripts(QStringLiteral("cards/cards.transcription"));
    // Fewer than five transcripts in either set means no recorded meeting. It would otherwise be
    // meeting 5, so the default meeting list then fails with "no meeting 5".
    if (books.size() < 5 || cards.size() < 5)
        return std::nullopt;
    std::vector<Turn> mine;
    for (const auto& [file, text] : cards)
        mine.push_back({true, text, data + file});
    mine.push_back({true, QStringLiteral("go forward ten meters"), data + QStringLiteral("goforward.raw")});
    mine.push_back({true, QStringLiteral("two nine three four zero"), data + QStringLiteral("tidigits/dhd.2934z.raw")});
    // Noisy, with turn 5 overlapping the one before it, and seed 55.
    MeetingScript m{QStringLiteral("human"), QStringLiteral("Recorded voices"), {}, true, 5, 55};
    // Alternates a book turn (system side) with a microphone turn. Once one list runs out, the
    // other continues alone.
    for (size_t i = 0; i < std::max(size_t(books.size()), mine.size()); ++i) {
        if (i < size_t(books.size()))
            m.turns.push_back({false, books[i].second, data + books[i].first});
        if (i < mine.size())
            m.turns.push_back(mine[i]);
    }
    return m;
}

// Every (voice, text) said once, a few festival processes at a time.
std::map<std::pair<QString, QString>, std::vector<float>> speakAll(const std::vector<MeetingScript>& meetings,
                                                                    const QString& cacheDir)
{
    // Duplicates are removed, so a phrase said by the same voice in several meetings is produced
    // once.
    std::vector<std::pair<QString, QString>> wanted;
    for (const auto& m : meetings)
        for (const auto& t : m.turns)
            wanted.emplace_back(voiceOf(t), t.text);
    std::sort(wanted.begin(), wanted.end());
    wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());

    std::map<std::pair<QString, QString>, std::vector<float>> said;
    std::mutex mutex;
    // Each of the four threads claims the next unclaimed index with next++, so every entry is
    // handled exactly once.
    std::atomic<size_t> next{0};
    std::string failure;
    auto work = [&] {
        for (size_t i = next++; i < wanted.size(); i = next++) {
            const auto& [voice, text] = wanted[i];
            std::vector<float> samples;
            const QString cached = cacheDir.isEmpty() ? QString() : QDir(cacheDir).filePath(cacheName(voice, text));
            QFile file(cached);
            // Recordings are read fresh each time and never cached. Cached speech is read back as
            // raw floats; anything else goes to festival and is then written to the cache.
            if (voice.startsWith(QLatin1String("file:"))) {
                samples = recording(voice.mid(5));
            } else if (!cached.isEmpty() && file.open(QIODevice::ReadOnly)) {
                const QByteArray bytes = file.readAll();
                samples.resize(size_t(bytes.size()) / sizeof(float));
                std::memcpy(samples.data(), bytes.constData(), samples.size() * sizeof(float));
            } else {
                try {
                    samples = test::Spoken::say(text, kRate, voice);
                } catch (const std::exception& e) {
                    // A synthesis failure records its message and ends only that thread. The
                    // others finish their work, and after the join the last recorded message is
                    // thrown.
                    std::lock_guard lock(mutex);
                    failure = e.what();
                    return;
                }
                if (!cached.isEmpty() && file.open(QIODevice::WriteOnly))
                    file.write(reinterpret_cast<const char*>(samples.data()), qint64(samples.size() * sizeof(float)));
            }
            // The map is shared by the four threads, so inserts happen under the lock.
            std::lock_guard lock(mutex);
            said[wanted[i]] = std::move(samples);
        }
    };
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back(work);
    for (auto& t : threads)
        t.join();
    if (!failure.empty())
        throw std::runtime_error(failure);
    return said;
}

// Both voices at the same speaking level, about -20 dBFS.
std::vector<float> levelled(std::vector<float> samples)
{
    // RMS is taken only over samples above 0.01, so pauses do not lower the measured level. Gain
    // brings it to 0.1 (-20 dBFS): speech at RMS 0.05 gets gain 2, with samples clamped to ±1.
    // Audio with no sample above 0.01 is returned unchanged.
    double sum = 0;
    size_t loud = 0;
    for (float s : samples)
        if (std::fabs(s) > 0.01f) {
            sum += double(s) * s;
            ++loud;
        }
    if (loud == 0)
        return samples;
    const double gain = 0.1 / std::sqrt(sum / double(loud));
    for (float& s : samples)
        s = float(std::clamp(double(s) * gain, -1.0, 1.0));
    return samples;
}

// Pink noise (Paul Kellet's filter over white noise) at rms.
std::vector<float> pinkNoise(size_t frames, double rms, unsigned seed)
{
    std::mt19937 rng(seed);
    std::normal_distribution<double> white(0.0, 1.0);
    std::vector<double> out(frames);
    double b0 = 0, b1 = 0, b2 = 0, b3 = 0, b4 = 0, b5 = 0, b6 = 0, sum = 0;
    for (auto& o : out) {
        const double w = white(rng);
        b0 = 0.99886 * b0 + w * 0.0555179;
        b1 = 0.99332 * b1 + w * 0.0750759;
        b2 = 0.96900 * b2 + w * 0.1538520;
        b3 = 0.86650 * b3 + w * 0.3104856;
        b4 = 0.55000 * b4 + w * 0.5329522;
        b5 = -0.7616 * b5 - w * 0.0168980;
        o = b0 + b1 + b2 + b3 + b4 + b5 + b6 + w * 0.5362;
        b6 = w * 0.115926;
        sum += o * o;
    }
    // Scales the filtered noise to the requested RMS. The max with 1 avoids dividing by zero when
    // frames is 0.
    const double gain = rms / std::sqrt(sum / double(std::max<size_t>(frames, 1)));
    std::vector<float> noise(frames);
    for (size_t i = 0; i < frames; ++i)
        noise[i] = float(out[i] * gain);
    return noise;
}

struct RefWord {
    QString word;
    bool me;
    double at = 0; // seconds into the meeting, estimated from the word's place in its turn
};

struct Meeting {
    MeetingScript script;
    std::vector<float> mic;   // 48 kHz mono
    std::vector<float> sys;   // 48 kHz mono; played as stereo
    std::vector<RefWord> ref; // in the order the turns start
    double seconds = 0;
};

QStringList words(const QString& text)
{
    // Lowercases and splits on anything other than letters, digits and apostrophes, so "At ten
    // o'clock." gives at, ten, o'clock.
    static const QRegularExpression separators(QStringLiteral("[^\\p{L}\\p{N}']+"));
    return text.toLower().split(separators, Qt::SkipEmptyParts);
}

Meeting compose(const MeetingScript& script, const std::map<std::pair<QString, QString>, std::vector<float>>& said)
{
    Meeting m;
    m.script = script;
    std::mt19937 rng(script.seed);
    std::uniform_int_distribution<int> gapMs(150, 400);
    struct Placed {
        size_t at;
        const std::vector<float>* samples;
        bool me;
    };
    std::vector<Placed> placed;
    std::vector<std::vector<float>> levels;
    levels.reserve(script.turns.size());
    // cursor is the end of the latest audio placed so far.
    size_t cursor = size_t(kRate); // a second of quiet first
    for (size_t i = 0; i < script.turns.size(); ++i) {
        const Turn& t = script.turns[i];
        levels.push_back(levelled(
            test::Spoken::trimmed(said.at({voiceOf(t), t.text}))));
        size_t at = cursor;
        // The first turn starts after the second of quiet. The overlap turn starts one second
        // before cursor, and every other turn follows a random gap of 150 to 400 ms.
        if (int(i) == script.overlapTurn)
            at = cursor - size_t(kRate); // one second over the end of the previous turn
        else if (i > 0)
            at = cursor + size_t(gapMs(rng) * kRate / 1000);
        placed.push_back({at, &levels.back(), t.me});
        // The max keeps an overlap turn that ends early from pulling the meeting's end back.
        cursor = std::max(cursor, at + levels.back().size());
        // Each word's time by its share of the turn's letters.
        const QStringList turnWords = words(t.text);
        qsizetype letters = 0;
        for (const QString& w : turnWords)
            letters += w.size() + 1;
        qsizetype before = 0;
        for (const QString& w : turnWords) {
            // A word's time sits at the middle of its letters within the turn. In "Yes. We agreed"
            // the letter count is 4 + 3 + 7 = 14, so "we" sits at (4 + 1) / 14 ≈ 0.36 of the
            // turn's length.
            const double share = (double(before) + 0.5 * double(w.size())) / double(std::max<qsizetype>(letters, 1));
            m.ref.push_back({w, t.me, (double(at) + share * double(levels.back().size())) / kRate});
            before += w.size() + 1;
        }
    }
    const size_t total = cursor + size_t(kRate); // a second of quiet at the end
    m.mic.assign(total, 0.0f);
    m.sys.assign(total, 0.0f);
    // Samples are added, so the overlapping turns sum on the track they share.
    for (const auto& p : placed) {
        auto& track = p.me ? m.mic : m.sys;
        for (size_t k = 0; k < p.samples->size(); ++k)
            track[p.at + k] += (*p.samples)[k];
    }
    // -25 dB gives a gain of about 0.056, and 12 ms at 48 kHz is a delay of 576 samples. The first
    // 576 microphone samples get no bleed.
    if (script.bleedDb < 0) {
        const float gain = float(std::pow(10.0, script.bleedDb / 20.0));
        const size_t delay = size_t(script.bleedDelayMs * kRate / 1000);
        for (size_t k = total; k-- > delay;)
            m.mic[k] += gain * m.sys[k - delay];
    }
    if (script.noisy) {
        // -45 dBFS is an RMS of about 0.0056. The two sides use different seeds, so their noise
        // does not match.
        const double rms = std::pow(10.0, -45.0 / 20.0);
        const auto a = pinkNoise(total, rms, script.seed);
        const auto b = pinkNoise(total, rms, script.seed + 1);
        for (size_t k = 0; k < total; ++k) {
            m.mic[k] += a[k];
            m.sys[k] += b[k];
        }
    }
    m.seconds = double(total) / kRate;
    return m;
}

// ---- scoring --------------------------------------------------------------------------------

struct HypWord {
    QString word;
    bool me;
    double at; // seconds
};

// Edit distance of b against a, with the pairs it aligned (index in a, index in b).
int align(const QStringList& a, const QStringList& b, std::vector<std::pair<int, int>>* pairs = nullptr)
{
    const int n = int(a.size());
    const int m = int(b.size());
    // A word-level Levenshtein table of (n + 1) × (m + 1) cells, where row i and column j hold the
    // cost of turning a's first i words into b's first j.
    std::vector<int> d(size_t(n + 1) * size_t(m + 1));
    auto at = [&](int i, int j) -> int& { return d[size_t(i) * size_t(m + 1) + size_t(j)]; };
    for (int i = 0; i <= n; ++i)
        at(i, 0) = i;
    for (int j = 0; j <= m; ++j)
        at(0, j) = j;
    for (int i = 1; i <= n; ++i)
        for (int j = 1; j <= m; ++j)
            at(i, j) = std::min({at(i - 1, j - 1) + (a[i - 1] == b[j - 1] ? 0 : 1), at(i - 1, j) + 1, at(i, j - 1) + 1});
    // The traceback prefers the diagonal (a match or a substitution), then a deletion from a, then
    // an insertion from b. Pairs come out from the end backwards and include substitutions. For a
    // = the cat and b = the hat, the distance is 1 and the pairs are (1,1) then (0,0).
    if (pairs) {
        int i = n, j = m;
        while (i > 0 && j > 0) {
            if (at(i, j) == at(i - 1, j - 1) + (a[i - 1] == b[j - 1] ? 0 : 1)) {
                pairs->emplace_back(i - 1, j - 1);
                --i;
                --j;
            } else if (at(i, j) == at(i - 1, j) + 1) {
                --i;
            } else {
                --j;
            }
        }
    }
    return at(n, m);
}

// Errors count substitutions, deletions and insertions against reference words, so value() can
// exceed 1. With no reference words it is 0.
struct Rate {
    int errors = 0;
    int words = 0;
    void add(const Rate& o)
    {
        errors += o.errors;
        words += o.words;
    }
    double value() const { return words == 0 ? 0.0 : double(errors) / double(words); }
};

// With only set, keeps just that speaker's words; otherwise keeps all of them in order.
QStringList plain(const std::vector<RefWord>& ref, std::optional<bool> only = {})
{
    QStringList out;
    for (const auto& w : ref)
        if (!only || w.me == *only)
            out << w.word;
    return out;
}
QStringList plain(const std::vector<HypWord>& hyp, std::optional<bool> only = {})
{
    QStringList out;
    for (const auto& w : hyp)
        if (!only || w.me == *only)
            out << w.word;
    return out;
}
// Prefixes each word with its speaker, so a right word given to the wrong speaker aligns as a
// substitution.
template <typename W>
QStringList labelled(const std::vector<W>& list)
{
    QStringList out;
    for (const auto& w : list)
        out << (w.me ? QStringLiteral("me:") : QStringLiteral("them:")) + w.word;
    return out;
}

Rate rate(const QStringList& ref, const QStringList& hyp) { return Rate{align(ref, hyp), int(ref.size())}; }

struct Figures {
    Rate me, them, combinedLabelled, combinedPlain;
    Rate labelsRight; // errors = aligned words with the wrong speaker, words = aligned words
    Rate nearEdges;   // word errors within 1.5 s of a chunk edge, of the reference words there
    // False for rows from the unlabelled mix, which printRow shows with words and edges only.
    bool hasLabels = true;
};

constexpr double kEdgeReach = 1.5;

bool nearChunkEdge(double seconds)
{
    const double edge = std::round(seconds / 30.0) * 30.0;
    return edge > 0 && std::fabs(seconds - edge) <= kEdgeReach;
}

// Substitutions and deletions at their reference word's time, insertions at the time of the
// reference word aligned before them.
Rate edgeErrors(const std::vector<RefWord>& ref, const QStringList& refWords, const QStringList& hypWords)
{
    std::vector<std::pair<int, int>> pairs;
    align(refWords, hypWords, &pairs);
    // Reversed into start-to-end order, which the insertion pass below relies on.
    std::reverse(pairs.begin(), pairs.end());
    Rate r;
    std::vector<int> refOfHyp(size_t(hypWords.size()), -1);
    std::vector<bool> refMatched(ref.size(), false);
    for (const auto& [i, j] : pairs) {
        refOfHyp[size_t(j)] = i;
        // A reference word counts as matched only when its aligned word is equal. Deleted words
        // keep false.
        refMatched[size_t(i)] = refWords[i] == hypWords[j];
    }
    for (size_t i = 0; i < ref.size(); ++i) {
        if (!nearChunkEdge(ref[i].at))
            continue;
        ++r.words;
        if (!refMatched[i])
            ++r.errors;
    }
    // An inserted word before any aligned word is charged to reference word 0.
    int lastRef = 0;
    for (size_t j = 0; j < refOfHyp.size(); ++j) {
        if (refOfHyp[j] >= 0) {
            lastRef = refOfHyp[j];
            continue;
        }
        if (!ref.empty() && nearChunkEdge(ref[size_t(lastRef)].at))
            ++r.errors;
    }
    return r;
}

Figures score(const std::vector<RefWord>& ref, const std::vector<HypWord>& hyp)
{
    Figures f;
    f.me = rate(plain(ref, true), plain(hyp, true));
    f.them = rate(plain(ref, false), plain(hyp, false));
    f.combinedLabelled = rate(labelled(ref), labelled(hyp));
    f.combinedPlain = rate(plain(ref), plain(hyp));
    f.nearEdges = edgeErrors(ref, plain(ref), plain(hyp));
    std::vector<std::pair<int, int>> pairs;
    align(plain(ref), plain(hyp), &pairs);
    // Every aligned pair counts, substitutions included, so labels are judged even on misheard
    // words.
    for (const auto& [r, h] : pairs) {
        ++f.labelsRight.words;
        if (ref[size_t(r)].me != hyp[size_t(h)].me)
            ++f.labelsRight.errors;
    }
    return f;
}

// ---- the command-line decoder ---------------------------------------------------------------

double cpuSeconds(int who)
{
    // who is RUSAGE_SELF or RUSAGE_CHILDREN. The latter covers only children that have ended and
    // been waited for.
    rusage usage{};
    getrusage(who, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The words pocketsphinx_continuous recognised in a 16 kHz 16-bit mono WAV, with their start times.
std::vector<HypWord> commandLineWords(const QString& wav, bool me)
{
    QProcess ps;
    ps.start(QStringLiteral("pocketsphinx_continuous"),
             {QStringLiteral("-hmm"), kModel + QStringLiteral("/en-us"), QStringLiteral("-lm"),
              QDir(kModel).filePath(QStringLiteral("en-us.lm.bin")), QStringLiteral("-dict"),
              QDir(kModel).filePath(QStringLiteral("cmudict-en-us.dict")), QStringLiteral("-infile"), wav,
              QStringLiteral("-time"), QStringLiteral("yes"), QStringLiteral("-logfn"), QStringLiteral("/dev/null")});
    if (!ps.waitForStarted(30'000))
        throw std::runtime_error("pocketsphinx_continuous did not start (package pocketsphinx)");
    // Ten minutes per file. A crash or a non-zero exit throws.
    if (!ps.waitForFinished(600'000) || ps.exitStatus() != QProcess::NormalExit || ps.exitCode() != 0)
        throw std::runtime_error("pocketsphinx_continuous failed on " + wav.toStdString());
    std::vector<HypWord> out;
    static const QRegularExpression alternate(QStringLiteral("\\(\\d+\\)$"));
    // Only lines of a word and three numbers are read, and the first number is taken as the start
    // time.
    for (const QString& line : QString::fromUtf8(ps.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts)) {
        const QStringList f = line.split(u' ', Qt::SkipEmptyParts);
        bool s = false, e = false, p = false;
        if (f.size() != 4)
            continue;
        const double start = f[1].toDouble(&s);
        f[2].toDouble(&e);
        f[3].toDouble(&p);
        if (!s || !e || !p)
            continue; // a hypothesis line
        QString w = f[0];
        // A pronunciation suffix such as "(2)" is stripped. Entries starting with '<', '[' or "++"
        // are skipped.
        w.remove(alternate);
        if (w.startsWith(u'<') || w.startsWith(u'[') || w.startsWith(QLatin1String("++")))
            continue;
        // Each piece gets the entry's start time.
        for (const QString& part : words(w))
            out.push_back({part, me, start});
    }
    return out;
}

void writePcm16(const QString& path, const std::vector<float>& samples)
{
    AudioFileWriter writer(path, AudioFormat{16000, 1}, SampleEncoding::pcm16);
    writer.write(samples.data(), qint64(samples.size()));
    writer.close();
}

struct Tracks {
    std::vector<float> mic, sys, mix; // 16 kHz mono, as the chunk path loads them
};

// The captured chunks end to end, each system chunk fitted to its microphone chunk's length.
Tracks capturedTracks(const QString& dir)
{
    Tracks t;
    // Sorted by name, so chunk_000 comes first. The three-character pattern leaves out the _sys
    // files.
    QStringList chunks = QDir(dir).entryList({QStringLiteral("chunk_???.wav")}, QDir::Files, QDir::Name);
    if (chunks.isEmpty())
        throw std::runtime_error("the capture wrote no chunk");
    for (const QString& name : chunks) {
        const MonoBuffer mic = ChunkAudio::loadAsMono16k(QDir(dir).filePath(name));
        const QString sysPath = QDir(dir).filePath(QString(name).replace(QStringLiteral(".wav"), QStringLiteral("_sys.wav")));
        // The system chunk is fitted to the microphone chunk: cut when longer, zero-padded when
        // shorter, and all zeros when missing. This keeps the two tracks aligned sample for
        // sample.
        std::vector<float> sys(mic.samples.size(), 0.0f);
        if (QFileInfo::exists(sysPath)) {
            const MonoBuffer s = ChunkAudio::loadAsMono16k(sysPath);
            std::copy_n(s.samples.begin(), std::min(s.samples.size(), sys.size()), sys.begin());
        }
        t.mic.insert(t.mic.end(), mic.samples.begin(), mic.samples.end());
        t.sys.insert(t.sys.end(), sys.begin(), sys.end());
    }
    t.mix.resize(t.mic.size());
    // Halving the sum keeps the mix within the range of its two tracks.
    for (size_t i = 0; i < t.mix.size(); ++i)
        t.mix[i] = (t.mic[i] + t.sys[i]) * 0.5f;
    return t;
}

struct Reference {
    Figures tracks; // each track alone, labelled by its track
    Figures mix;    // the mix, no labels
    double mixCpuSeconds = 0;
};

Reference runCommandLine(const Meeting& m, const QString& dir, bool show)
{
    const Tracks t = capturedTracks(dir);
    const QString mic = QDir(dir).filePath(QStringLiteral("cli_mic.wav"));
    const QString sys = QDir(dir).filePath(QStringLiteral("cli_sys.wav"));
    const QString mix = QDir(dir).filePath(QStringLiteral("cli_mix.wav"));
    writePcm16(mic, t.mic);
    writePcm16(sys, t.sys);
    writePcm16(mix, t.mix);
    std::vector<HypWord> micWords, sysWords, mixWords;
    std::string failure;
    std::mutex mutex;
    // Catches each decoder failure, including failures on the two threads below, and keeps the
    // message under the lock.
    auto run = [&](const QString& path, bool me, std::vector<HypWord>& out) {
        try {
            out = commandLineWords(path, me);
        } catch (const std::exception& e) {
            std::lock_guard lock(mutex);
            failure = e.what();
        }
    };
    // The mix alone first, so the children's CPU time is its own.
    const double cpu0 = cpuSeconds(RUSAGE_CHILDREN);
    run(mix, true, mixWords);
    const double mixCpu = cpuSeconds(RUSAGE_CHILDREN) - cpu0;
    // With the mix timed, the microphone and system tracks decode in parallel.
    std::thread a(run, mic, true, std::ref(micWords));
    std::thread b(run, sys, false, std::ref(sysWords));
    a.join();
    b.join();
    if (!failure.empty())
        throw std::runtime_error(failure);
    std::vector<HypWord> both = micWords;
    both.insert(both.end(), sysWords.begin(), sysWords.end());
    // Merges the two tracks by start time into speaking order. The stable sort keeps microphone
    // words first when start times are equal.
    std::stable_sort(both.begin(), both.end(), [](const HypWord& x, const HypWord& y) { return x.at < y.at; });
    if (show)
        std::fprintf(stderr, "pocketsphinx on the mix: %s\n", qPrintable(plain(mixWords).join(u' ')));
    Reference r;
    r.tracks = score(m.ref, both);
    r.mix.combinedPlain = rate(plain(m.ref), plain(mixWords));
    r.mix.nearEdges = edgeErrors(m.ref, plain(m.ref), plain(mixWords));
    r.mix.hasLabels = false;
    r.mixCpuSeconds = mixCpu;
    return r;
}

// ---- the chunk path -------------------------------------------------------------------------

class LibraryStandIn : public AudioCaptureDelegate {
public:
    explicit LibraryStandIn(ChunkTranscriptionQueue& chunks) : chunks_(chunks) {}
    // Session start and chunk writes go to the transcription queue; stop, pause and resume are
    // ignored.
    void captureDidStart(const QUuid& m) override { chunks_.startSession(m); }
    void captureDidWriteChunk(const QUuid& m, int i, const QString& p) override { chunks_.enqueueChunk(m, i, p); }
    void captureDidStop(const QUuid&, const QString&, int) override {}
    void captureDidPause(const QUuid&) override {}
    void captureDidResume(const QUuid&) override {}
    void captureDidFail(const QUuid&, const AppError& e) override
    {
        // main reads the failures after capture, under the same lock.
        std::lock_guard lock(mutex);
        failures << e.description();
    }
    std::mutex mutex;
    QStringList failures;

private:
    ChunkTranscriptionQueue& chunks_;
};

void printRow(const char* who, const Figures& f)
{
    if (f.hasLabels) {
        // Labels right is 1 minus the share of mislabelled words, printed with the count of right
        // words over aligned words.
        std::printf("  %-28s  Me %5.1f %%  Them %5.1f %%  combined+labels %5.1f %%  words only %5.1f %%  labels right "
                    "%6.2f %% (%d/%d)  errors near edges %d/%d\n",
                    who, 100 * f.me.value(), 100 * f.them.value(), 100 * f.combinedLabelled.value(),
                    100 * f.combinedPlain.value(), 100 * (1 - f.labelsRight.value()),
                    f.labelsRight.words - f.labelsRight.errors, f.labelsRight.words, f.nearEdges.errors, f.nearEdges.words);
    } else {
        // The blank field pads the row so the words-only column lines up with the labelled rows.
        std::printf("  %-28s  %58s  words only %5.1f %%  errors near edges %d/%d\n", who, "", 100 * f.combinedPlain.value(),
                    f.nearEdges.errors, f.nearEdges.words);
    }
}

void addTo(Figures& total, const Figures& f)
{
    total.me.add(f.me);
    total.them.add(f.them);
    total.combinedLabelled.add(f.combinedLabelled);
    total.combinedPlain.add(f.combinedPlain);
    total.labelsRight.add(f.labelsRight);
    total.nearEdges.add(f.nearEdges);
    // The total takes hasLabels from the last figures added.
    total.hasLabels = f.hasLabels;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // Turns off every message from the app's own categories, so stdout carries only the figures.
    QLoggingCategory::setFilterRules(QStringLiteral("com.kelvara.*=false"));
    QElapsedTimer runTime;
    runTime.start();

    PocketSphinxSpeechEngine::Settings settings;
    settings.modelDirectories = {kModel};
    QString cacheDir;
    bool withReference = true;
    bool show = false;
    // Numbers 1 to 3 are the scripted meetings, 4 is the bleed meeting, and 5 is the recorded one.
    std::vector<int> chosen = {1, 2, 3, 4, 5};
    // A meeting's vocabulary, whose words the meetings never say.
    QStringList vocabulary = {QStringLiteral("Kelvara"), QStringLiteral("Kubernetes"), QStringLiteral("quarterly roadmap")};
    QString vocabularyName = QStringLiteral("few");
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        const QString& a = args[i];
        const bool more = i + 1 < args.size();
        if (a == QLatin1String("--cache") && more) {
            cacheDir = args[++i];
            QDir().mkpath(cacheDir);
        } else if (a == QLatin1String("--show")) {
            show = true;
        } else if (a == QLatin1String("--no-reference")) {
            withReference = false;
        } else if (a == QLatin1String("--meetings") && more) {
            chosen.clear();
            // Each comma-separated number is read with toInt, so a non-number becomes 0 and is
            // rejected as "no meeting 0".
            for (const QString& n : args[++i].split(u',', Qt::SkipEmptyParts))
                chosen.push_back(n.toInt());
        } else if (a == QLatin1String("--vocabulary") && more) {
            vocabularyName = args[++i];
            if (vocabularyName == QLatin1String("seeds")) {
                vocabulary = VocabularyStore::seedTerms;
            } else if (vocabularyName == QLatin1String("none")) {
                vocabulary.clear();
            } else if (vocabularyName != QLatin1String("few")) {
                std::fprintf(stderr, "unknown vocabulary %s\n", qPrintable(vocabularyName));
                return 2;
            }
        } else if (a == QLatin1String("--context-weight") && more) {
            settings.contextWeight = args[++i].toDouble();
        } else if (a == QLatin1String("--pause-ms") && more) {
            settings.pauseMs = args[++i].toInt();
        } else if (a == QLatin1String("--cmn-window") && more) {
            settings.cmnWindowSeconds = args[++i].toDouble();
        } else if (a == QLatin1String("--max-seconds") && more) {
            settings.maxSegmentSeconds = args[++i].toDouble();
        } else if (a == QLatin1String("--arg") && i + 2 < args.size()) {
            const QString name = args[++i];
            const QString value = args[++i];
            // If name is already among the decoder arguments, the value after it is replaced;
            // otherwise the pair is appended.
            const int at = int(settings.decoderArguments.indexOf(name));
            if (at >= 0 && at + 1 < settings.decoderArguments.size())
                settings.decoderArguments[at + 1] = value;
            else
                settings.decoderArguments << name << value;
        } else {
            std::fprintf(stderr, "unknown argument %s\n", qPrintable(a));
            return 2;
        }
    }

    std::vector<MeetingScript> wanted;
    auto all = scripts();
    all.push_back(bleedMeeting(all));
    if (auto human = humanMeeting())
        all.push_back(*human);
    for (int n : chosen) {
        if (n < 1 || n > int(all.size())) {
            std::fprintf(stderr, "no meeting %d\n", n);
            return 2;
        }
        wanted.push_back(all[size_t(n - 1)]);
    }

    std::vector<Meeting> meetings;
    try {
        // Only the chosen meetings are spoken.
        const auto said = speakAll(wanted, cacheDir);
        for (const auto& s : wanted)
            meetings.push_back(compose(s, said));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "speech synthesis failed: %s\n", e.what());
        return 1;
    }

    QTemporaryDir root;
    bench::FakeCaptureRig rig(root.filePath(QStringLiteral("defaults.conf")), kRate);
    ManualClock& captureClock = rig.clock;
    FakeAudioInput& mic = rig.mic;
    FakeSystemAudio& system = rig.system;
    AudioTapService& tap = rig.tap;
    AudioCaptureService& capture = rig.capture;

    SpeechModelDiagnosticsStore diagnostics{Clock::system()};
    PocketSphinxSpeechEngine engine(settings);
    SpeechAnalyzerTranscriptionBackend backend(engine, Clock::system(), diagnostics);
    // The vocabulary is captured by value after parsing; the second callback ignores its argument.
    BackendPipelineSpeech speech(backend, diagnostics, {[vocabulary] { return vocabulary; }, [](const QString&) {}});
    DatabaseManager database(root.filePath(QStringLiteral("data")));
    database.initializeDatabase();
    CalendarService calendar;
    // The queue's own time stands still, so a machine slowed by other work never runs its
    // collection out of time: the bench measures words, not deadlines.
    ManualClock queueClock;
    ChunkTranscriptionQueue chunks(speech, database, calendar, queueClock);
    LibraryStandIn library(chunks);
    capture.setDelegate(&library);

    struct Result {
        Figures ours;
        Reference reference;
        double seconds = 0;
        double decodeSeconds = 0;
        double cpuSeconds = 0;
        QStringList unsaid; // words of listed terms nobody said
    };
    std::vector<Result> results;
    for (const Meeting& m : meetings) {
        const QString dir = root.filePath(QStringLiteral("meetings/") + m.script.name);
        const QUuid id = QUuid::createUuid();
        // A meetings row with status 'recording' is written before capture. The audio length is
        // stored in whole seconds, so 75.9 s is stored as 75.
        database.database()->write([&](SQLite::Database& db) {
            SQLite::Statement insert(db, "INSERT INTO meetings (id, title, started_at, audio_directory, status, "
                                         "created_at, updated_at, active_audio_seconds) VALUES (?, ?, ?, ?, "
                                         "'recording', ?, ?, ?)");
            const QString now = timeToText(QDateTime::currentDateTimeUtc());
            bindValues(insert, id, m.script.title, now, dir, now, now, qint64(m.seconds));
            insert.exec();
        });
        QElapsedTimer decode;
        decode.start();
        // RUSAGE_SELF counts all of this process's threads, the decoding included.
        const double cpu0 = cpuSeconds(RUSAGE_SELF);
        capture.startCapture(id, dir);
        QCoreApplication::processEvents();
        // Feeds 30 s slices of 1,440,000 frames. A 75 s meeting goes in as 0–30, 30–60 and 60–75
        // s.
        const size_t chunkFrames = size_t(30 * kRate);
        for (size_t from = 0; from < m.mic.size(); from += chunkFrames) {
            const size_t to = std::min(m.mic.size(), from + chunkFrames);
            // The system side first: both stand for the same 30 s.
            system.play(test::Spoken::stereo(
                std::vector<float>(m.sys.begin() + std::ptrdiff_t(from), m.sys.begin() + std::ptrdiff_t(to))));
            mic.play(std::vector<float>(m.mic.begin() + std::ptrdiff_t(from), m.mic.begin() + std::ptrdiff_t(to)));
            // Both queues are drained, so the slice reaches its files before the clock moves on.
            capture.drainFileQueue();
            tap.drainFileQueue();
            // The last slice ends without advancing the clock; stopCapture finishes it.
            if (to == m.mic.size())
                break;
            // The capture clock advances one second at a time, with events processed after each
            // step, so work driven by that clock sees every second of the slice.
            for (int s = 0; s < 30; ++s) {
                captureClock.advance(1000);
                QCoreApplication::processEvents();
            }
        }
        capture.stopCapture();
        QCoreApplication::processEvents();
        const auto collected = chunks.finishAndCollect(id);
        const double decodeSeconds = double(decode.nsecsElapsed()) / 1e9;
        const double chunkCpu = cpuSeconds(RUSAGE_SELF) - cpu0;
        {
            std::lock_guard lock(library.mutex);
            if (!library.failures.isEmpty()) {
                std::fprintf(stderr, "capture failed: %s\n", qPrintable(library.failures.join(u'\n')));
                return 1;
            }
        }
        // A missing or incomplete collection fails the bench, naming the meeting.
        if (!collected || !collected->complete) {
            std::fprintf(stderr, "the chunk path failed on meeting %s\n", qPrintable(m.script.name));
            return 1;
        }
        // Clears the queue's state for this meeting before the next one starts.
        chunks.reset(id);

        if (show)
            for (const auto& s : collected->segments)
                std::fprintf(stderr, "%7.2f %7.2f %-4s %s\n", s.startMs / 1000.0, s.endMs / 1000.0, qPrintable(s.speaker),
                             qPrintable(s.text));
        std::vector<HypWord> hyp;
        for (const auto& s : collected->segments)
            for (const QString& w : words(s.text))
                hyp.push_back({w, s.speaker == kSpeakerMe, double(s.startMs) / 1000});
        Result r;
        r.ours = score(m.ref, hyp);
        r.unsaid = test::SpeechFixtures::unsaidTermWords(plain(m.ref), plain(hyp), vocabulary);
        r.seconds = m.seconds;
        r.decodeSeconds = decodeSeconds;
        r.cpuSeconds = chunkCpu;
        if (withReference) {
            try {
                r.reference = runCommandLine(m, dir, show);
            } catch (const std::exception& e) {
                std::fprintf(stderr, "command-line decoder: %s\n", e.what());
                return 1;
            }
        }
        results.push_back(r);
    }
    // Detached because library is destroyed before the rig that owns capture.
    capture.setDelegate(nullptr);

    std::printf("settings: context weight %.2f, pause %d ms, max segment %.0f s, cepstral mean window %.0f s, decoder "
                "args: %s\n",
                settings.contextWeight, settings.pauseMs, settings.maxSegmentSeconds, settings.cmnWindowSeconds,
                qPrintable(settings.decoderArguments.join(u' ')));
    std::printf("word error rates (lower is better); labels right = share of aligned reference words whose "
                "segment carries their speaker\n");
    Figures ours, tracks, mix;
    mix.hasLabels = false;
    double audio = 0, decode = 0, cpu = 0, cliCpu = 0;
    int unsaid = 0;
    for (size_t i = 0; i < results.size(); ++i) {
        const auto& r = results[i];
        const auto& script = meetings[i].script;
        const QString bleed = script.bleedDb < 0 ? QStringLiteral(", other side on the mic at %1 dB, %2 ms late").arg(script.bleedDb).arg(script.bleedDelayMs)
                                                 : QString();
        std::printf("%s (%.0f s%s%s%s, chunk path %.1f s, cpu %.2f s%s):\n", qPrintable(script.name), r.seconds,
                    script.noisy ? ", pink noise -45 dBFS" : "", script.overlapTurn >= 0 ? ", 1 s overlap" : "",
                    qPrintable(bleed), r.decodeSeconds, r.cpuSeconds,
                    withReference ? qPrintable(QStringLiteral("; pocketsphinx on the mix cpu %1 s").arg(r.reference.mixCpuSeconds, 0, 'f', 2)) : "");
        printRow("chunk path (mix, labelled)", r.ours);
        std::printf("  %-28s  %d (%s)\n", "listed words not said", int(r.unsaid.size()), qPrintable(r.unsaid.join(u' ')));
        unsaid += int(r.unsaid.size());
        addTo(ours, r.ours);
        if (withReference) {
            printRow("pocketsphinx, each track", r.reference.tracks);
            printRow("pocketsphinx, the mix", r.reference.mix);
            addTo(tracks, r.reference.tracks);
            addTo(mix, r.reference.mix);
        }
        audio += r.seconds;
        decode += r.decodeSeconds;
        cpu += r.cpuSeconds;
        // Without the reference, mixCpuSeconds stays 0, so the total is 0.
        cliCpu += r.reference.mixCpuSeconds;
    }
    std::printf("total (%.0f s of meetings, chunk path real-time factor %.3f, cpu %.2f s; pocketsphinx on the mixes "
                "cpu %.2f s):\n",
                audio, decode / audio, cpu, cliCpu);
    printRow("chunk path (mix, labelled)", ours);
    std::printf("  vocabulary %s (%d terms): listed words not said %d, %.1f per 1,000 words\n", qPrintable(vocabularyName),
                int(vocabulary.size()), unsaid, 1000.0 * unsaid / std::max(1, ours.combinedPlain.words));
    if (withReference) {
        printRow("pocketsphinx, each track", tracks);
        printRow("pocketsphinx, the mix", mix);
        // Labels right "met" needs a mislabelled share of at most 0.01, that is 99 % or more
        // right. The ratio prints 0 when the separate-track rate is 0.
        std::printf("targets: labels right %.2f %% (>= 99: %s); combined+labels %.1f %% vs pocketsphinx on the mix "
                    "%.1f %% (<=: %s); ratio to pocketsphinx on separate tracks %.2f\n",
                    100 * (1 - ours.labelsRight.value()), ours.labelsRight.value() <= 0.01 ? "met" : "missed",
                    100 * ours.combinedLabelled.value(), 100 * mix.combinedPlain.value(),
                    ours.combinedLabelled.value() <= mix.combinedPlain.value() ? "met" : "missed",
                    tracks.combinedLabelled.value() > 0 ? ours.combinedLabelled.value() / tracks.combinedLabelled.value() : 0.0);
    }
    std::printf("run time %.0f s\n", double(runTime.nsecsElapsed()) / 1e9);
    return 0;
}
