/*
 * Builds a cleanup request from text and level and dispatches to the virtual request overload.
 */
#include "core/llm/LanguageModel.h"

namespace kelvara {

QString LanguageModel::cleanupDictation(const QString& text, DictationCleanupAggressiveness aggressiveness)
{
    return cleanupDictation(LanguageModelDictationCleanupRequest(text, aggressiveness));
}

} // namespace kelvara
