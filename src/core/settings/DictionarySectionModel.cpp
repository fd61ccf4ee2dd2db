/*
 * Mirrors the vocabulary store's term list for the dictionary section, and holds the add field,
 * the expanded flag and the full-list notice. After each change to the store, terms() is read back
 * from it, so the list shown is always the store's own list and never a local edit.
 */
#include "core/settings/DictionarySectionModel.h"

#include "core/transcription/VocabularyStore.h"

namespace kelvara {

DictionarySectionModel::DictionarySectionModel(const SettingsServices& services, QObject* parent) : QObject(parent), services_(services)
{
    if (services_.vocabulary)
        terms_ = services_.vocabulary->terms();
}

void DictionarySectionModel::setVocabExpanded(bool expanded)
{
    expanded_ = expanded;
    emit changed();
}

void DictionarySectionModel::setNewVocabTerm(const QString& text)
{
    if (text == newTerm_)
        return;
    newTerm_ = text;
    emit changed();
}

void DictionarySectionModel::addVocabTerm()
{
    // Leading and trailing whitespace is dropped before adding; a blank field or a missing store
    // does nothing.
    const QString term = newTerm_.trimmed();
    if (term.isEmpty() || !services_.vocabulary)
        return;
    const auto result = services_.vocabulary->add(term);
    // Read back even when the add was refused, so the list matches the store either way.
    terms_ = services_.vocabulary->terms();
    if (result == VocabularyStore::AddResult::full) {
        // The term was not stored: keep what the user typed and say why.
        notice_ = fullText;
    } else {
        notice_.reset();
        newTerm_.clear();
    }
    emit changed();
}

void DictionarySectionModel::removeVocabTerm(const QString& term)
{
    if (!services_.vocabulary)
        return;
    services_.vocabulary->remove(term);
    terms_ = services_.vocabulary->terms();
    // Removing a term clears any full-list notice.
    notice_.reset();
    emit changed();
}

void DictionarySectionModel::resetToDefaults()
{
    if (!services_.vocabulary)
        return;
    services_.vocabulary->resetToSeed();
    terms_ = services_.vocabulary->terms();
    notice_.reset();
    emit changed();
}

QString DictionarySectionModel::countText() const
{
    const auto count = terms_.size();
    // The "s" is left off only when the count is exactly one.
    return QString::number(count) + QStringLiteral(" term") + (count == 1 ? QString() : QStringLiteral("s"));
}

} // namespace kelvara
