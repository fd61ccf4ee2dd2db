#pragma once

#include "platform/speech/SpeechEngine.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <vector>

struct ps_decoder_s;
struct fe_s;
struct ngram_model_s;

namespace kelvara {

class SoundAlikes;

// Where a decoder ends one result and begins the next.
struct DecoderTuning {
    // A result ends at every pause between words of at least pauseMs (silence and fillers count as
    // pause), and before it would span more than maxSegmentSeconds. Zero turns either off.
    int pauseMs = 0;
    double maxSegmentSeconds = 0;
    // The cepstral mean at each moment is that of the speech heard in this many seconds before it
    // (reaching on into the rest of its utterance where that is too little); zero takes it over
    // each utterance alone.
    double cmnWindowSeconds = 0;
};

// One PocketSphinx decoder with its own voice-activity front end. Loading one takes most of a
// second, so the engine keeps them for the life of the process. Not thread-safe: one analysis at a
// time per decoder.
class PocketSphinxDecoder {
public:
    using ResultFn = std::function<void(const SpeechResult&)>;

    // An utterance longer than this is decoded in pieces, so memory stays bounded.
    static constexpr int kMaxUtteranceFrames = 3000;
    static constexpr int kMinUtteranceFrames = 10;
    // The speech heard is summed per this many frames; a mean is taken over at least kMinMeanFrames.
    static constexpr int kSurveyBinFrames = 10;
    static constexpr int kMinMeanFrames = 200;

    // Loads the model under modelDirectory; throws SpeechEngineError::modelUnavailable.
    // decoderArguments are extra "-name value" pairs for the decoder.
    PocketSphinxDecoder(const QString& modelDirectory, double contextWeight, const QStringList& decoderArguments = {},
                        DecoderTuning tuning = {});
    ~PocketSphinxDecoder();
    PocketSphinxDecoder(const PocketSphinxDecoder&) = delete;
    PocketSphinxDecoder& operator=(const PocketSphinxDecoder&) = delete;

    // Biases recognition towards the words of strings that the dictionary knows (a small language
    // model of them, interpolated with the main one). A word that sounds the same or nearly as a
    // common ordinary word or run of words ("SOW" and "so") is favoured only far below that run's
    // own likelihood, so it seldom takes the place of what was said. Returns the words it doesn't know.
    QStringList useContext(const QStringList& strings);

    // log10 of each context word's share in the context model, as the last useContext() built it.
    const std::map<std::string, double>& contextShares() const { return contextShares_; }

    // A listed word is at most as likely as a word said this often (log10 per word), however short
    // the list: more, and it fills in any stretch the model hears poorly.
    static constexpr double kListedWordLog10 = -4.0;
    // Sound-alikes rarer than this (log10 per word) are left out: their mix-ups are too seldom to matter.
    static constexpr double kSoundAlikeFloor = -6.0;
    // A word with a common sound-alike is at most this much (log10) as likely as the sound-alike.
    static constexpr double kSoundAlikeMargin = -2.0;

    // One file: begin(), feed() its 16 kHz mono samples in order, end(). Each utterance is
    // reported through onResult as soon as it has been decoded, as one result per stretch of words
    // (see DecoderTuning); an utterance without words as one empty result.
    // Audio fed before originFrames (the lead-in) is heard. Words that lie mostly before
    // reportFromFrames are not reported, and times count from there (earlier times are 0); by
    // default that is the origin, so only the file's own words are, in the file's time.
    void begin(int originFrames = 0, int reportFromFrames = -1);
    int samplesPerFrame() const;
    void feed(const int16_t* samples, std::size_t count, const ResultFn& onResult);
    void end(const ResultFn& onResult);

private:
    void useMainModelOnly();
    double log10Probability(const std::string& word, const std::vector<std::string>& history) const;
    void appendFrame(const float* frame);
    void addToHistory(const float* row, int frame);
    void normalise(std::vector<float>& cepstra, int start, int frames) const;
    void decodeUtterance(const ResultFn& onResult);
    QString displayWord(const char* word) const;

    ps_decoder_s* ps_ = nullptr;
    fe_s* vad_ = nullptr;
    ngram_model_s* mainModel_ = nullptr; // kept while its search is swapped for the context's
    double contextWeight_;
    DecoderTuning tuning_;
    QString defaultSearch_;
    QString contextKey_;
    QHash<QString, QString> spellings_; // recognised word → spelling as listed
    // Asked for before the model loads, so that reading it overlaps the load.
    std::shared_future<std::shared_ptr<const SoundAlikes>> soundAlikes_;
    std::map<std::string, double> contextShares_;
    int cepSize_ = 13;
    int frameRate_ = 100;
    std::vector<float> frameBuffer_;
    std::vector<float> utterance_; // cepstra, cepSize_ per frame
    int utteranceStart_ = 0;       // stream frame index of the utterance's first frame
    bool utteranceOpen_ = false;
    int nextFrame_ = 0;
    int origin_ = 0;
    int reportFrom_ = 0;
    // The speech heard so far: per kSurveyBinFrames of the stream, the sum of its speech frames'
    // cepstra and their count.
    std::vector<double> surveySums_;
    std::vector<int> surveyCounts_;
};

} // namespace kelvara
