#pragma once

#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace kelvara {

// Ordinary words that sound like a word, by the speech model's pronunciation dictionary: "so" and
// "sew" for "SOW", "you I" for "UI", "a do" for "ADO". The sound alone can't tell such words apart,
// so a listed term must not be favoured over its common sound-alikes. Immutable once built;
// safe to share between threads.
class SoundAlikes {
public:
    // log10 P(word | previous words, most recent first) of a language model; a very low value
    // (below -90) for a word the model lacks.
    using Probability = std::function<double(const std::string& word, const std::vector<std::string>& history)>;

    static constexpr int kMaxWords = 3;
    // A run that sounds only nearly the same counts as this many decades less likely: with a vowel
    // swapped for a near one, or with one phone fewer than asked.
    static constexpr double kNearVowelPenalty = 1.0;
    static constexpr double kFewerPhonesPenalty = 2.0;

    struct Match {
        QStringList words;
        // Of the words in a row by the language model, less the penalty when not exact.
        double log10Probability = 0;
        bool exact = true; // false: pronounced only nearly as asked
    };

    // Reads a dictionary of "word PH PH …" lines ("word(2) …" for alternates), keeping the words
    // whose unigram probability is at least 10^floorLog10; rarer words never count as sound-alikes.
    // An unreadable file gives an index that finds nothing.
    SoundAlikes(const QString& dictionaryPath, Probability probability, double floorLog10);

    // The most probable run of at most kMaxWords words, none in excluded, that is pronounced as
    // phones, or nearly: with one phone left out, or one vowel swapped for a near one. None when
    // there is no such run.
    std::optional<Match> likeliest(const QStringList& phones, const QSet<QString>& excluded) const;

    int wordCount() const { return int(probabilities_.size()); }

private:
    Probability probability_;
    std::unordered_map<std::string, std::vector<std::string>> byPronunciation_;
    std::unordered_map<std::string, double> probabilities_; // unigram log10
};

} // namespace kelvara
