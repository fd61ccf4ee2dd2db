/*
 * Builds what a dictation cleanup sends to a model: the system prompt joins a fixed opening, one
 * sentence chosen by level and fixed preservation rules, while temperature and the token limit
 * follow from the level and the text's length.
 */
#include "core/llm/LanguageModelDictationCleanupRequest.h"

#include <QTextBoundaryFinder>

#include <algorithm>

namespace kelvara {

int perceivedCharacterCount(const QString& text)
{
    // Empty text counts as 0 without building a finder.
    if (text.isEmpty())
        return 0;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    // The finder starts at position 0, so each boundary after it ends one grapheme: "e" plus a
    // combining acute accent followed by "x" counts 2.
    while (finder.toNextBoundary() != -1)
        ++count;
    return count;
}

QString cleanupLevelSentence(DictationCleanupAggressiveness aggressiveness)
{
    switch (aggressiveness) {
    case DictationCleanupAggressiveness::off:
        return QStringLiteral("Do not rewrite the text. Return it unchanged.");
    case DictationCleanupAggressiveness::light:
        return QStringLiteral("Use light cleanup: make the smallest edits needed for readability. Remove only obvious "
                              "filler words, repair basic grammar, punctuation, and capitalization, and keep the "
                              "speaker's wording and cadence.");
    case DictationCleanupAggressiveness::standard:
        return QStringLiteral("Use standard cleanup: remove filler words, repeated words, and false starts when they "
                              "do not affect meaning. Fix grammar, capitalization, punctuation, and spacing while "
                              "preserving the original wording where possible.");
    case DictationCleanupAggressiveness::heavy:
        return QStringLiteral("Use heavy cleanup: polish dictated speech into clear written prose. Remove distracting "
                              "filler words, repetitions, and false starts, and fix grammar, capitalization, "
                              "punctuation, and sentence boundaries while preserving every intended detail.");
    }
    // Only for a value outside the enumerators; the prompt then has an empty level sentence.
    return {};
}

QString LanguageModelDictationCleanupRequest::systemPrompt() const
{
    return QStringLiteral("Clean up dictated text for direct insertion.\n") + cleanupLevelSentence(aggressiveness)
        + QStringLiteral("\nPreserve the original meaning exactly. Do not summarize, add facts, remove intended "
                         "details, change names, change numbers, or change dates.\nReturn only the cleaned text with "
                         "no labels, quotes, markdown, explanations, or alternatives.");
}

QString LanguageModelDictationCleanupRequest::userPrompt() const
{
    return QStringLiteral("Dictated text:\n") + text;
}

double LanguageModelDictationCleanupRequest::temperature() const
{
    switch (aggressiveness) {
    case DictationCleanupAggressiveness::light: return 0.1;
    case DictationCleanupAggressiveness::standard: return 0.15;
    case DictationCleanupAggressiveness::heavy: return 0.2;
    // off still returns a value, though shouldCallModel keeps that level from reaching a model.
    case DictationCleanupAggressiveness::off: return 0.2;
    }
    return 0.2;
}

int LanguageModelDictationCleanupRequest::maximumResponseTokens() const
{
    // Integer division: 10 graphemes give 3 + 64 = 67 tokens, 300 give 164, and from 5952
    // graphemes on the cap of 2048 applies.
    return std::min(perceivedCharacterCount(text) / 3 + 64, 2048);
}

} // namespace kelvara
