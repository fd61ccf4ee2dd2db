/*
 * This keeps the user's list of extra vocabulary terms in the defaults store under one key, and
 * stores a fixed seed list the first time no usable list is found. Every change reads the current
 * list through terms() and writes it back through setTerms. setTerms trims each term, drops
 * blanks, removes case-insensitive duplicates keeping the first spelling, and cuts the list to
 * maxTerms. Case comparisons use QString::toLower, so they follow Unicode lower-casing and not the
 * user's locale.
 */
#include "core/transcription/VocabularyStore.h"

#include "core/common/DefaultsStore.h"

#include <QSet>

namespace kelvara {

// Every stored vocabulary lives under this key; reading a different key would find no list and
// store the seeds again.
const QString VocabularyStore::key = QStringLiteral("kelvara.customVocabulary");

// This list is written whenever terms() finds no usable list, and by resetToSeed. It bypasses
// setTerms, so it is stored exactly as written here.
const QStringList VocabularyStore::seedTerms = {
    QStringLiteral("Claude"),     QStringLiteral("ChatGPT"),      QStringLiteral("OpenAI"),     QStringLiteral("Anthropic"),
    QStringLiteral("Gemini"),     QStringLiteral("Copilot"),      QStringLiteral("LLM"),        QStringLiteral("Azure"),
    QStringLiteral("AWS"),        QStringLiteral("GCP"),          QStringLiteral("Kubernetes"), QStringLiteral("Docker"),
    QStringLiteral("Postgres"),   QStringLiteral("SQL"),          QStringLiteral("Synapse"),    QStringLiteral("serverless"),
    QStringLiteral("Fabric"),     QStringLiteral("Power Platform"), QStringLiteral("Power Apps"), QStringLiteral("SharePoint"),
    QStringLiteral("Microsoft Planner"), QStringLiteral("Outlook"), QStringLiteral("OneDrive"), QStringLiteral("HubSpot"),
    QStringLiteral("Salesforce"), QStringLiteral("Asana"),        QStringLiteral("Jira"),       QStringLiteral("Figma"),
    QStringLiteral("Notion"),     QStringLiteral("Slack"),        QStringLiteral("GitHub"),     QStringLiteral("API"),
    QStringLiteral("SDK"),        QStringLiteral("OAuth"),        QStringLiteral("SaaS"),       QStringLiteral("MRR"),
    QStringLiteral("ARR"),        QStringLiteral("SKU"),          QStringLiteral("ROI"),        QStringLiteral("KPI"),
    QStringLiteral("SOW"),        QStringLiteral("MVP"),          QStringLiteral("UX"),         QStringLiteral("UI"),
    QStringLiteral("CRM"),        QStringLiteral("ADO"),          QStringLiteral("Azure DevOps"), QStringLiteral("CSS"),
    QStringLiteral("HTML"),       QStringLiteral("sprint"),       QStringLiteral("backlog"),    QStringLiteral("standup"),
    QStringLiteral("grooming"),   QStringLiteral("roadmap"),
};

namespace {
// Case-insensitive comparison by the Unicode lower-case forms, whatever the user's locale.
QString folded(const QString& text) { return text.toLower(); }
} // namespace

VocabularyStore& VocabularyStore::shared()
{
    // A function-local static, built on the first call and bound to the shared defaults store for
    // the rest of the process.
    static VocabularyStore store(DefaultsStore::shared());
    return store;
}

VocabularyStore::VocabularyStore(DefaultsStore& defaults) : defaults_(defaults) {}

QStringList VocabularyStore::terms()
{
    // The defaults store reads an empty or one-item list back as that list, whatever form the INI
    // file gave it. A plain string (no list marker) reads back as a one-item list of itself; that
    // is a value of the wrong type, not a list.
    const std::optional<QStringList> stored = defaults_.stringList(key);
    // Reading the same key as a plain string lets a scalar value, which stringList would wrap into
    // a list, be told apart from a stored list.
    const std::optional<QString> asText = defaults_.optionalString(key);
    // When both readings agree on a single item, the value is taken as a scalar. For example, a
    // stored string "Foo" reads as {"Foo"} and as "Foo", so the seeds overwrite it.
    const bool plainString = asText && stored && stored->size() == 1 && stored->first() == *asText;
    if (stored && !plainString)
        return *stored;
    // Storing the seeds here makes the first read persist them, so later adds extend the seeds
    // instead of starting from nothing.
    defaults_.setStringList(key, seedTerms);
    return seedTerms;
}

VocabularyStore::AddResult VocabularyStore::add(const QString& term)
{
    const QString trimmed = term.trimmed();
    // Blank means empty after trimming; for example, "  " returns blank and nothing is written.
    if (trimmed.isEmpty())
        return AddResult::blank;
    QStringList list = terms();
    const QString wanted = folded(trimmed);
    // The new term is compared by folded form, so adding "abc" while "ABC" is listed returns
    // duplicate. The duplicate check runs before the size check, so a duplicate offered to a full
    // list reports duplicate, not full.
    for (const QString& listed : list)
        if (folded(listed) == wanted)
            return AddResult::duplicate;
    // The cut to maxTerms would drop the new term at the end; say so instead of pretending.
    if (list.size() >= maxTerms)
        return AddResult::full;
    // The new term already passed both checks, so setTerms keeps it. Along the way, setTerms also
    // normalizes the entries that were already stored.
    list << trimmed;
    setTerms(list);
    return AddResult::added;
}

void VocabularyStore::remove(const QString& term)
{
    // Only the argument is folded, never trimmed, so removing " abc" leaves a stored "Abc" in
    // place.
    const QString unwanted = folded(term);
    QStringList kept;
    for (const QString& listed : terms())
        if (folded(listed) != unwanted)
            kept << listed;
    // The list is written even when nothing matched. Because terms() may store the seeds first, a
    // remove on a fresh store persists the seeds minus that term.
    setTerms(kept);
}

// This bypasses setTerms and terms(), writing the same list terms() stores on first use.
void VocabularyStore::resetToSeed() { defaults_.setStringList(key, seedTerms); }

// For example, {" Abc", "abc", "", "Def"} is stored as {"Abc", "Def"}: "abc" folds to the same key
// as the trimmed "Abc", and the empty item is skipped.
void VocabularyStore::setTerms(const QStringList& list)
{
    QStringList normalized;
    QSet<QString> seen;
    for (const QString& term : list) {
        const QString trimmed = term.trimmed();
        if (trimmed.isEmpty())
            continue;
        const QString f = folded(trimmed);
        if (seen.contains(f))
            continue;
        seen.insert(f);
        normalized << trimmed;
        // The count is checked after each append, so the list stops at exactly maxTerms and any
        // later entries are dropped, even unique ones. With 305 distinct terms, only the first 300
        // are stored.
        if (normalized.size() == maxTerms)
            break;
    }
    defaults_.setStringList(key, normalized);
}

} // namespace kelvara
