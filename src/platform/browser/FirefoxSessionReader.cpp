#include "platform/browser/FirefoxSessionReader.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QSettings>

#include <lz4.h>

#include <algorithm>
#include <cstring>

Q_LOGGING_CATEGORY(lcFirefoxSession, "com.kelvara.FirefoxSession")

namespace kelvara {

namespace MozLz4 {

QString toString(Error error)
{
    switch (error) {
    case Error::none: return QStringLiteral("none");
    case Error::badMagic: return QStringLiteral("badMagic");
    case Error::truncated: return QStringLiteral("truncated");
    case Error::oversized: return QStringLiteral("oversized");
    case Error::corrupt: return QStringLiteral("corrupt");
    }
    return QStringLiteral("unknown");
}

std::optional<QByteArray> decode(const QByteArray& file, qint64 maxBytes, Error* error)
{
    const auto fail = [error](Error e) -> std::optional<QByteArray> {
        if (error)
            *error = e;
        return std::nullopt;
    };
    static const char magic[8] = {'m', 'o', 'z', 'L', 'z', '4', '0', '\0'};
    if (file.size() < 8)
        return fail(file.isEmpty() || std::memcmp(file.constData(), magic, size_t(file.size())) != 0 ? Error::badMagic
                                                                                                      : Error::truncated);
    if (std::memcmp(file.constData(), magic, 8) != 0)
        return fail(Error::badMagic);
    if (file.size() < 13)
        return fail(Error::truncated);
    const auto* p = reinterpret_cast<const unsigned char*>(file.constData()) + 8;
    const quint32 size = quint32(p[0]) | quint32(p[1]) << 8 | quint32(p[2]) << 16 | quint32(p[3]) << 24;
    if (qint64(size) > maxBytes || qint64(size) > qint64(std::numeric_limits<int>::max()))
        return fail(Error::oversized);
    if (file.size() - 12 > qint64(std::numeric_limits<int>::max()))
        return fail(Error::oversized);
    QByteArray out(qsizetype(size), Qt::Uninitialized);
    const int n = LZ4_decompress_safe(file.constData() + 12, out.data(), int(file.size() - 12), int(size));
    if (n < 0)
        return fail(Error::truncated);
    if (quint32(n) != size)
        return fail(Error::corrupt);
    if (error)
        *error = Error::none;
    return out;
}

QByteArray encode(const QByteArray& data)
{
    QByteArray out("mozLz40\0", 8);
    const auto size = quint32(data.size());
    for (int i = 0; i < 4; ++i)
        out.append(char((size >> (8 * i)) & 0xff));
    QByteArray block(LZ4_compressBound(int(data.size())), Qt::Uninitialized);
    const int n = LZ4_compress_default(data.constData(), block.data(), int(data.size()), int(block.size()));
    out.append(block.constData(), std::max(n, 0));
    return out;
}

} // namespace MozLz4

namespace {
// A 0-based index from the file's 1-based one, or nothing when it is out of range. The file's
// numbers may be anything (INT_MIN included): they are compared before any arithmetic.
std::optional<qsizetype> zeroBased(const QJsonValue& value, qint64 fallback, qsizetype size)
{
    const qint64 oneBased = value.toInteger(fallback);
    if (oneBased < 1 || oneBased > qint64(size))
        return std::nullopt;
    return qsizetype(oneBased - 1);
}
} // namespace

std::optional<QString> selectedTabURL(const QByteArray& sessionJson)
{
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(sessionJson, &parseError);
    if (parseError.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    const QJsonObject root = doc.object();
    const QJsonArray windows = root.value(QStringLiteral("windows")).toArray();
    // Indices in the file count from 1.
    const auto windowIndex = zeroBased(root.value(QStringLiteral("selectedWindow")), 1, windows.size());
    if (!windowIndex)
        return std::nullopt;
    const QJsonObject window = windows.at(*windowIndex).toObject();
    const QJsonArray tabs = window.value(QStringLiteral("tabs")).toArray();
    const auto tabIndex = zeroBased(window.value(QStringLiteral("selected")), 1, tabs.size());
    if (!tabIndex)
        return std::nullopt;
    const QJsonObject tab = tabs.at(*tabIndex).toObject();
    const QJsonArray entries = tab.value(QStringLiteral("entries")).toArray();
    const auto entryIndex = zeroBased(tab.value(QStringLiteral("index")), entries.size(), entries.size());
    if (!entryIndex)
        return std::nullopt;
    const QString url = entries.at(*entryIndex).toObject().value(QStringLiteral("url")).toString();
    if (url.isEmpty())
        return std::nullopt;
    return url;
}

BrowserTabReader& BrowserTabReader::system()
{
    static FirefoxSessionReader reader(QDir::homePath());
    return reader;
}

FirefoxSessionReader::FirefoxSessionReader(QString home) : home_(std::move(home)) {}

std::optional<QString> FirefoxSessionReader::defaultProfile(const QString& firefoxDir)
{
    const QString ini = firefoxDir + QStringLiteral("/profiles.ini");
    if (!QFileInfo::exists(ini))
        return std::nullopt;
    QSettings settings(ini, QSettings::IniFormat);
    struct Candidate {
        QString path;
        bool relative = true;
    };
    std::optional<Candidate> chosen;
    // A newer Firefox names the profile it uses in an [Install…] section; older ones mark it Default=1.
    for (const QString& group : settings.childGroups()) {
        if (group.startsWith(QStringLiteral("Install"))) {
            const QString path = settings.value(group + QStringLiteral("/Default")).toString();
            if (!path.isEmpty()) {
                chosen = Candidate{path, true};
                break;
            }
        }
    }
    std::optional<Candidate> first;
    for (const QString& group : settings.childGroups()) {
        if (!group.startsWith(QStringLiteral("Profile")))
            continue;
        Candidate c{settings.value(group + QStringLiteral("/Path")).toString(),
                    settings.value(group + QStringLiteral("/IsRelative"), 1).toInt() != 0};
        if (c.path.isEmpty())
            continue;
        if (chosen && chosen->path == c.path) {
            chosen->relative = c.relative;
            break;
        }
        if (!first)
            first = c;
        if (!chosen && settings.value(group + QStringLiteral("/Default")).toInt() == 1)
            chosen = c;
    }
    if (!chosen)
        chosen = first;
    if (!chosen)
        return std::nullopt;
    if (!chosen->relative)
        return QDir::cleanPath(chosen->path);
    // A relative profile path stays inside the Firefox folder.
    const QString base = QDir::cleanPath(firefoxDir);
    const QString joined = QDir::cleanPath(base + QLatin1Char('/') + chosen->path);
    if (!joined.startsWith(base + QLatin1Char('/')))
        return std::nullopt;
    return joined;
}

std::optional<QString> FirefoxSessionReader::sessionFile() const
{
    for (const QString& dir : {home_ + QStringLiteral("/.mozilla/firefox"),
                               home_ + QStringLiteral("/.var/app/org.mozilla.firefox/.mozilla/firefox")}) {
        if (const auto profile = defaultProfile(dir)) {
            const QString file = *profile + QStringLiteral("/sessionstore-backups/recovery.jsonlz4");
            if (QFileInfo::exists(file))
                return file;
        }
    }
    return std::nullopt;
}

std::optional<QString> FirefoxSessionReader::activeTabURL(const QString& bundleID)
{
    if (bundleID != firefoxBundleID)
        return std::nullopt; // Chromium-family browsers keep their tabs where nothing can read them
    // One read at a time, and nobody waits for it: a file that never opens (a FIFO, a home on a
    // network file system that stopped answering) holds its own thread only. Other callers get no
    // answer instead of queueing behind it.
    {
        std::lock_guard lock(mutex_);
        if (reading_)
            return std::nullopt;
        reading_ = true;
    }
    struct Reading {
        FirefoxSessionReader& reader;
        ~Reading()
        {
            std::lock_guard lock(reader.mutex_);
            reader.reading_ = false;
        }
    } reading{*this};

    const auto path = sessionFile();
    if (!path)
        return std::nullopt;
    const QFileInfo info(*path);
    {
        std::lock_guard lock(mutex_);
        if (*path == cachedPath_ && info.lastModified() == cachedTime_ && info.size() == cachedSize_)
            return cachedURL_;
        cachedPath_ = *path;
        cachedTime_ = info.lastModified();
        cachedSize_ = info.size();
        cachedURL_.reset();
    }
    if (info.size() > maxFileBytes) {
        qCInfo(lcFirefoxSession) << "Firefox session file is larger than 64 MiB; not read";
        return std::nullopt;
    }
    QFile file(*path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // Sized by what the file held a moment ago; a file that grew past the cap since is refused.
    const QByteArray bytes = file.read(std::min(info.size(), maxFileBytes) + 1);
    {
        std::lock_guard lock(mutex_);
        ++reads_;
    }
    if (bytes.size() > maxFileBytes)
        return std::nullopt;
    MozLz4::Error error = MozLz4::Error::none;
    const auto json = MozLz4::decode(bytes, maxFileBytes, &error);
    if (!json) {
        qCInfo(lcFirefoxSession).noquote() << "Firefox session file unreadable:" << MozLz4::toString(error);
        return std::nullopt;
    }
    const auto url = selectedTabURL(*json);
    std::lock_guard lock(mutex_);
    cachedURL_ = url;
    return url;
}

int FirefoxSessionReader::fileReads() const
{
    std::lock_guard lock(mutex_);
    return reads_;
}

} // namespace kelvara
