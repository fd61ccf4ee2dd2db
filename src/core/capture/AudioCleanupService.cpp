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
        qCWarning(lcAudioCleanup).noquote() << "Refusing to sweep" << folder << "outside" << AppPaths::audioFolder();
        return;
    }
    const qint64 cutoffMs = clock.now().toMSecsSinceEpoch() - qint64(maxAgeDays) * 24 * 3600 * 1000;
    std::error_code ec;
    // A walk over the folder itself: links to folders are listed, never entered.
    fs::recursive_directory_iterator it(QFile::encodeName(QFileInfo(folder).canonicalFilePath()).toStdString(),
                                        fs::directory_options::skip_permission_denied, ec);
    if (ec)
        return;
    for (const fs::recursive_directory_iterator end; it != end; it.increment(ec)) {
        if (ec)
            break;
        const fs::path item = it->path();
        if (excluded(item, excludingSubdirectories))
            continue;
        struct stat st {};
        if (::lstat(item.c_str(), &st) != 0)
            continue;
        const qint64 modifiedMs = qint64(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
        if (modifiedMs >= cutoffMs)
            continue;
        std::error_code removeError;
        if (S_ISDIR(st.st_mode)) {
            // Its contents go with it; do not walk into what is gone.
            it.disable_recursion_pending();
            fs::remove_all(item, removeError);
        } else {
            fs::remove(item, removeError);
        }
    }
}

} // namespace kelvara
