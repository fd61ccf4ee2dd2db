#include "core/common/DefaultsStore.h"

#include "core/common/AppPaths.h"
#include "core/common/PrivateFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace kelvara {

namespace {
// An empty list is kept under this marker: QSettings' INI form writes an empty QStringList as
// "@Invalid()", which reads back as no value at all.
const QString kEmptyListMarker = QStringLiteral("@EmptyList()");
const QString kListPrefix = QStringLiteral("@List:");
}

namespace {
// The settings name the user's folders, projects and display name: theirs alone. QSettings
// rewrites the file through a copy that keeps the mode of the file it replaces, so an owner-only
// file made here before the first write stays owner-only.
const QString& privateIniPath(const QString& iniPath)
{
    PrivateFiles::makeFolder(QFileInfo(iniPath).absolutePath(), PrivateFiles::Existing::leave);
    PrivateFiles::prepareFile(iniPath);
    return iniPath;
}
} // namespace

DefaultsStore::DefaultsStore(const QString& iniPath)
    : settings_(std::make_unique<QSettings>(privateIniPath(iniPath), QSettings::IniFormat))
{
}

DefaultsStore& DefaultsStore::shared()
{
    static DefaultsStore store([] {
        // The program's own folder, also when an earlier version made it readable by others.
        PrivateFiles::makeFolder(AppPaths::configFolder());
        return AppPaths::configFolder() + QStringLiteral("/Kelvara.conf");
    }());
    return store;
}

QVariant DefaultsStore::raw(const QString& key) const
{
    std::lock_guard lock(mutex_);
    return settings_->value(key);
}

void DefaultsStore::put(const QString& key, const QVariant& value)
{
    std::lock_guard lock(mutex_);
    if (!erased_)
        settings_->setValue(key, value);
}

bool DefaultsStore::contains(const QString& key) const
{
    std::lock_guard lock(mutex_);
    return settings_->contains(key);
}

QStringList DefaultsStore::allKeys() const
{
    std::lock_guard lock(mutex_);
    return settings_->allKeys();
}

void DefaultsStore::remove(const QString& key)
{
    std::lock_guard lock(mutex_);
    if (!erased_)
        settings_->remove(key);
}

bool DefaultsStore::boolValue(const QString& key, bool fallback) const
{
    const QVariant v = raw(key);
    if (!v.isValid())
        return fallback;
    const QString text = v.toString().trimmed().toLower();
    if (text == QLatin1String("true") || text == QLatin1String("1"))
        return true;
    if (text == QLatin1String("false") || text == QLatin1String("0"))
        return false;
    return fallback;
}

qint64 DefaultsStore::intValue(const QString& key, qint64 fallback) const
{
    const QVariant v = raw(key);
    bool ok = false;
    const qint64 n = v.toString().toLongLong(&ok);
    return ok ? n : fallback;
}

double DefaultsStore::doubleValue(const QString& key, double fallback) const
{
    const QVariant v = raw(key);
    bool ok = false;
    const double d = v.toString().toDouble(&ok);
    return ok ? d : fallback;
}

QString DefaultsStore::stringValue(const QString& key, const QString& fallback) const
{
    return optionalString(key).value_or(fallback);
}

std::optional<QString> DefaultsStore::optionalString(const QString& key) const
{
    const QVariant v = raw(key);
    if (!v.isValid() || v.typeId() == QMetaType::QStringList)
        return std::nullopt;
    return v.toString();
}

std::optional<QStringList> DefaultsStore::stringList(const QString& key) const
{
    const QVariant v = raw(key);
    if (!v.isValid())
        return std::nullopt;
    if (v.typeId() == QMetaType::QStringList)
        return v.toStringList();
    // A one-item list comes back from the INI file as a plain string.
    const QString text = v.toString();
    if (text == kEmptyListMarker)
        return QStringList{};
    if (text.startsWith(kListPrefix))
        return QStringList{text.mid(kListPrefix.size())};
    return QStringList{text};
}

QByteArray DefaultsStore::data(const QString& key) const { return raw(key).toByteArray(); }

void DefaultsStore::setBool(const QString& key, bool value) { put(key, value); }
void DefaultsStore::setInt(const QString& key, qint64 value) { put(key, value); }
void DefaultsStore::setDouble(const QString& key, double value) { put(key, value); }
void DefaultsStore::setString(const QString& key, const QString& value) { put(key, value); }

void DefaultsStore::setStringList(const QString& key, const QStringList& value)
{
    if (value.isEmpty())
        put(key, kEmptyListMarker);
    else if (value.size() == 1)
        put(key, kListPrefix + value.first()); // so a one-item list is told from a plain string
    else
        put(key, value);
}

void DefaultsStore::setData(const QString& key, const QByteArray& value) { put(key, value); }

void DefaultsStore::sync()
{
    std::lock_guard lock(mutex_);
    settings_->sync();
}

void DefaultsStore::clear()
{
    std::lock_guard lock(mutex_);
    settings_->clear();
    settings_->sync();
}

void DefaultsStore::erase()
{
    std::lock_guard lock(mutex_);
    settings_->clear();
    settings_->sync();
    erased_ = true;
    const QFileInfo file(settings_->fileName());
    QFile::remove(file.absoluteFilePath());
    // rmdir leaves a folder that still holds anything (a file the user put there).
    QDir().rmdir(file.absolutePath());
}

QString DefaultsStore::fileName() const
{
    std::lock_guard lock(mutex_);
    return settings_->fileName();
}

} // namespace kelvara
