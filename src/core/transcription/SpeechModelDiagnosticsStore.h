#pragma once

#include "core/transcription/SpeechModelDiagnostics.h"

#include <functional>
#include <mutex>
#include <optional>

namespace kelvara {

class Clock;

// The process-wide record of the speech back end's last asset checks. Thread-safe: every read and
// write takes the store's lock.
class SpeechModelDiagnosticsStore {
public:
    using FreeBytesProvider = std::function<std::optional<qint64>()>;

    static SpeechModelDiagnosticsStore& shared();
    // freeBytes answers the home volume's available bytes, or nothing when it can't be read.
    explicit SpeechModelDiagnosticsStore(Clock& clock, FreeBytesProvider freeBytes = homeVolumeFreeBytes);

    // A copy of the current record.
    SpeechModelDiagnostics snapshot() const;
    // Runs change on the record under the lock, then stamps capturedAt with now and freeDiskSpace
    // with the current free space (replacing whatever change wrote there).
    void update(const std::function<void(SpeechModelDiagnostics&)>& change);

    // The home volume's free space as text ("41.2 GB"), or "unknown".
    static QString freeDiskSpaceDescription();
    // Decimal units as a file size is shown: "512 bytes", "12 KB", "3.4 MB", "41.2 GB"; nothing
    // gives "unknown".
    static QString formatByteCount(std::optional<qint64> bytes);
    static std::optional<qint64> homeVolumeFreeBytes();

private:
    Clock& clock_;
    FreeBytesProvider freeBytes_;
    mutable std::mutex mutex_;
    SpeechModelDiagnostics current_;
};

} // namespace kelvara
