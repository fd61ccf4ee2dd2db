/*
 * Builds audio and text fixtures for speech tests. Recordings from the installed test data load as
 * 16 kHz mono 16-bit samples, noise and silence are generated in the same format, and concat
 * splices them into one buffer. writeWav turns such a buffer into a file at any rate, channel
 * count and libsndfile subtype, and sayInto speaks text into a WAV through an external
 * text-to-speech command. On the text side, transcripts reads reference lists, words turns text
 * into comparable tokens, and wordErrorRate and unsaidTermWords score a recogniser's output
 * against them.
 */
#include "platform/speech/SpeechFixtures.h"

#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QSet>
#include <QRegularExpression>

#include <sndfile.h>
#include <soxr.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <stdexcept>

namespace kelvara::test::SpeechFixtures {

// Only joins relative onto the fixed test data folder; nothing checks that the result exists.
QString testdataPath(const QString& relative) { return QStringLiteral("/usr/share/pocketsphinx/test/data/") + relative; }

// The presence of this one recording stands for the whole test data being installed.
bool testdataInstalled() { return QFileInfo::exists(testdataPath(QStringLiteral("goforward.raw"))); }

std::vector<int16_t> speech(const QString& relative)
{
    const QString path = testdataPath(relative);
    std::vector<int16_t> samples;
    // A .raw file is headerless 16-bit samples copied straight into memory in host byte order.
    if (relative.endsWith(QLatin1String(".raw"))) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            throw std::runtime_error("missing test recording " + path.toStdString());
        const QByteArray bytes = file.readAll();
        // Halving drops an odd trailing byte: 32001 bytes give 16000 samples.
        samples.resize(size_t(bytes.size()) / 2);
        std::memcpy(samples.data(), bytes.constData(), samples.size() * 2);
        return samples;
    }
    // Every other file goes through libsndfile and must report 16 kHz mono, so each returned
    // buffer matches the rate the other helpers assume.
    SF_INFO info{};
    SNDFILE* f = sf_open(QFile::encodeName(path).constData(), SFM_READ, &info);
    if (!f || info.samplerate != 16000 || info.channels != 1)
        throw std::runtime_error("unexpected test recording " + path.toStdString());
    samples.resize(size_t(info.frames));
    sf_readf_short(f, samples.data(), info.frames);
    sf_close(f);
    return samples;
}

std::vector<int16_t> roomNoise(double seconds, unsigned seed)
{
    // The same seed always yields the same noise, so runs repeat exactly; a standard deviation of
    // 20 against a full scale of 32768 keeps it quiet.
    std::mt19937 rng(seed);
    std::normal_distribution<double> dist(0.0, 20.0);
    // The length truncates: 0.5 seconds gives 8000 samples.
    std::vector<int16_t> out(size_t(seconds * 16000));
    for (auto& s : out)
        s = int16_t(std::clamp(dist(rng), -32768.0, 32767.0));
    return out;
}

std::vector<int16_t> digitalSilence(double seconds) { return std::vector<int16_t>(size_t(seconds * 16000), 0); }

std::vector<int16_t> concat(const std::vector<std::vector<int16_t>>& parts)
{
    std::vector<int16_t> out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Inverse of the sample counts above: 8000 samples give 0.5.
double seconds(const std::vector<int16_t>& samples) { return double(samples.size()) / 16000.0; }

void writeWav(const QString& path, const std::vector<int16_t>& mono16k, int rate, int channels, int sfFormat)
{
    // Scales to floats in [-1, 1) so soxr resamples normalised values and libsndfile can convert
    // them to whatever subtype sfFormat names.
    std::vector<float> mono(mono16k.size());
    for (size_t i = 0; i < mono.size(); ++i)
        mono[i] = float(mono16k[i]) / 32768.0f;
    std::vector<float> resampled;
    if (rate == 16000) {
        resampled = mono;
    } else {
        // Reserves the expected count plus 16 spare frames, e.g. 16000 samples at 44100 Hz reserve
        // 44116; done then trims the buffer to what soxr actually produced.
        resampled.resize(size_t(double(mono.size()) * rate / 16000.0) + 16);
        size_t done = 0;
        const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
        soxr_oneshot(16000, rate, 1, mono.data(), mono.size(), nullptr, resampled.data(), resampled.size(), &done, &io,
                     nullptr, nullptr);
        resampled.resize(done);
    }
    // Each channel gets the same resampled value, interleaved frame by frame.
    std::vector<float> interleaved(resampled.size() * size_t(channels));
    for (size_t i = 0; i < resampled.size(); ++i)
        for (int c = 0; c < channels; ++c)
            interleaved[i * size_t(channels) + size_t(c)] = resampled[i];
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    // The container is always WAV; sfFormat chooses only the subtype.
    info.format = SF_FORMAT_WAV | sfFormat;
    SNDFILE* f = sf_open(QFile::encodeName(path).constData(), SFM_WRITE, &info);
    if (!f)
        throw std::runtime_error(std::string("cannot write ") + path.toStdString() + ": " + sf_strerror(nullptr));
    // libsndfile counts frames per channel, so this writes resampled.size() frames of channels
    // samples each.
    sf_writef_float(f, interleaved.data(), sf_count_t(resampled.size()));
    sf_close(f);
}

bool sayInto(const QString& text, const QString& wavPath)
{
    // The text goes to a sidecar file so the shell command receives only single-quoted file paths.
    QFile txt(wavPath + QStringLiteral(".txt"));
    if (!txt.open(QIODevice::WriteOnly))
        return false;
    txt.write(text.toUtf8());
    txt.close();
    const int rc = std::system(QStringLiteral("text2wave -eval '(voice_cmu_us_slt_arctic_hts)' '%1' -o '%2' 2>/dev/null")
                                   .arg(txt.fileName(), wavPath)
                                   .toUtf8()
                                   .constData());
    // Success needs a zero exit status and a file larger than 44 bytes, the size of a bare WAV
    // header, so output with no samples counts as failure.
    return rc == 0 && QFileInfo(wavPath).size() > 44;
}

QList<std::pair<QString, QString>> transcripts(const QString& listRelative)
{
    QList<std::pair<QString, QString>> list;
    QFile f(testdataPath(listRelative));
    if (!f.open(QIODevice::ReadOnly))
        return list;
    // Recording paths take the list's first path component as their folder, e.g.
    // "cards/cards.transcription" puts ids under "cards/".
    const QString folder = listRelative.section(u'/', 0, 0);
    // The greedy first group takes everything before the last parenthesised group, which becomes
    // the id; lines without a trailing (id) are skipped.
    static const QRegularExpression line(QStringLiteral("^(.*)\\(([^)]+)\\)\\s*$")); // "<s> words </s> (id)"
    for (const QString& text : QString::fromUtf8(f.readAll()).split(u'\n', Qt::SkipEmptyParts)) {
        const auto m = line.match(text);
        if (!m.hasMatch())
            continue;
        QString said = m.captured(1);
        said.remove(QStringLiteral("<s>")).remove(QStringLiteral("</s>"));
        // "<s> go forward </s> (001)" in the cards list becomes ("cards/001.wav", "go forward").
        list.push_back({folder + u'/' + m.captured(2).trimmed() + QStringLiteral(".wav"), said.simplified()});
    }
    return list;
}

// Multiset difference over term words: a word the transcript holds three times and the reference
// once appears twice; output follows QMap key order.
QStringList unsaidTermWords(const QStringList& reference, const QStringList& transcript, const QStringList& terms)
{
    QSet<QString> listed;
    for (const QString& term : terms)
        for (const QString& w : words(term))
            listed.insert(w);
    QMap<QString, int> extra;
    for (const QString& w : transcript)
        if (listed.contains(w))
            ++extra[w];
    // Only words counted from the transcript are decremented, so a negative count adds nothing
    // because the inner loop below never runs.
    for (const QString& w : reference)
        if (extra.contains(w))
            --extra[w];
    QStringList out;
    for (auto it = extra.begin(); it != extra.end(); ++it)
        for (int i = 0; i < it.value(); ++i)
            out << it.key();
    return out;
}

QStringList words(const QString& text)
{
    // Any run of characters other than Unicode letters, digits and apostrophes separates words, so
    // "Don't, UI!" gives ["don't", "ui"].
    static const QRegularExpression separators(QStringLiteral("[^\\p{L}\\p{N}']+"));
    return text.toLower().split(separators, Qt::SkipEmptyParts);
}

// Levenshtein distance over words with two rolling rows, so memory grows only with the hypothesis
// length.
double wordErrorRate(const QStringList& reference, const QStringList& hypothesis)
{
    const int n = int(reference.size());
    const int m = int(hypothesis.size());
    std::vector<int> prev(size_t(m) + 1), cur(size_t(m) + 1);
    for (int j = 0; j <= m; ++j)
        prev[size_t(j)] = j;
    for (int i = 1; i <= n; ++i) {
        // Row 0 starts as j insertions; each later row starts as i deletions.
        cur[0] = i;
        for (int j = 1; j <= m; ++j) {
            const int sub = prev[size_t(j - 1)] + (reference[i - 1] == hypothesis[j - 1] ? 0 : 1);
            // Takes the cheapest of match or substitution, deleting a reference word, or inserting
            // a hypothesis word.
            cur[size_t(j)] = std::min({sub, prev[size_t(j)] + 1, cur[size_t(j - 1)] + 1});
        }
        // After the swap prev holds the finished row, which is why the result is read from prev.
        std::swap(prev, cur);
    }
    // "go forward ten meters" against "go forward to meters" gives 1/4; many insertions can push
    // the rate above 1, and an empty reference gives 0 or 1.
    return n == 0 ? (m == 0 ? 0.0 : 1.0) : double(prev[size_t(m)]) / double(n);
}

} // namespace kelvara::test::SpeechFixtures
