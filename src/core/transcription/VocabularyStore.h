#pragma once

#include <QString>
#include <QStringList>

namespace kelvara {

class DefaultsStore;

// The custom vocabulary: terms every on-device transcription passes to the speech model as
// contextual strings. Kept in the defaults under "kelvara.customVocabulary"; a first use stores the
// 54 seed terms, after that the stored list (even an empty one) is the vocabulary. Thread-safe as
// far as the defaults store is; nothing here fails.
class VocabularyStore {
public:
    static constexpr int maxTerms = 300;
    static const QString key;
    static const QStringList seedTerms;

    static VocabularyStore& shared();
    explicit VocabularyStore(DefaultsStore& defaults);

    // The stored list as it is; stores and returns the seeds when there is no list.
    QStringList terms();
    enum class AddResult { added, blank, duplicate, full };
    // Adds the trimmed term at the end unless it is blank, already listed ignoring case, or the
    // list already holds maxTerms terms.
    AddResult add(const QString& term);
    // Removes every listed term equal to term ignoring case (term is not trimmed); always writes.
    void remove(const QString& term);
    // Stores the seed list in place of the current one.
    void resetToSeed();

private:
    void setTerms(const QStringList& list);

    DefaultsStore& defaults_;
};

} // namespace kelvara
