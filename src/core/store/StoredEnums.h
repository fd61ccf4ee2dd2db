/*
 * Maps each stored enumeration to its database text through a table specialization per type. The
 * StoredEnum concept admits only types that have such a table, and the free functions scan it
 * linearly in declaration order. rawValue goes from case to text, fromRawValue goes from text back
 * to case, allCases lists cases in table order, and toString reuses rawValue. A new enum case
 * needs its own table row, or rawValue gives an empty text for it.
 */
#pragma once

#include <QString>
#include <QStringView>

#include <array>
#include <optional>
#include <utility>
#include <vector>

namespace kelvara {

// Enumerations stored as their raw texts. Each has a table of (case, raw text) in declaration
// order; rawValue/fromRawValue/allCases/toString work from it.
template <class E>
struct StoredEnumTable;

// Satisfied by any E whose StoredEnumTable specialization has an entries member; an enum without
// one fails to compile against these functions.
template <class E>
concept StoredEnum = requires { StoredEnumTable<E>::entries; };

template <StoredEnum E>
QString rawValue(E value)
{
    // Linear scan where the first matching pair wins, so a case listed twice would always encode
    // as its first text.
    for (const auto& [c, text] : StoredEnumTable<E>::entries) {
        if (c == value)
            return QString::fromLatin1(text);
    }
    // A case missing from the table yields a null QString rather than an error.
    return {};
}

// Nothing when the text is none of the raw texts (compared exactly).
template <StoredEnum E>
std::optional<E> fromRawValue(QStringView text)
{
    for (const auto& [c, raw] : StoredEnumTable<E>::entries) {
        // The comparison is exact and case-sensitive: "Local" or " local" returns nothing.
        if (text == QLatin1String(raw))
            return c;
    }
    return std::nullopt;
}

template <StoredEnum E>
std::vector<E> allCases()
{
    std::vector<E> cases;
    // Order follows the table, e.g. allCases<SummaryStatus>() yields pending, generating, done,
    // error.
    for (const auto& entry : StoredEnumTable<E>::entries)
        cases.push_back(entry.first);
    return cases;
}

// Logs read the raw text.
template <StoredEnum E>
QString toString(E value)
{
    return rawValue(value);
}

enum class MeetingStatus { recording, paused, transcribing, summarizing, complete, error, needsModel };
enum class SummaryStatus { pending, generating, done, error };
enum class ProviderType { local, custom };
enum class TemplateCategory { general, eosL10, standup, oneOnOne, salesCall, interview };
enum class NotesEngine { appleOnDevice, lmStudio };
enum class PromptTemplate { actionItems, bulletSummary, narrative, executiveBrief, rawQA };

template <>
struct StoredEnumTable<MeetingStatus> {
    // The array size must equal the row count; every MeetingStatus case has a row, with needsModel
    // stored as needs_model.
    static constexpr std::array<std::pair<MeetingStatus, const char*>, 7> entries{{
        {MeetingStatus::recording, "recording"},
        {MeetingStatus::paused, "paused"},
        {MeetingStatus::transcribing, "transcribing"},
        {MeetingStatus::summarizing, "summarizing"},
        {MeetingStatus::complete, "complete"},
        {MeetingStatus::error, "error"},
        {MeetingStatus::needsModel, "needs_model"},
    }};
};

template <>
struct StoredEnumTable<SummaryStatus> {
    static constexpr std::array<std::pair<SummaryStatus, const char*>, 4> entries{{
        {SummaryStatus::pending, "pending"},
        {SummaryStatus::generating, "generating"},
        {SummaryStatus::done, "done"},
        {SummaryStatus::error, "error"},
    }};
};

template <>
struct StoredEnumTable<ProviderType> {
    static constexpr std::array<std::pair<ProviderType, const char*>, 2> entries{{
        {ProviderType::local, "local"},
        {ProviderType::custom, "custom"},
    }};
};

template <>
struct StoredEnumTable<TemplateCategory> {
    static constexpr std::array<std::pair<TemplateCategory, const char*>, 6> entries{{
        {TemplateCategory::general, "general"},
        {TemplateCategory::eosL10, "eos_l10"},
        {TemplateCategory::standup, "standup"},
        {TemplateCategory::oneOnOne, "one_on_one"},
        {TemplateCategory::salesCall, "sales_call"},
        {TemplateCategory::interview, "interview"},
    }};
};

template <>
struct StoredEnumTable<NotesEngine> {
    static constexpr std::array<std::pair<NotesEngine, const char*>, 2> entries{{
        {NotesEngine::appleOnDevice, "apple_on_device"},
        {NotesEngine::lmStudio, "lm_studio"},
    }};
};

template <>
struct StoredEnumTable<PromptTemplate> {
    static constexpr std::array<std::pair<PromptTemplate, const char*>, 5> entries{{
        {PromptTemplate::actionItems, "action_items"},
        {PromptTemplate::bulletSummary, "bullet_summary"},
        {PromptTemplate::narrative, "narrative"},
        {PromptTemplate::executiveBrief, "executive_brief"},
        {PromptTemplate::rawQA, "raw_qa"},
    }};
};

// A provider type decoded on its own: "local" is local, every other text custom.
inline ProviderType providerTypeFromText(QStringView text)
{
    // Unlike fromRawValue, this never fails: "custom", an empty text or any unknown text all give
    // custom.
    return text == QLatin1String("local") ? ProviderType::local : ProviderType::custom;
}

} // namespace kelvara
