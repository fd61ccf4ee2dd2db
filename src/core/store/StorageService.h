#pragma once

#include <QString>
#include <QtGlobal>

namespace kelvara {

// Capacity of the volume that holds a location.
class StorageService {
public:
    struct Stats {
        qint64 totalBytes{0};
        qint64 freeBytes{0};
        qint64 usedBytes{0};
        bool operator==(const Stats&) const = default;
    };

    // Total and available bytes of the volume holding path, used = total - available; all zero when
    // the volume cannot be queried. Never throws.
    static Stats stats(const QString& path);

    StorageService() = delete;
};

} // namespace kelvara
