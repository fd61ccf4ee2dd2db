#include "platform/desktop/PseudoTerminalProbe.h"

#include <QByteArray>
#include <QFile>

#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kelvara {

namespace {

// The largest pid Linux hands out (PID_MAX_LIMIT on 64-bit).
constexpr qint64 kMaxPid = 4194304;

struct Fd {
    int fd = -1;
    explicit Fd(int value) : fd(value) {}
    ~Fd()
    {
        if (fd >= 0)
            ::close(fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
};

bool allDigits(const char* name)
{
    if (!*name)
        return false;
    for (const char* c = name; *c; ++c) {
        if (*c < '0' || *c > '9')
            return false;
    }
    return true;
}

} // namespace

std::optional<bool> holdsPseudoTerminalMaster(qint64 pid, const QString& procRoot)
{
    if (pid <= 0 || pid > kMaxPid)
        return std::nullopt;
    const Fd proc(::open(QFile::encodeName(procRoot).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (proc.fd < 0)
        return std::nullopt;
    // Neither the process folder nor its fd folder may be a link: nothing outside them is read.
    const Fd process(::openat(proc.fd, QByteArray::number(pid).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (process.fd < 0)
        return std::nullopt;
    struct stat owner {};
    if (::fstat(process.fd, &owner) != 0 || owner.st_uid != ::geteuid())
        return std::nullopt;
    const int fds = ::openat(process.fd, "fd", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fds < 0)
        return std::nullopt;
    DIR* dir = ::fdopendir(fds);
    if (!dir) {
        ::close(fds);
        return std::nullopt;
    }
    std::optional<bool> held = false;
    int read = 0;
    while (const dirent* entry = ::readdir(dir)) {
        if (!allDigits(entry->d_name))
            continue;
        if (++read > kMaxDescriptorsRead) {
            held = std::nullopt;
            break;
        }
        char target[32];
        const ssize_t length = ::readlinkat(fds, entry->d_name, target, sizeof target);
        if (length <= 0 || size_t(length) >= sizeof target)
            continue;
        target[length] = '\0';
        if (std::strcmp(target, "/dev/ptmx") == 0 || std::strcmp(target, "/dev/pts/ptmx") == 0) {
            held = true;
            break;
        }
    }
    ::closedir(dir);
    return held;
}

} // namespace kelvara
