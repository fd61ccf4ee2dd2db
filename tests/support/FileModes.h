#pragma once

#include <QFile>
#include <QString>

#include <sys/stat.h>

namespace kelvara::test {

// Sets the process umask for a test's lifetime, so that files made under it show what a user's
// usual umask would give them.
class ScopedUmask {
public:
    explicit ScopedUmask(mode_t mask) : previous_(::umask(mask)) {}
    ~ScopedUmask() { ::umask(previous_); }
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;

private:
    mode_t previous_;
};

// The permission bits of path (links not followed), -1 when nothing is there.
inline int fileMode(const QString& path)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    return int(st.st_mode & 07777);
}

// Sets path's permission bits; false when it cannot.
inline bool setFileMode(const QString& path, int mode)
{
    return ::chmod(QFile::encodeName(path).constData(), mode_t(mode)) == 0;
}

} // namespace kelvara::test
