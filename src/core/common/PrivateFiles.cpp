#include "core/common/PrivateFiles.h"

#include "core/common/Logging.h"

#include <QDir>
#include <QFile>
#include <QLoggingCategory>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcPrivateFiles, "com.kelvara.PrivateFiles")

namespace kelvara::PrivateFiles {

namespace {

constexpr mode_t folderMode = 0700;
constexpr mode_t fileMode = 0600;

QString errnoText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// Takes group's and others' bits away and adds none: a folder the user made read-only stays so.
mode_t privateMode(mode_t mode) { return mode & (S_ISDIR(mode) ? folderMode : fileMode); }

// fd refers to the object just looked at: a path swapped for a link in between is not followed.
void restrictOpen(int fd, const struct stat& st, const QByteArray& path)
{
    const mode_t wanted = privateMode(st.st_mode);
    if ((st.st_mode & 07777) == wanted)
        return;
    if (::fchmod(fd, wanted) != 0)
        qCWarning(lcPrivateFiles).noquote() << "Could not make" << Logging::privateText(QFile::decodeName(path))
                                            << "private:" << errnoText(errno);
}

void restrictPath(const QByteArray& path)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        // Our own file without the read bit: by name, once it is known not to be a link.
        struct stat st {};
        if (errno == EACCES && ::lstat(path.constData(), &st) == 0 && (S_ISDIR(st.st_mode) || S_ISREG(st.st_mode))
            && st.st_uid == ::geteuid())
            ::fchmodat(AT_FDCWD, path.constData(), privateMode(st.st_mode), AT_SYMLINK_NOFOLLOW);
        return; // otherwise missing, a link, or nothing we have business with
    }
    struct stat st {};
    if (::fstat(fd, &st) == 0 && (S_ISDIR(st.st_mode) || S_ISREG(st.st_mode)))
        restrictOpen(fd, st, path);
    ::close(fd);
}

void restrictTreeAt(const QByteArray& path, int depth)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat st {};
    if (::fstat(fd, &st) == 0)
        restrictOpen(fd, st, path);
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return;
    }
    while (const dirent* entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name == "." || name == "..")
            continue;
        const QByteArray child = path + '/' + name;
        struct stat childStat {};
        if (::fstatat(::dirfd(dir), entry->d_name, &childStat, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        // The audio tree is two levels deep; a far deeper one is not ours to walk.
        if (S_ISDIR(childStat.st_mode) && depth < 8)
            restrictTreeAt(child, depth + 1);
        else if (S_ISREG(childStat.st_mode) && privateMode(childStat.st_mode) != (childStat.st_mode & 07777))
            restrictPath(child); // each start looks at every chunk: only those still open are opened
    }
    ::closedir(dir);
}

} // namespace

int makeFolder(const QString& path, Existing existing)
{
    if (path.isEmpty())
        return ENOENT;
    const QString clean = QDir::cleanPath(QDir(path).absolutePath());
    // Missing parents too: the XDG rules ask for 0700 on a data or configuration folder made for us.
    QStringList missing;
    for (QString at = clean; !at.isEmpty() && at != QLatin1String("/"); at = QFileInfo(at).path()) {
        struct stat st {};
        if (::lstat(QFile::encodeName(at).constData(), &st) == 0)
            break;
        missing.prepend(at);
    }
    for (const QString& folder : missing) {
        if (::mkdir(QFile::encodeName(folder).constData(), folderMode) != 0 && errno != EEXIST)
            return errno;
        // mkdir's mode passes through the umask; a umask of 0777 would leave the folder unusable.
        // No link is followed should one have taken the new folder's place meanwhile.
        ::fchmodat(AT_FDCWD, QFile::encodeName(folder).constData(), folderMode, AT_SYMLINK_NOFOLLOW);
    }
    struct stat st {};
    if (::stat(QFile::encodeName(clean).constData(), &st) != 0)
        return errno;
    if (!S_ISDIR(st.st_mode))
        return ENOTDIR;
    if (existing == Existing::restrict)
        restrictPath(QFile::encodeName(clean));
    return 0;
}

int openFolder(const QString& path, QString& why)
{
    const QByteArray encoded = QFile::encodeName(path);
    struct stat st {};
    if (::lstat(encoded.constData(), &st) != 0) {
        why = QStringLiteral("%1 cannot be reached: %2").arg(path, errnoText(errno));
        return -1;
    }
    const bool link = S_ISLNK(st.st_mode);
    // "<path> is a link to <target>, which …" or "<path> is …"
    const auto says = [&](const QString& ofTarget, const QString& ofFolder) {
        return link ? QStringLiteral("%1 is a link to %2, %3").arg(path, QFile::symLinkTarget(path), ofTarget)
                    : QStringLiteral("%1 %2").arg(path, ofFolder);
    };
    const int fd = ::open(encoded.constData(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC | (link ? 0 : O_NOFOLLOW));
    if (fd < 0) {
        const int error = errno;
        why = error == ENOENT    ? says(QStringLiteral("which does not exist"), QStringLiteral("does not exist"))
              : error == ENOTDIR ? says(QStringLiteral("which is not a folder"), QStringLiteral("is not a folder"))
                                 : says(QStringLiteral("which cannot be opened: ") + errnoText(error),
                                        QStringLiteral("cannot be opened: ") + errnoText(error));
        return -1;
    }
    // What was opened counts, should the name have been swapped since it was looked at.
    if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        why = says(QStringLiteral("which is not a folder of yours"), QStringLiteral("is not a folder of yours"));
    else if (link && (st.st_mode & 022) != 0)
        why = says(QStringLiteral("a folder others can write"), {});
    else
        return fd;
    ::close(fd);
    return -1;
}

bool prepareFile(const QString& path)
{
    const QByteArray encoded = QFile::encodeName(path);
    const int fd = ::open(encoded.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, fileMode);
    if (fd >= 0) {
        // The umask may have taken bits the owner needs.
        const bool ok = ::fchmod(fd, fileMode) == 0;
        ::close(fd);
        return ok;
    }
    if (errno != EEXIST)
        return false;
    restrictPath(encoded);
    struct stat st {};
    return ::lstat(encoded.constData(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 077) == 0;
}

void restrict(const QString& path) { restrictPath(QFile::encodeName(path)); }

void restrictTree(const QString& folder) { restrictTreeAt(QFile::encodeName(folder), 0); }

} // namespace kelvara::PrivateFiles
