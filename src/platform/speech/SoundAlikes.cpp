#include "platform/speech/SoundAlikes.h"

#include <QFile>

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <limits>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>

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

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string_view trimmed(std::string_view s)
{
    while (!s.empty() && isBlank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back()))
        s.remove_suffix(1);
    return s;
}

// What a file was like when read: another file in its place, or the same file written again,
// differs. All -1 for a file that isn't there.
using FileStamp = std::array<long long, 5>;

FileStamp stampOf(const QString& path)
{
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return {-1, -1, -1, -1, -1};
    return {(long long)info.st_dev, (long long)info.st_ino, (long long)info.st_size, (long long)info.st_mtim.tv_sec,
            (long long)info.st_mtim.tv_nsec};
}

// The indexes read so far, by dictionary path, with what the file was like when read.
struct SharedIndexes {
    struct Kept {
        FileStamp stamp{};
        std::shared_future<std::shared_ptr<const SoundAlikes>> index;
    };
    std::mutex mutex;
    std::map<QString, Kept> byPath;
};

bool holdsNothing(const std::shared_future<std::shared_ptr<const SoundAlikes>>& index)
{
    return index.wait_for(std::chrono::seconds(0)) == std::future_status::ready && !index.get();
}

} // namespace

SoundAlikes::SoundAlikes(const QString& dictionaryPath)
{
    QFile file(dictionaryPath);
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QByteArray all = file.readAll();
    if (all.size() >= qsizetype(std::numeric_limits<std::uint32_t>::max()))
        return; // no dictionary is that large
    text_.reserve(std::size_t(all.size()));
    std::string_view rest(all.constData(), std::size_t(all.size()));
    while (!rest.empty()) {
        const std::size_t newline = rest.find('\n');
        const std::string_view raw = rest.substr(0, newline);
        rest.remove_prefix(newline == std::string_view::npos ? rest.size() : newline + 1);
        // As the speech library reads it: "##" and ";;" open a comment line, and any blanks, tabs
        // included, part the word from its phones and the phones from each other.
        if (raw.starts_with("##") || raw.starts_with(";;"))
            continue;
        const std::string_view line = trimmed(raw);
        const auto blank = std::find_if(line.begin(), line.end(), isBlank);
        if (blank == line.end())
            continue;
        const std::size_t space = std::size_t(blank - line.begin());
        std::string_view word = line.substr(0, space);
        // "word(2)" is an alternate of "word"; a word that only holds a "(" is a word of its own.
        if (const std::size_t paren = word.rfind('('); word.ends_with(')') && paren != std::string_view::npos && paren > 0)
            word = word.substr(0, paren);
        if (word.size() > std::numeric_limits<std::uint16_t>::max())
            continue;
        Entry entry;
        entry.word = std::uint32_t(text_.size());
        entry.wordLength = std::uint16_t(word.size());
        text_.append(word);
        // The phones one space apart, however the line spaces them.
        entry.pronunciation = std::uint32_t(text_.size());
        for (std::string_view phones = line.substr(space + 1); !phones.empty();) {
            phones = trimmed(phones);
            std::size_t length = 0;
            while (length < phones.size() && !isBlank(phones[length]))
                ++length;
            if (length == 0)
                break;
            if (std::uint32_t(text_.size()) > entry.pronunciation)
                text_ += ' ';
            text_.append(phones.substr(0, length));
            phones.remove_prefix(length);
        }
        const std::size_t pronunciationLength = text_.size() - entry.pronunciation;
        if (pronunciationLength > std::numeric_limits<std::uint16_t>::max()) {
            text_.resize(entry.word);
            continue;
        }
        entry.pronunciationLength = std::uint16_t(pronunciationLength);
        entries_.push_back(entry);
    }
    text_.shrink_to_fit();
    entries_.shrink_to_fit();
    std::stable_sort(entries_.begin(), entries_.end(), [this](const Entry& a, const Entry& b) {
        return std::string_view(text_).substr(a.pronunciation, a.pronunciationLength)
               < std::string_view(text_).substr(b.pronunciation, b.pronunciationLength);
    });
}

std::shared_future<std::shared_ptr<const SoundAlikes>> SoundAlikes::shared(const QString& dictionaryPath)
{
    // Never destroyed: a decoder may still ask while the process exits.
    static auto* indexes = new SharedIndexes;
    const FileStamp stamp = stampOf(dictionaryPath);
    std::lock_guard lock(indexes->mutex);
    SharedIndexes::Kept& kept = indexes->byPath[dictionaryPath];
    if (kept.index.valid() && kept.stamp == stamp && !holdsNothing(kept.index))
        return kept.index;
    auto read = [dictionaryPath]() -> std::shared_ptr<const SoundAlikes> {
        try {
            return std::make_shared<const SoundAlikes>(dictionaryPath);
        } catch (const std::exception&) {
            return nullptr; // asked for again by the next caller
        }
    };
    auto promise = std::make_shared<std::promise<std::shared_ptr<const SoundAlikes>>>();
    std::shared_future<std::shared_ptr<const SoundAlikes>> index = promise->get_future().share();
    try {
        // A thread of its own, not the shared pool: the analyses that wait for it may fill the pool.
        std::thread([promise, read] { promise->set_value(read()); }).detach();
    } catch (const std::system_error&) {
        promise->set_value(read()); // no thread to spare: read it here
    }
    kept = SharedIndexes::Kept{stamp, index};
    return index;
}

std::vector<std::string_view> SoundAlikes::wordsPronounced(std::string_view pronunciation) const
{
    const std::string_view text(text_);
    auto pronunciationOf = [&](const Entry& e) { return text.substr(e.pronunciation, e.pronunciationLength); };
    auto first = std::lower_bound(entries_.begin(), entries_.end(), pronunciation,
                                  [&](const Entry& e, std::string_view key) { return pronunciationOf(e) < key; });
    std::vector<std::string_view> words;
    for (; first != entries_.end() && pronunciationOf(*first) == pronunciation; ++first)
        words.push_back(text.substr(first->word, first->wordLength));
    return words;
}

std::optional<SoundAlikes::Match> SoundAlikes::likeliest(const QStringList& phoneList, const QSet<QString>& excluded,
                                                        const Probability& probability, double floorLog10) const
{
    std::vector<std::string> base;
    for (const QString& p : phoneList)
        base.push_back(p.toStdString());
    if (base.empty() || entries_.empty())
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

    // Each word's likelihood alone, and each piece's candidates, asked once per call.
    std::unordered_map<std::string_view, double> alone;
    std::unordered_map<std::string, std::vector<std::string>> pieces;
    auto candidates = [&](const std::vector<std::string>& phones, std::size_t from, std::size_t to) -> const std::vector<std::string>& {
        auto [piece, fresh] = pieces.try_emplace(joined(phones, from, to));
        if (!fresh)
            return piece->second;
        std::vector<std::string_view> words;
        for (const std::string_view w : wordsPronounced(piece->first)) {
            auto [known, unasked] = alone.try_emplace(w, 0.0);
            if (unasked)
                known->second = probability(std::string(w), {});
            if (!(known->second < floorLog10))
                words.push_back(w);
        }
        // The likeliest words first, so a cut keeps them.
        std::sort(words.begin(), words.end(), [&](std::string_view a, std::string_view b) { return alone.at(a) > alone.at(b); });
        for (const std::string_view w : words) {
            if (excluded.contains(QString::fromUtf8(w.data(), qsizetype(w.size()))))
                continue;
            piece->second.emplace_back(w);
            if (piece->second.size() == kCandidatesPerPiece)
                break;
        }
        return piece->second;
    };

    std::optional<Match> best;
    auto consider = [&](const std::vector<std::string>& run, double penalty) {
        double score = 0;
        std::vector<std::string> history;
        for (const std::string& w : run) {
            score += probability(w, history);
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
            const auto& first = candidates(phones, 0, i);
            if (first.empty())
                continue;
            const auto& last = candidates(phones, i, n);
            for (const auto& a : first)
                for (const auto& b : last)
                    consider({a, b}, penalty);
            for (std::size_t j = i + 1; j < n && kMaxWords >= 3; ++j) {
                const auto& middle = candidates(phones, i, j);
                if (middle.empty())
                    continue;
                const auto& end = candidates(phones, j, n);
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
