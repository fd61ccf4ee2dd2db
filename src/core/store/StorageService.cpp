/*
 * Reads the capacity of the volume holding a path through statvfs, scaling block counts by the
 * fragment size.
 */
#include "core/store/StorageService.h"

#include <QFile>

#include <sys/statvfs.h>

namespace kelvara {

StorageService::Stats StorageService::stats(const QString& path)
{
    struct statvfs info {};
    if (path.isEmpty() || ::statvfs(QFile::encodeName(path).constData(), &info) != 0)
        return {};
    // f_blocks and f_bavail count units of f_frsize; when that is zero, the block size is used
    // instead.
    const qint64 unit = info.f_frsize ? qint64(info.f_frsize) : qint64(info.f_bsize);
    const qint64 total = qint64(info.f_blocks) * unit;
    const qint64 available = qint64(info.f_bavail) * unit;
    return {total, available, total - available};
}

} // namespace kelvara
