#pragma once

#include <QSet>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvara {

// Ordinary words that sound like a word, by the speech model's pronunciation dictionary: "so" and
// "sew" for "SOW", "you I" for "UI", "a do" for "ADO". The sound alone can't tell such words apart,
// so a listed term must not be favoured over its common sound-alikes. The index knows only the
// pronunciations; how likely words are comes from the caller's language model. Immutable once
// built; safe to share between threads.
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

    // Reads a dictionary of "word PH PH …" lines ("word(2) …" for alternates). An unreadable file
    // gives an index that finds nothing.
    explicit SoundAlikes(const QString& dictionaryPath);

    // The index of the dictionary at that path, one for the whole process: the first call starts
    // reading it on a thread of its own (so a model loading meanwhile needn't wait for it), later
    // calls share it, also after the decoders are freed (it holds no model: some 4 MB for the
    // US English dictionary). Read again only once the file has changed. Any thread.
    static std::shared_future<std::shared_ptr<const SoundAlikes>> shared(const QString& dictionaryPath);

    // The most probable run of at most kMaxWords words, none in excluded and none alone less likely
    // than 10^floorLog10 (rarer mix-ups don't matter), that is pronounced as phones, or nearly: with
    // one phone left out, or one vowel swapped for a near one. None when there is no such run.
    // probability is called on the caller's thread only.
    std::optional<Match> likeliest(const QStringList& phones, const QSet<QString>& excluded, const Probability& probability,
                                   double floorLog10) const;

    // Pronunciations read, alternates included.
    int pronunciationCount() const { return int(entries_.size()); }

private:
    // The words of one pronunciation in the dictionary's order.
    std::vector<std::string_view> wordsPronounced(std::string_view pronunciation) const;

    struct Entry {
        std::uint32_t word = 0; // offsets into text_
        std::uint32_t pronunciation = 0;
        std::uint16_t wordLength = 0;
        std::uint16_t pronunciationLength = 0;
    };
    std::string text_;           // each line's word and its pronunciation (phones one space apart)
    std::vector<Entry> entries_; // by pronunciation, then in the dictionary's order
};

} // namespace kelvara
