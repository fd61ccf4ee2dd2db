#pragma once

#include "platform/browser/BrowserTabReader.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <mutex>
#include <optional>

namespace kelvara {

// Firefox's compressed JSON ("mozLz40\0", the decompressed size as 32-bit little-endian, one LZ4
// block).
namespace MozLz4 {
enum class Error { none, badMagic, truncated, oversized, corrupt };
QString toString(Error error);
// The decompressed bytes; nothing with error set when the data is not a whole, sane mozLz4 file
// or would exceed maxBytes.
std::optional<QByteArray> decode(const QByteArray& file, qint64 maxBytes, Error* error = nullptr);
// The file Firefox would write for these bytes (test fixtures and benchmarks).
QByteArray encode(const QByteArray& data);
} // namespace MozLz4

// The address of the selected tab of the selected window in a session-restore JSON document.
std::optional<QString> selectedTabURL(const QByteArray& sessionJson);

// Reads Firefox's front tab from the default profile's sessionstore-backups/recovery.jsonlz4
// (the profile named by profiles.ini, native or Flatpak). The file is read again only when its
// time or size changed. One read runs at a time; a call while it runs answers nothing at once.
class FirefoxSessionReader : public BrowserTabReader {
public:
    static constexpr qint64 maxFileBytes = 64LL * 1024 * 1024;
    static inline const QString firefoxBundleID = QStringLiteral("org.mozilla.firefox");

    // home: the user's home folder (tests give a temp folder).
    explicit FirefoxSessionReader(QString home);

    std::optional<QString> activeTabURL(const QString& bundleID) override;

    // The default profile's folder under a Firefox folder holding profiles.ini; nothing when none.
    static std::optional<QString> defaultProfile(const QString& firefoxDir);
    // How many times the session file was read and decoded (benchmarks, tests).
    int fileReads() const;

private:
    std::optional<QString> sessionFile() const;

    QString home_;
    mutable std::mutex mutex_;
    QString cachedPath_;
    QDateTime cachedTime_;
    qint64 cachedSize_ = -1;
    std::optional<QString> cachedURL_;
    int reads_ = 0;
    bool reading_ = false;
};

} // namespace kelvara
