/*
 * Chooses which held model locales to give up: every one except the target, compared as exact
 * strings, with duplicates kept.
 */
#include "core/transcription/SpeechModelInstallPolicy.h"

namespace kelvara::SpeechModelInstallPolicy {

QStringList localesToRelease(const QStringList& held, const QString& target)
{
    QStringList release;
    for (const QString& locale : held)
        if (locale != target)
            release << locale;
    return release;
}

} // namespace kelvara::SpeechModelInstallPolicy
