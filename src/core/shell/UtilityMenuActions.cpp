/*
 * Runs the tray utility menu's commands by calling injected steps and shared services, and guards
 * the uninstall deletion. Uninstall stops the program's writers through the steps, then deletes
 * the data folder and the extra folders through UninstallGuard, erases the stored settings and
 * quits. UninstallGuard first refuses unsafe paths by their text, then walks the tree with
 * directory file descriptors so each entry is judged where it sits: links are unlinked, never
 * followed, and directories on another mount are left in place.
 */
#include "core/shell/UtilityMenuActions.h"

#include "core/common/AppEvents.h"
#include "core/common/DefaultsStore.h"
#include "core/common/Logging.h"
#include "core/notices/NotificationPanel.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcUtilityMenu, "com.kelvara.UtilityMenu")

namespace kelvara {

namespace {
// Calling an empty std::function would throw, so unset steps are skipped.
void run(const std::function<void()>& step)
{
    if (step)
        step();
}
} // namespace

namespace UninstallGuard {

std::optional<QString> refusal(const QString& path, const QString& homeFolder)
{
    if (path.trimmed().isEmpty())
        return QStringLiteral("the path is empty");
    if (!QDir::isAbsolutePath(path))
        return QStringLiteral("the path is not absolute");
    const QString clean = QDir::cleanPath(path);
    if (clean == QStringLiteral("/"))
        return QStringLiteral("the path is the root folder");
    const QString home = QDir::cleanPath(homeFolder);
    const QString canonical = QFileInfo(clean).canonicalFilePath();
    // canonicalFilePath is empty for a path that does not exist, so then only the cleaned strings
    // are compared; otherwise a symlink that resolves to the home folder is refused too.
    if (clean == home || (!canonical.isEmpty() && canonical == QFileInfo(home).canonicalFilePath()))
        return QStringLiteral("the path is the home folder");
    // Checked on the cleaned path, so a trailing slash does not hide the folder's name.
    if (QFileInfo(clean).fileName() != QStringLiteral("Kelvara"))
        return QStringLiteral("the folder is not named Kelvara");
    return std::nullopt;
}

namespace {

// Where an entry lives: its file system and, since a bind mount of the same file system keeps the
// device number, its mount.
struct Place {
    dev_t device = 0;
    quint64 mount = 0;
    bool hasMount = false;
    bool isDirectory = false;
    bool operator==(const Place& other) const
    {
        // Mount ids are compared only when both sides have one; otherwise the device number alone
        // decides.
        return device == other.device && (!hasMount || !other.hasMount || mount == other.mount);
    }
};

std::optional<Place> placeAt(int dirFd, const char* name)
{
    struct statx sx {};
    // AT_SYMLINK_NOFOLLOW describes a link itself, so a link to a directory is not a directory
    // here and is unlinked rather than entered; AT_NO_AUTOMOUNT keeps the check from triggering an
    // automount.
    if (::statx(dirFd, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_TYPE | STATX_MNT_ID, &sx) != 0)
        return std::nullopt;
    Place place;
    place.device = makedev(sx.stx_dev_major, sx.stx_dev_minor);
    place.hasMount = (sx.stx_mask & STATX_MNT_ID) != 0;
    place.mount = sx.stx_mnt_id;
    place.isDirectory = S_ISDIR(sx.stx_mode);
    return place;
}

// Empties the directory open at fd, staying on root's mount: a mounted folder inside is left as it
// stands, links are removed as links, and nothing is opened through a link. False when anything
// stayed.
bool emptyDirectory(int fd, const Place& root)
{
    // fdopendir takes over fd and closedir releases it; on failure fd is closed here, so the
    // caller's descriptor is consumed on every path.
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return false;
    }
    bool complete = true;
    while (const dirent* entry = ::readdir(dir)) {
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
            continue;
        const auto place = placeAt(::dirfd(dir), name);
        if (!place) {
            complete = false;
            continue;
        }
        if (!place->isDirectory) {
            // The unlink comes first in the expression so it is still tried after an earlier
            // failure.
            complete = ::unlinkat(::dirfd(dir), name, 0) == 0 && complete;
            continue;
        }
        if (!(*place == root)) {
            qCWarning(lcUtilityMenu) << "Leaving a file system mounted inside the data folder";
            complete = false;
            continue;
        }
        const int child = ::openat(::dirfd(dir), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (child < 0) {
            complete = false;
            continue;
        }
        // The recursive call consumes child; the subfolder is removed only when it was emptied
        // completely.
        const bool emptied = emptyDirectory(child, root);
        complete = emptied && ::unlinkat(::dirfd(dir), name, AT_REMOVEDIR) == 0 && complete;
    }
    ::closedir(dir);
    return complete;
}

} // namespace

bool deleteDataFolder(const QString& path, const QString& homeFolder)
{
    if (const auto reason = refusal(path, homeFolder)) {
        qCWarning(lcUtilityMenu).noquote() << "Not deleting" << Logging::privateText(path) << "-" << *reason;
        return false;
    }
    const QByteArray clean = QFile::encodeName(QDir::cleanPath(path));
    const auto root = placeAt(AT_FDCWD, clean.constData());
    // statx's errno survives to here: a path that does not exist counts as already deleted, any
    // other failure as not deleted.
    if (!root)
        return errno == ENOENT;
    if (!root->isDirectory)
        return ::unlink(clean.constData()) == 0; // a link goes; what it points at is not ours to delete
    // O_NOFOLLOW makes the open fail if the path was swapped for a link after the statx check.
    const int fd = ::open(clean.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    // QDir::removeRecursively would also empty file systems mounted inside (a bind-mounted folder).
    const bool emptied = emptyDirectory(fd, *root);
    return emptied && ::rmdir(clean.constData()) == 0;
}

} // namespace UninstallGuard

UtilityMenuActions::UtilityMenuActions(DefaultsStore& defaults, AppEvents& events, NotificationPanel& panel,
                                       UninstallAlert& alert, Steps steps, QString dataFolder, QString homeFolder,
                                       QStringList ownFolders, QObject* parent)
    : QObject(parent), defaults_(defaults), events_(events), panel_(panel), alert_(alert), steps_(std::move(steps)),
      dataFolder_(std::move(dataFolder)), homeFolder_(std::move(homeFolder)), ownFolders_(std::move(ownFolders))
{
}

void UtilityMenuActions::resetLayout()
{
    run(steps_.clearStaleWindowState);
    panel_.show(QStringLiteral("checkmark.circle.fill"), NoticeColor::systemGreen, QStringLiteral("Layout reset"),
                QStringLiteral("Window position cleared. Click the tray icon to reopen."), std::nullopt, {}, 8.0);
}

void UtilityMenuActions::redoSetup()
{
    // Closing first means an onboarding window opened in answer to showOnboarding is not caught by
    // the close.
    run(steps_.closeOnboardingWindows);
    defaults_.setBool(QStringLiteral("onboarding.completed"), false);
    emit events_.showOnboarding();
}

void UtilityMenuActions::checkForUpdates() { run(steps_.checkForUpdates); }

void UtilityMenuActions::reportIssue() { run(steps_.reportIssue); }

void UtilityMenuActions::quit() { run(steps_.quit); }

void UtilityMenuActions::uninstall()
{
    qCInfo(lcUtilityMenu) << "Asking whether to uninstall";
    if (!alert_.confirmUninstall()) {
        qCInfo(lcUtilityMenu) << "Uninstall cancelled";
        return;
    }
    qCInfo(lcUtilityMenu) << "Uninstalling: deleting Kelvara's data";
    // The stops and closes come before any deletion; a failed deletion below is only logged, and
    // the settings are still erased and the program still quits.
    run(steps_.resetCapture);
    run(steps_.stopCallDetection);
    run(steps_.stopProcessWatcher);
    run(steps_.stopDictation);
    run(steps_.closeDatabase);
    run(steps_.closeLog);
    if (!UninstallGuard::deleteDataFolder(dataFolder_, homeFolder_))
        qCWarning(lcUtilityMenu) << "The data folder could not be deleted completely";
    // The logs and diagnostics hold meeting titles and paths too.
    for (const QString& folder : ownFolders_) {
        if (!UninstallGuard::deleteDataFolder(folder, homeFolder_))
            qCWarning(lcUtilityMenu) << "One of Kelvara's folders could not be deleted completely";
    }
    defaults_.erase();
    alert_.showDataDeleted();
    run(steps_.quit);
}

} // namespace kelvara
