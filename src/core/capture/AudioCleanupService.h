#pragma once

#include <QSet>
#include <QString>

namespace kelvara {

class Clock;

// The once-per-launch sweep of orphaned audio.
class AudioCleanupService {
public:
    // Removes every item under folder last modified more than maxAgeDays ago (a folder with all its
    // contents), except items any of whose path components is in excludingSubdirectories. Only
    // folder inside (or equal to) the data folder's audio/ is swept; symbolic links are never
    // followed (an old link is removed itself, its target is left alone). Reports nothing.
    static void deleteOldAudioFiles(const QString& folder, int maxAgeDays, const QSet<QString>& excludingSubdirectories,
                                    const Clock& clock);
    static void deleteOldAudioFiles(const QString& folder, int maxAgeDays, const QSet<QString>& excludingSubdirectories);
};

} // namespace kelvara
