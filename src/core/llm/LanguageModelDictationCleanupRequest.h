#pragma once

#include "core/store/DictationSettings.h"

#include <QString>

namespace kelvara {

// One dictated text to clean up at a level, with everything that goes to the model for it.
struct LanguageModelDictationCleanupRequest {
    LanguageModelDictationCleanupRequest(QString text, DictationCleanupAggressiveness aggressiveness)
        : text(std::move(text)), aggressiveness(aggressiveness)
    {
    }

    QString text;
    DictationCleanupAggressiveness aggressiveness;

    // False at `off`: the text is returned as it is and no model is asked.
    bool shouldCallModel() const { return aggressiveness != DictationCleanupAggressiveness::off; }
    // The instructions (system message) for this level.
    QString systemPrompt() const;
    // "Dictated text:\n" followed by the text.
    QString userPrompt() const;
    double temperature() const;
    // A third of the text's user-perceived characters plus 64, at most 2048.
    int maximumResponseTokens() const;
};

// User-perceived characters (grapheme clusters): an accented letter or an emoji sequence counts once.
int perceivedCharacterCount(const QString& text);

// The sentence of the instructions that sets how much the model may change.
QString cleanupLevelSentence(DictationCleanupAggressiveness aggressiveness);

} // namespace kelvara
