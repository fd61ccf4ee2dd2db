#include "platform/speech/SoundAlikes.h"

#include <QFile>

#include <algorithm>

namespace kelvara {

namespace {

// Vowels that recognisers and speakers swap most often; a pronunciation with one of them swapped
// still sounds "nearly the same".
const std::unordered_map<std::string, std::vector<std::string>>& nearVowels()
{
    static const std::unordered_map<std::string, std::vector<std::string>> map = {
        {"AA", {"AO", "AH"}}, {"AO", {"AA", "OW"}}, {"AH", {"AA", "IH"}}, {"IH", {"IY", "AH", "EH"}},
        {"IY", {"IH"}},       {"EH", {"AE", "IH"}}, {"AE", {"EH"}},       {"UH", {"UW"}},
        {"UW", {"UH"}},       {"OW", {"AO"}},       {"EY", {"EH"}},
    };
    return map;
}

std::string joined(const std::vector<std::string>& phones, std::size_t from, std::size_t to)
{
    std::string key;
    for (std::size_t i = from; i < to; ++i) {
        if (i > from)
            key += ' ';
        key += phones[i];
    }
    return key;
}

constexpr std::size_t kCandidatesPerPiece = 6;

} // namespace

SoundAlikes::SoundAlikes(const QString& dictionaryPath, Probability probability, double floorLog10)
    : probability_(std::move(probability))
{
    QFile file(dictionaryPath);
    if (!file.open(QIODevice::ReadOnly))
        return;
    while (!file.atEnd()) {
        const QByteArray line = file.readLine().trimmed();
        const qsizetype space = line.indexOf(' ');
        if (space <= 0)
            continue;
        std::string word = line.left(space).toStdString();
        if (const auto paren = word.find('('); paren != std::string::npos && paren > 0)
            word.resize(paren);
        auto known = probabilities_.find(word);
        if (known == probabilities_.end()) {
            const double p = probability_(word, {});
            if (p < floorLog10)
                continue;
            known = probabilities_.emplace(word, p).first;
        }
        byPronunciation_[line.mid(space + 1).simplified().toStdString()].push_back(word);
    }
    // The likeliest words first, so a cut keeps them.
    for (auto& [key, words] : byPronunciation_)
        std::sort(words.begin(), words.end(),
                  [this](const std::string& a, const std::string& b) { return probabilities_.at(a) > probabilities_.at(b); });
}

std::optional<SoundAlikes::Match> SoundAlikes::likeliest(const QStringList& phoneList, const QSet<QString>& excluded) const
{
    std::vector<std::string> base;
    for (const QString& p : phoneList)
        base.push_back(p.toStdString());
    if (base.empty() || byPronunciation_.empty())
        return std::nullopt;

    // Each variant of the pronunciation with what it costs to hear it as the term.
    std::vector<std::vector<std::string>> variants{base};
    std::vector<double> penalties{0.0};
    // One phone less: a word with an extra sound is had from noise or a neighbour's edge
    // ("power" from "our").
    for (std::size_t i = 0; i < base.size() && base.size() > 2; ++i) {
        variants.push_back(base);
        variants.back().erase(variants.back().begin() + std::ptrdiff_t(i));
        penalties.push_back(kFewerPhonesPenalty);
    }
    for (std::size_t i = 0; i < base.size(); ++i) {
        const auto near = nearVowels().find(base[i]);
        if (near == nearVowels().end())
            continue;
        for (const std::string& other : near->second) {
            variants.push_back(base);
            variants.back()[i] = other;
            penalties.push_back(kNearVowelPenalty);
        }
    }

    auto candidates = [&](const std::vector<std::string>& phones, std::size_t from, std::size_t to) {
        std::vector<std::string> out;
        const auto found = byPronunciation_.find(joined(phones, from, to));
        if (found == byPronunciation_.end())
            return out;
        for (const std::string& w : found->second) {
            if (excluded.contains(QString::fromStdString(w)))
                continue;
            out.push_back(w);
            if (out.size() == kCandidatesPerPiece)
                break;
        }
        return out;
    };

    std::optional<Match> best;
    auto consider = [&](const std::vector<std::string>& run, double penalty) {
        double score = 0;
        std::vector<std::string> history;
        for (const std::string& w : run) {
            score += probability_(w, history);
            history.insert(history.begin(), w);
        }
        score -= penalty;
        if (!best || score > best->log10Probability) {
            Match m;
            for (const std::string& w : run)
                m.words << QString::fromStdString(w);
            m.log10Probability = score;
            m.exact = penalty == 0.0;
            best = m;
        }
    };

    for (std::size_t v = 0; v < variants.size(); ++v) {
        const auto& phones = variants[v];
        const std::size_t n = phones.size();
        const double penalty = penalties[v];
        for (const auto& w : candidates(phones, 0, n))
            consider({w}, penalty);
        for (std::size_t i = 1; i < n; ++i) {
            const auto first = candidates(phones, 0, i);
            if (first.empty())
                continue;
            const auto last = candidates(phones, i, n);
            for (const auto& a : first)
                for (const auto& b : last)
                    consider({a, b}, penalty);
            for (std::size_t j = i + 1; j < n && kMaxWords >= 3; ++j) {
                const auto middle = candidates(phones, i, j);
                if (middle.empty())
                    continue;
                const auto end = candidates(phones, j, n);
                for (const auto& a : first)
                    for (const auto& b : middle)
                        for (const auto& c : end)
                            consider({a, b, c}, penalty);
            }
        }
    }
    return best;
}

} // namespace kelvara
