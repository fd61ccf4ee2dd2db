/*
 * Holds the single diagnostics record behind a mutex. Callers change it only through update, which
 * also refreshes the timestamp and the free-disk text on every call, and read copies through
 * snapshot. Byte counts are formatted in decimal units with the C locale, so the text doesn't vary
 * with the user's locale settings.
 */
#include "core/transcription/SpeechModelDiagnosticsStore.h"

#include "core/common/Clock.h"

#include <QDir>
#include <QLocale>
#include <QStorageInfo>

namespace kelvara {

SpeechModelDiagnosticsStore& SpeechModelDiagnosticsStore::shared()
{
    // Never destroyed: the speech back end's tasks may still write to it while the process exits.
    static auto* store = new SpeechModelDiagnosticsStore(Clock::system());
    return *store;
}

SpeechModelDiagnosticsStore::SpeechModelDiagnosticsStore(Clock& clock, FreeBytesProvider freeBytes)
    : clock_(clock), freeBytes_(std::move(freeBytes))
{
}

SpeechModelDiagnostics SpeechModelDiagnosticsStore::snapshot() const
{
    std::lock_guard lock(mutex_);
    return current_;
}

void SpeechModelDiagnosticsStore::update(const std::function<void(SpeechModelDiagnostics&)>& change)
{
    std::lock_guard lock(mutex_);
    change(current_);
    current_.capturedAt = clock_.now();
    // With no provider, or one that answers nothing, the field becomes "unknown" rather than
    // staying absent, so after any update isEmpty() is false.
    current_.freeDiskSpace = formatByteCount(freeBytes_ ? freeBytes_() : std::nullopt);
}

std::optional<qint64> SpeechModelDiagnosticsStore::homeVolumeFreeBytes()
{
    const QStorageInfo volume(QDir::homePath());
    // An invalid or unready volume, or a negative count, is reported as unknown rather than as
    // zero.
    if (!volume.isValid() || !volume.isReady())
        return std::nullopt;
    const qint64 bytes = volume.bytesAvailable();
    if (bytes < 0)
        return std::nullopt;
    return bytes;
}

QString SpeechModelDiagnosticsStore::freeDiskSpaceDescription() { return formatByteCount(homeVolumeFreeBytes()); }

QString SpeechModelDiagnosticsStore::formatByteCount(std::optional<qint64> bytes)
{
    if (!bytes || *bytes < 0)
        return QStringLiteral("unknown");
    const QLocale c = QLocale::c();
    const double n = double(*bytes);
    // Zero is checked before the bytes branch, so it reads "Zero KB", not "0 bytes".
    if (*bytes == 0)
        return QStringLiteral("Zero KB");
    if (n < 1e3)
        return QStringLiteral("%1 bytes").arg(*bytes);
    // The unit is chosen before rounding. For example, 12 345 bytes gives "12 KB", but 999 600
    // bytes gives "1000 KB", not "1.0 MB".
    if (n < 1e6)
        return c.toString(n / 1e3, 'f', 0) + QStringLiteral(" KB");
    if (n < 1e9)
        return c.toString(n / 1e6, 'f', 1) + QStringLiteral(" MB");
    if (n < 1e12)
        return c.toString(n / 1e9, 'f', 1) + QStringLiteral(" GB");
    return c.toString(n / 1e12, 'f', 1) + QStringLiteral(" TB");
}

} // namespace kelvara
