#include "core/common/Logging.h"
#include "core/capture/AudioCleanupService.h"

#include "core/common/AppPaths.h"
#include "core/common/Clock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>

#include <filesystem>
#include <sys/stat.h>

Q_LOGGING_CATEGORY(lcAudioCleanup, "com.kelvara.AudioCleanupService")

namespace kelvara {

namespace fs = std::filesystem;

namespace {
bool insideOrEqual(const QString& path, const QString& base)
{
    const QString realBase = QFileInfo(base).canonicalFilePath();
    const QString realPath = QFileInfo(path).canonicalFilePath();
    if (realBase.isEmpty() || realPath.isEmpty())
        return false;
    return realPath == realBase || realPath.startsWith(realBase + QLatin1Char('/'));
}

bool excluded(const fs::path& item, const QSet<QString>& names)
{
    if (names.isEmpty())
        return false;
    for (const auto& component : item)
        if (names.contains(QString::fromStdString(component.string())))
            return true;
    return false;
}
// Removes what is older than the cut-off, a folder before its contents. An entry that cannot be
// listed or read is skipped and the walk goes on with the next one. Links are never followed.
void sweepFolder(const fs::path& folder, qint64 cutoffMs, const QSet<QString>& names)
{
    std::error_code ec;
    fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
    if (ec)
        return;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec)
            return; // the listing of this folder broke off; its siblings are still walked
        const fs::path item = it->path();
        if (excluded(item, names))
            continue;
        struct stat st {};
        if (::lstat(item.c_str(), &st) != 0)
            continue;
        const qint64 modifiedMs = qint64(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
        std::error_code removeError;
        if (modifiedMs < cutoffMs) {
            // A folder goes with its contents.
            if (S_ISDIR(st.st_mode))
                fs::remove_all(item, removeError);
            else
                fs::remove(item, removeError);
        } else if (S_ISDIR(st.st_mode)) {
            sweepFolder(item, cutoffMs, names);
        }
    }
}
} // namespace

void AudioCleanupService::deleteOldAudioFiles(const QString& folder, int maxAgeDays, const QSet<QString>& excludingSubdirectories)
{
    deleteOldAudioFiles(folder, maxAgeDays, excludingSubdirectories, Clock::system());
}

void AudioCleanupService::deleteOldAudioFiles(const QString& folder, int maxAgeDays, const QSet<QString>& excludingSubdirectories,
                                              const Clock& clock)
{
    if (!QFileInfo::exists(folder))
        return;
    // Deleting audio is allowed only inside the data folder's audio/.
    if (!insideOrEqual(folder, AppPaths::audioFolder())) {
        qCWarning(lcAudioCleanup).noquote() << "Refusing to sweep" << Logging::privateText(folder) << "outside" << AppPaths::audioFolder();
        return;
    }
    const qint64 cutoffMs = clock.now().toMSecsSinceEpoch() - qint64(maxAgeDays) * 24 * 3600 * 1000;
    sweepFolder(fs::path(QFile::encodeName(QFileInfo(folder).canonicalFilePath()).toStdString()), cutoffMs,
                excludingSubdirectories);
}

} // namespace kelvara
