/*
 * Turns 16-bit audio samples into timed text results with a PocketSphinx decoder. Construct once,
 * optionally call useContext to bias recognition toward given strings, then call begin, any number
 * of feed calls and end for each file. feed runs the samples through a separate voice-activity
 * front end and gathers the cepstral frames of each speech stretch in utterance_. decodeUtterance
 * takes each finished stretch, subtracts a cepstral mean built from the speech heard so far,
 * decodes it whole, and splits the words into results at pauses or a length limit. useContext
 * writes an ARPA model of the context words and pairs, interpolates it with the main model, and
 * switches the decoder to a search using the combined model; a key of the words and pairs skips
 * rebuilding.
 */
#include "platform/speech/PocketSphinxDecoder.h"

#include "platform/speech/SoundAlikes.h"
#include "platform/speech/SpeechEngineError.h"

#include <QDir>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryFile>
#include <QTextStream>

#include <pocketsphinx.h>
#include <sphinxbase/ckd_alloc.h>
#include <sphinxbase/err.h>
#include <sphinxbase/fe.h>
#include <sphinxbase/feat.h>
#include <sphinxbase/ngram_model.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <set>

namespace kelvara {

namespace {

// The name of the search holding the combined model; useContext and useMainModelOnly add and
// remove it by this name.
const char* const kContextSearch = "kelvara_context";

void silenceLibraryLog()
{
    // call_once sets the library's process-wide log target once, even when decoders are built
    // concurrently.
    static std::once_flag once;
    std::call_once(once, [] { err_set_logfp(nullptr); });
}

bool isMarker(const QString& word)
{
    // Empty words, <s>-style tokens, [noise]-style tokens and ++filler++ tokens are markers, and
    // displayWord turns them into nothing.
    return word.isEmpty() || (word.startsWith(u'<') && word.endsWith(u'>')) || (word.startsWith(u'[') && word.endsWith(u']'))
           || (word.startsWith(QLatin1String("++")) && word.endsWith(QLatin1String("++")));
}

// "Kubernetes," → "kubernetes"; keeps inner apostrophes and dots ("don't", "a.m.").
QString dictionaryForm(const QString& token)
{
    // Only runs at the two ends are stripped; a token made only of punctuation becomes empty, and
    // useContext skips it.
    thread_local const QRegularExpression edges(QStringLiteral("^[^\\p{L}\\p{N}]+|[^\\p{L}\\p{N}]+$"));
    QString word = token;
    word.remove(edges);
    return word.toLower();
}

// Acronyms and names with inner capitals keep their listed spelling in the output.
bool hasListedSpelling(const QString& token)
{
    // Only capitals after the first character count: "NASA" and "iPhone" qualify, while "Paris"
    // and "I" do not.
    if (token.size() < 2)
        return false;
    for (int i = 1; i < token.size(); ++i)
        if (token.at(i).isUpper())
            return true;
    return false;
}

// Runs samples through a voice-activity front end one frame at a time. After every step, onStep
// gets the number of speech frames it gave (0 or 1, in row) and the stream frame where a new
// stretch of speech begins (0 when it carries on).
template <typename OnStep>
void pumpFrames(fe_t* fe, mfcc_t* row, const int16_t* samples, std::size_t count, const OnStep& onStep)
{
    // rows points at the single row, and frames is set to 1 before each call, so the front end
    // returns at most one frame per step.
    mfcc_t** rows = &row;
    const int16* in = samples;
    std::size_t left = count;
    while (left > 0) {
        int32 frames = 1;
        int32 startIndex = 0;
        const std::size_t before = left;
        if (fe_process_frames(fe, &in, &left, rows, &frames, &startIndex) < 0)
            throw SpeechEngineError(SpeechEngineError::Kind::recognitionFailed, QStringLiteral("The speech front end failed."));
        // A call that produced no frame and consumed no samples ends the loop; otherwise it would
        // spin without progress.
        if (frames <= 0 && left == before)
            break;
        onStep(frames, startIndex);
    }
}

} // namespace

PocketSphinxDecoder::PocketSphinxDecoder(const QString& modelDirectory, double contextWeight, const QStringList& decoderArguments,
                                         DecoderTuning tuning)
    : contextWeight_(contextWeight), tuning_(tuning)
{
    silenceLibraryLog();
    const QDir dir(modelDirectory);
    soundAlikes_ = SoundAlikes::shared(dir.filePath(QStringLiteral("cmudict-en-us.dict")));
    // The first entry is the program-name slot argv requires; the model, language model and
    // dictionary paths come from modelDirectory, and the caller's arguments are appended after
    // them.
    QList<QByteArray> args = {QByteArray("kelvara"),
                              QByteArray("-hmm"),
                              QFile::encodeName(dir.filePath(QStringLiteral("en-us"))),
                              QByteArray("-lm"),
                              QFile::encodeName(dir.filePath(QStringLiteral("en-us.lm.bin"))),
                              QByteArray("-dict"),
                              QFile::encodeName(dir.filePath(QStringLiteral("cmudict-en-us.dict")))};
    for (const QString& a : decoderArguments)
        args << a.toUtf8();
    // argv points into the buffers of args, which must stay alive and unmodified until parsing
    // returns.
    std::vector<char*> argv;
    for (QByteArray& a : args)
        argv.push_back(a.data());
    cmd_ln_t* config = cmd_ln_parse_r(nullptr, ps_args(), int32(argv.size()), argv.data(), FALSE);
    if (config)
        ps_ = ps_init(config);
    // Our reference to the parsed configuration is released whether or not ps_init succeeded; the
    // decoder's configuration is read back later through ps_get_config.
    if (config)
        cmd_ln_free_r(config);
    if (!ps_) {
        throw SpeechEngineError(SpeechEngineError::Kind::modelUnavailable,
                                QStringLiteral("The speech model in %1 could not be loaded.").arg(modelDirectory));
    }
    // The model's feature settings name the normalisation; the cepstral mean is ours to take
    // (normalise()), so the decoder's own is switched off.
    ps_get_feat(ps_)->cmn = CMN_NONE;
    cmd_ln_t* decoderConfig = ps_get_config(ps_);
    // A front end separate from the decoder's own, built from the decoder's configuration; its
    // frames and speech state are what feed cuts into utterances.
    vad_ = fe_init_auto_r(decoderConfig);
    if (!vad_) {
        // The destructor does not run when the constructor throws, so the decoder is freed here.
        ps_free(ps_);
        throw SpeechEngineError(SpeechEngineError::Kind::modelUnavailable,
                                QStringLiteral("The speech model in %1 has an unusable front end.").arg(modelDirectory));
    }
    cepSize_ = fe_get_output_size(vad_);
    // A non-positive -frate falls back to 100 frames per second, which keeps the divisions by
    // frameRate_ defined.
    frameRate_ = int(cmd_ln_int_r(decoderConfig, "-frate"));
    if (frameRate_ <= 0)
        frameRate_ = 100;
    // The default search's name is kept so that useMainModelOnly can restore that search after
    // useContext unsets it.
    defaultSearch_ = QString::fromUtf8(ps_get_search(ps_));
    // An extra reference keeps the main model alive while its search is unset; the destructor
    // releases it.
    mainModel_ = ngram_model_retain(ps_get_lm(ps_, ps_get_search(ps_)));
    // Room for exactly one frame of cepSize_ values, the single row that pumpFrames fills.
    frameBuffer_.resize(size_t(cepSize_));
}

PocketSphinxDecoder::~PocketSphinxDecoder()
{
    if (mainModel_)
        ngram_model_free(mainModel_);
    if (vad_)
        fe_free(vad_);
    if (ps_)
        ps_free(ps_);
}

double PocketSphinxDecoder::log10Probability(const std::string& word, const std::vector<std::string>& history) const
{
    const int32 wid = ngram_wid(mainModel_, word.c_str());
    // A word the main model lacks, or knows only as its unknown word, gets -99.0, the same floor
    // used below for a zero probability.
    if (wid == NGRAM_INVALID_WID || wid == ngram_unknown_wid(mainModel_))
        return -99.0;
    std::vector<int32> ids;
    for (const std::string& h : history) {
        const int32 id = ngram_wid(mainModel_, h.c_str());
        // History words the model knows only as unknown are passed as invalid ids rather than as
        // the unknown word's id.
        ids.push_back(id == ngram_unknown_wid(mainModel_) ? NGRAM_INVALID_WID : id);
    }
    int32 used = 0;
    logmath_t* lmath = ps_get_logmath(ps_);
    const int32 raw = ngram_ng_prob(mainModel_, wid, ids.data(), int32(ids.size()), &used);
    // raw is in the decoder's log base; it is converted to base 10 unless it is at or below the
    // log-math zero.
    return raw <= logmath_get_zero(lmath) ? -99.0 : logmath_log_to_log10(lmath, raw);
}

QStringList PocketSphinxDecoder::useContext(const QStringList& strings)
{
    // Tokens are split on whitespace and slashes: "CI/CD pipeline" gives "CI", "CD" and
    // "pipeline".
    thread_local const QRegularExpression separators(QStringLiteral("[\\s/]+"));
    QStringList unknown;
    QSet<QString> unknownSeen;
    std::set<std::string> words;
    std::set<std::pair<std::string, std::string>> pairs;
    QHash<QString, QString> spellings;

    // A word is known when the decoder's dictionary gives a pronunciation; that string is the
    // caller's to free with ckd_free.
    auto knows = [this](const QString& word) {
        char* pronunciation = ps_lookup_word(ps_, word.toUtf8().constData());
        if (!pronunciation)
            return false;
        ckd_free(pronunciation);
        return true;
    };

    for (const QString& text : strings) {
        // previous restarts for each string and after each unknown word, so pairs never span two
        // strings or an unknown word.
        std::string previous;
        for (const QString& token : text.split(separators, Qt::SkipEmptyParts)) {
            QStringList parts;
            const QString whole = dictionaryForm(token);
            if (whole.isEmpty())
                continue;
            // "follow-up" unknown as a whole but with "follow" and "up" known gives both words and
            // the pair follow→up; if either piece is unknown, the whole token counts as unknown.
            if (knows(whole))
                parts << whole;
            else if (whole.contains(u'-')) {
                // "follow-up" may only be known as its parts.
                bool all = true;
                for (const QString& piece : whole.split(u'-', Qt::SkipEmptyParts)) {
                    if (!knows(piece))
                        all = false;
                    parts << piece;
                }
                if (!all)
                    parts.clear();
            }
            if (parts.isEmpty()) {
                const QString written = token.trimmed();
                // Unknown tokens are deduplicated by dictionary form but reported as written,
                // trimmed of whitespace: "Kubectl," followed by "kubectl" reports only "Kubectl,".
                if (!unknownSeen.contains(whole)) {
                    unknownSeen.insert(whole);
                    unknown << written;
                }
                previous.clear();
                continue;
            }
            // Only a token known as one word keeps a spelling: "NASA" maps nasa to NASA for
            // displayWord.
            if (parts.size() == 1 && hasListedSpelling(token)) {
                thread_local const QRegularExpression edges(QStringLiteral("^[^\\p{L}\\p{N}]+|[^\\p{L}\\p{N}]+$"));
                QString spelled = token;
                spelled.remove(edges);
                spellings.insert(whole, spelled);
            }
            for (const QString& part : parts) {
                const std::string w = part.toStdString();
                words.insert(w);
                if (!previous.empty())
                    pairs.insert({previous, w});
                previous = w;
            }
        }
    }

    // The key lists the sorted words, then the sorted pairs, so the same strings in any order give
    // the same key and skip the rebuild.
    QString key;
    for (const auto& w : words)
        key += QString::fromStdString(w) + u' ';
    key += u'|';
    for (const auto& [a, b] : pairs)
        key += QString::fromStdString(a) + u'_' + QString::fromStdString(b) + u' ';
    if (key == contextKey_)
        return unknown;

    // Cleared before the rebuild, so a failure below leaves no key and the next call with the same
    // strings tries again.
    contextKey_.clear();
    spellings_.clear();
    contextShares_.clear();
    // No known words: main model only, and this outcome is cached under its key.
    if (words.empty()) {
        useMainModelOnly();
        contextKey_ = key;
        return unknown;
    }

    // The context model: every known word equally likely, and the word pairs of each string.
    ngram_model_t* context = nullptr;
    {
        // The temporary file is removed when arpa goes out of scope at the closing brace, after
        // ngram_model_read has read it.
        QTemporaryFile arpa(QDir::tempPath() + QStringLiteral("/kelvara-context-XXXXXX.arpa"));
        if (!arpa.open()) {
            useMainModelOnly(); // no biasing this time; recognition still works
            return unknown;
        }
        {
            QTextStream out(&arpa);
            // Interpolated, a word's boost is contextWeight times its share.
            const double unigram = std::min(std::log10(1.0 / double(words.size() + 1)), kListedWordLog10 - std::log10(contextWeight_));
            // When pairs exist, each word's backoff and each pair's probability are both
            // log10(0.5), about -0.3010; without pairs the backoff is 0.
            const double backoff = pairs.empty() ? 0.0 : std::log10(0.5);
            // What the words of the context may not stand in for: each other's sound-alikes are fine.
            QSet<QString> listed;
            for (const auto& w : words)
                listed.insert(QString::fromStdString(w));
            const std::shared_ptr<const SoundAlikes> alikes = soundAlikes_.get();
            auto probability = [this](const std::string& word, const std::vector<std::string>& history) {
                return log10Probability(word, history);
            };
            for (const auto& w : words) {
                double share = unigram;
                // Looks up "w", "w(2)", "w(3)" and so on until a lookup fails, so every listed
                // pronunciation of the word can lower its share.
                for (int alternate = 1;; ++alternate) {
                    const std::string name = alternate == 1 ? w : w + '(' + std::to_string(alternate) + ')';
                    char* pronunciation = ps_lookup_word(ps_, name.c_str());
                    if (!pronunciation)
                        break;
                    const QStringList phones = QString::fromUtf8(pronunciation).split(u' ', Qt::SkipEmptyParts);
                    ckd_free(pronunciation);
                    const auto alike = alikes ? alikes->likeliest(phones, listed, probability, kSoundAlikeFloor) : std::nullopt;
                    if (alike && alike->log10Probability >= kSoundAlikeFloor) {
                        // The cap ties the share to the sound-alike's main-model probability: with
                        // weight 0.1 and a sound-alike at -4, cap = -4 + kSoundAlikeMargin + 1;
                        // the lowest cap over all pronunciations wins.
                        const double cap = alike->log10Probability + kSoundAlikeMargin - std::log10(contextWeight_);
                        share = std::min(share, cap);
                    }
                }
                contextShares_[w] = share;
            }
            // The unigram count is the words plus <s> and </s>.
            out << "\\data\\\n" << "ngram 1=" << words.size() + 2 << "\n";
            if (!pairs.empty())
                out << "ngram 2=" << pairs.size() << "\n";
            out << "\n\\1-grams:\n";
            out << QString::number(unigram, 'f', 4) << " </s>\n";
            // <s> gets -99 so it is never predicted; it appears only as history, with the common
            // backoff.
            out << "-99.0000 <s> " << QString::number(backoff, 'f', 4) << "\n";
            for (const auto& w : words)
                out << QString::number(contextShares_[w], 'f', 4) << ' ' << QString::fromStdString(w) << ' ' << QString::number(backoff, 'f', 4) << "\n";
            if (!pairs.empty()) {
                out << "\n\\2-grams:\n";
                for (const auto& [a, b] : pairs)
                    out << QString::number(std::log10(0.5), 'f', 4) << ' ' << QString::fromStdString(a) << ' ' << QString::fromStdString(b) << "\n";
            }
            out << "\n\\end\\\n";
        }
        arpa.close();
        context = ngram_model_read(ps_get_config(ps_), QFile::encodeName(arpa.fileName()).constData(), NGRAM_ARPA,
                                   ps_get_logmath(ps_)); // the model takes its own reference
    }
    if (!context) {
        useMainModelOnly();
        return unknown;
    }

    // One search at a time: each holds tens of megabytes of lexicon tree.
    ps_unset_search(ps_, kContextSearch);
    ps_unset_search(ps_, defaultSearch_.toUtf8().constData());
    // The set takes references of its own to both models, so ours to the context model goes now;
    // kept, it would leave every context model ever built (and the main one) in memory.
    ngram_model_t* models[2] = {mainModel_, context};
    char mainName[] = "main";
    char contextName[] = "context";
    char* names[2] = {mainName, contextName};
    // A contextWeight_ of 0.1 gives the main model 0.9 and the context model 0.1.
    const float32 weights[2] = {float32(1.0 - contextWeight_), float32(contextWeight_)};
    ngram_model_t* combined = ngram_model_set_init(ps_get_config(ps_), models, names, weights, 2);
    ngram_model_free(context);
    if (!combined) {
        useMainModelOnly();
        return unknown;
    }
    const bool added = ps_set_lm(ps_, kContextSearch, combined) == 0;
    // Our reference to the combined model is released whether or not adding the search succeeded.
    ngram_model_free(combined);
    // The key and spellings are committed only once the context search is active; otherwise the
    // main model is used and the key stays empty.
    if (added && ps_set_search(ps_, kContextSearch) == 0) {
        contextKey_ = key;
        spellings_ = spellings;
    } else {
        useMainModelOnly();
    }
    return unknown;
}

void PocketSphinxDecoder::useMainModelOnly()
{
    const QByteArray name = defaultSearch_.toUtf8();
    // The default search is re-added from mainModel_ only if useContext removed it; the decoder
    // then switches to it and drops the context search.
    if (!ps_get_lm(ps_, name.constData()))
        ps_set_lm(ps_, name.constData(), mainModel_);
    ps_set_search(ps_, name.constData());
    ps_unset_search(ps_, kContextSearch);
}

int PocketSphinxDecoder::samplesPerFrame() const
{
    const int rate = int(cmd_ln_float32_r(ps_get_config(ps_), "-samprate"));
    // 16000 samples per second at 100 frames per second gives 160; the result is never below 1.
    return std::max(1, rate / frameRate_);
}

void PocketSphinxDecoder::begin(int originFrames, int reportFromFrames)
{
    // The front end numbers frames across everything it has seen; a fresh one per file makes its
    // frame numbers times within this file.
    fe_t* fresh = fe_init_auto_r(ps_get_config(ps_));
    if (!fresh)
        throw SpeechEngineError(SpeechEngineError::Kind::recognitionFailed, QStringLiteral("The speech front end could not be reset."));
    fe_free(vad_);
    vad_ = fresh;
    fe_start_utt(vad_);
    utterance_.clear();
    utteranceOpen_ = false;
    utteranceStart_ = 0;
    nextFrame_ = 0;
    // reportFrom_ never exceeds origin_, and a negative value means origin_: begin(300, -1) and
    // begin(300, 500) both give 300, while begin(300, 100) gives 100.
    origin_ = std::max(0, originFrames);
    reportFrom_ = reportFromFrames < 0 ? origin_ : std::min(reportFromFrames, origin_);
    surveySums_.clear();
    surveyCounts_.clear();
}

void PocketSphinxDecoder::addToHistory(const float* row, int frame)
{
    if (tuning_.cmnWindowSeconds <= 0 || row[0] < 0)
        return; // no window wanted; or a frame without energy, which says nothing about the channel
    // Frame f lands in bin f / kSurveyBinFrames; the vectors grow to cover it, with sums stored
    // bin by bin, cepSize_ values per bin.
    const std::size_t bin = std::size_t(std::max(0, frame) / kSurveyBinFrames);
    if (surveyCounts_.size() <= bin) {
        surveyCounts_.resize(bin + 1, 0);
        surveySums_.resize((bin + 1) * std::size_t(cepSize_), 0.0);
    }
    ++surveyCounts_[bin];
    for (int c = 0; c < cepSize_; ++c)
        surveySums_[bin * std::size_t(cepSize_) + std::size_t(c)] += double(row[c]);
}

void PocketSphinxDecoder::normalise(std::vector<float>& cepstra, int start, int frames) const
{
    const std::size_t width = std::size_t(cepSize_);
    auto row = [&](int f) { return cepstra.data() + std::size_t(f) * width; };
    auto subtract = [&](int from, int to, const std::vector<double>& mean) {
        for (int f = from; f < to; ++f)
            for (std::size_t c = 0; c < width; ++c)
                row(f)[c] -= float(mean[c]);
    };

    // The utterance's own mean, over the frames that carry energy (as the model was trained).
    std::vector<double> own(width, 0.0);
    int ownFrames = 0;
    // Frames whose first coefficient is negative are left out of the mean; when every frame is
    // left out, nothing is subtracted on the path below without a survey.
    for (int f = 0; f < frames; ++f) {
        if (row(f)[0] < 0)
            continue;
        for (std::size_t c = 0; c < width; ++c)
            own[c] += double(row(f)[c]);
        ++ownFrames;
    }
    for (auto& m : own)
        m /= double(std::max(1, ownFrames));
    const long long bins = (long long)surveyCounts_.size();
    if (tuning_.cmnWindowSeconds <= 0 || bins == 0) {
        if (ownFrames > 0)
            subtract(0, frames, own);
        return;
    }

    // Each stretch of kSurveyBinFrames gets the mean of the speech in the window before it; where
    // that holds too little (the start of a file), the window reaches forward, as far as the end of
    // this utterance, until it has enough. Only speech already heard counts, so the file is read once.
    std::vector<double> sums((std::size_t(bins) + 1) * width, 0.0);
    std::vector<long long> counts(std::size_t(bins) + 1, 0);
    for (long long b = 0; b < bins; ++b) {
        counts[std::size_t(b + 1)] = counts[std::size_t(b)] + surveyCounts_[std::size_t(b)];
        for (std::size_t c = 0; c < width; ++c)
            sums[std::size_t(b + 1) * width + c] = sums[std::size_t(b) * width + c] + surveySums_[std::size_t(b) * width + c];
    }
    // The window length in bins is cmnWindowSeconds × frameRate_ / kSurveyBinFrames, and never
    // less than 1.
    const long long reach = std::max(1LL, (long long)(tuning_.cmnWindowSeconds * frameRate_) / kSurveyBinFrames);
    std::vector<double> mean = own;
    int from = 0;
    while (from < frames) {
        // The frames [from, to) that share one survey bin in the stream form a stretch and get a
        // single mean.
        const long long bin = std::max(0, start + from) / kSurveyBinFrames;
        int to = from;
        while (to < frames && std::max(0, start + to) / kSurveyBinFrames == bin)
            ++to;
        // The window runs from reach bins back up to the stretch's own bin, clamped to the last
        // surveyed bin, then widens forward one bin at a time while it holds fewer than
        // kMinMeanFrames frames.
        const long long hiBin = std::min(bin, bins - 1);
        const long long lo = std::max(0LL, hiBin - reach);
        long long hi = hiBin;
        while (hi < bins - 1 && counts[std::size_t(hi + 1)] - counts[std::size_t(lo)] < kMinMeanFrames)
            ++hi;
        const long long n = counts[std::size_t(hi + 1)] - counts[std::size_t(lo)];
        if (n > 0) {
            for (std::size_t c = 0; c < width; ++c)
                mean[c] = (sums[std::size_t(hi + 1) * width + c] - sums[std::size_t(lo) * width + c]) / double(n);
        } else {
            // An empty window falls back to the utterance's own mean.
            mean = own;
        }
        subtract(from, to, mean);
        from = to;
    }
}

void PocketSphinxDecoder::appendFrame(const float* frame)
{
    utterance_.insert(utterance_.end(), frame, frame + cepSize_);
    // History is indexed by stream frame number, which is what normalise's start refers to.
    addToHistory(frame, nextFrame_);
    ++nextFrame_;
}

void PocketSphinxDecoder::feed(const int16_t* samples, std::size_t count, const ResultFn& onResult)
{
    pumpFrames(vad_, frameBuffer_.data(), samples, count, [&](int32 frames, int32 startIndex) {
        if (frames > 0) {
            // The front end names the stream frame where a new stretch of speech begins; frames in
            // between carry on from the previous one.
            if (startIndex != 0 || !utteranceOpen_) {
                if (utteranceOpen_)
                    decodeUtterance(onResult);
                // With startIndex 0 and no open utterance, numbering carries on from nextFrame_.
                utteranceStart_ = startIndex != 0 ? startIndex : nextFrame_;
                nextFrame_ = utteranceStart_;
                utteranceOpen_ = true;
            }
            appendFrame(frameBuffer_.data());
            // At kMaxUtteranceFrames the utterance is decoded and a new one continues at the next
            // frame with no gap, so long speech is decoded in pieces.
            if (int(utterance_.size() / size_t(cepSize_)) >= kMaxUtteranceFrames) {
                const int next = nextFrame_;
                decodeUtterance(onResult);
                utteranceStart_ = next;
                nextFrame_ = next;
                utteranceOpen_ = true;
            }
        }
        // Once the front end reports silence, the open utterance is decoded and closed.
        if (utteranceOpen_ && !fe_get_vad_state(vad_) && !utterance_.empty()) {
            decodeUtterance(onResult);
            utteranceOpen_ = false;
        }
    });
}

void PocketSphinxDecoder::end(const ResultFn& onResult)
{
    int32 frames = 0;
    // Flushes the front end; a final frame is kept only if an utterance is open.
    fe_end_utt(vad_, frameBuffer_.data(), &frames);
    if (frames > 0 && utteranceOpen_)
        appendFrame(frameBuffer_.data());
    if (!utterance_.empty())
        decodeUtterance(onResult);
    utteranceOpen_ = false;
}

QString PocketSphinxDecoder::displayWord(const char* raw) const
{
    // Removes the alternate-pronunciation suffix ("read(2)" becomes "read"), then restores a
    // listed spelling such as NASA.
    thread_local const QRegularExpression alternate(QStringLiteral("\\(\\d+\\)$"));
    QString word = QString::fromUtf8(raw);
    word.remove(alternate);
    if (isMarker(word))
        return {};
    return spellings_.value(word, word);
}

void PocketSphinxDecoder::decodeUtterance(const ResultFn& onResult)
{
    const int frames = int(utterance_.size() / size_t(cepSize_));
    const int start = utteranceStart_;
    if (frames == 0)
        return;
    // Seconds in the file of a stream frame.
    auto seconds = [this](int frame) { return double(std::max(0, frame - reportFrom_)) / frameRate_; };
    auto reportNothing = [&] {
        utterance_.clear();
        // Otherwise it reports an empty result spanning the stretch, so the time it covers is
        // still accounted for.
        if (start + frames <= reportFrom_)
            return; // all lead-in
        SpeechResult empty;
        empty.startSeconds = seconds(start);
        empty.endSeconds = seconds(start + frames);
        onResult(empty);
    };
    // Too short to hold a word, and too short for the decoder's feature window.
    if (frames < kMinUtteranceFrames) {
        reportNothing();
        return;
    }
    normalise(utterance_, start, frames);
    std::vector<mfcc_t*> rows(static_cast<std::size_t>(frames));
    for (int i = 0; i < frames; ++i)
        rows[size_t(i)] = utterance_.data() + size_t(i) * size_t(cepSize_);

    if (ps_start_utt(ps_) < 0)
        throw SpeechEngineError(SpeechEngineError::Kind::recognitionFailed, QStringLiteral("The speech decoder could not start an utterance."));
    // One whole utterance at a time, its cepstral mean already taken out.
    const int searched = ps_process_cep(ps_, rows.data(), frames, FALSE, TRUE);
    ps_end_utt(ps_);
    if (searched < 0) {
        // One stretch the decoder can't take is heard as nothing; the rest of the file still counts.
        reportNothing();
        return;
    }
    utterance_.clear();

    struct Word {
        QString text;
        int first = 0; // frames within the utterance
        int last = 0;
    };
    std::vector<Word> words;
    for (ps_seg_t* seg = ps_seg_iter(ps_); seg; seg = ps_seg_next(seg)) {
        const QString word = displayWord(ps_seg_word(seg));
        if (word.isEmpty())
            continue; // silence and fillers: pause
        int sf = 0;
        int ef = 0;
        ps_seg_frames(seg, &sf, &ef);
        // Compares the word's middle frame with reportFrom_ in doubled units to avoid halves:
        // start 280, sf 10, ef 25 gives 595 < 600, a midpoint of 297.5, so the word is dropped.
        if (2 * start + sf + ef < 2 * reportFrom_)
            continue; // mostly in the lead-in: the previous piece's word
        // last is never before first.
        words.push_back({word, sf, std::max(sf, ef)});
    }

    if (words.empty()) {
        if (start + frames <= reportFrom_)
            return;
        SpeechResult result;
        result.startSeconds = seconds(start);
        result.endSeconds = seconds(start + frames);
        onResult(result);
        return;
    }

    // A speaker can change at a pause, so each result holds the words between two pauses.
    const int pauseFrames = tuning_.pauseMs > 0 ? std::max(1, tuning_.pauseMs * frameRate_ / 1000) : 0;
    const int maxFrames = tuning_.maxSegmentSeconds > 0 ? std::max(1, int(tuning_.maxSegmentSeconds * frameRate_)) : 0;
    std::size_t from = 0;
    auto report = [&](std::size_t to) {
        QStringList texts;
        for (std::size_t i = from; i < to; ++i)
            texts << words[i].text;
        SpeechResult result;
        result.text = texts.join(u' ');
        result.startSeconds = seconds(start + words[from].first);
        // The end is one frame past the last frame of the last word.
        result.endSeconds = seconds(start + words[to - 1].last + 1);
        onResult(result);
        from = to;
    };
    for (std::size_t i = 1; i < words.size(); ++i) {
        // The gap is the count of frames strictly between two words; tooLong measures from the
        // first word of the current result through word i, so word i starts the next result when
        // adding it would exceed maxFrames.
        const bool pause = pauseFrames > 0 && words[i].first - words[i - 1].last - 1 >= pauseFrames;
        const bool tooLong = maxFrames > 0 && words[i].last - words[from].first + 1 > maxFrames;
        if (pause || tooLong)
            report(i);
    }
    // words is not empty here, so the last group always holds at least one word.
    report(words.size());
}

} // namespace kelvara
