#pragma once

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace kelvara {

// Finds action, decision and deadline phrases in a transcript and turns them into the JSON stored in
// a meeting's `tags` column. No mutable state: callable from any thread.
class TopicTaggingService {
public:
    struct TaggedResult {
        QString keyword;  // as listed, not as found
        QString context;  // the surrounding piece of text
        int position = 0; // characters (grapheme clusters) into the lower-cased transcript
        bool operator==(const TaggedResult&) const = default;
    };

    static TopicTaggingService& shared();

    // Every occurrence of every keyword (the 14 defaults, then customKeywords), ignoring case and
    // word boundaries, ordered by position; equal positions keep the keyword order.
    std::vector<TaggedResult> tag(const QString& transcript, const QStringList& customKeywords = {}) const;
    // A compact JSON array of {"keyword","context","position"} objects; nothing when it cannot be made.
    static std::optional<QString> tagsToJSON(const std::vector<TaggedResult>& results);

    const QStringList& defaultKeywords() const { return defaultKeywords_; }

    // The context of an occurrence: the first piece of the window [position-120, position+200) of
    // the text, split at . ! ? and line feeds, longer than five characters; else the whole window.
    // The window is clamped inside the text.
    static QString surroundingSentence(const QString& text, int position);

private:
    QStringList defaultKeywords_ = {
        QStringLiteral("action item"), QStringLiteral("follow up"), QStringLiteral("follow-up"),
        QStringLiteral("todo"),        QStringLiteral("to do"),     QStringLiteral("decision"),
        QStringLiteral("decided"),     QStringLiteral("agreed"),    QStringLiteral("deadline"),
        QStringLiteral("due date"),    QStringLiteral("next steps"), QStringLiteral("next step"),
        QStringLiteral("assigned to"), QStringLiteral("owner"),
    };
};

} // namespace kelvara
