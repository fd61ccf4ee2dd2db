#pragma once

#include <QByteArray>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <memory>
#include <mutex>
#include <optional>

namespace kelvara {

// The per-user defaults (the original's dotted keys, verbatim) over QSettings. Thread-safe.
// Tests give it an INI file of their own; the process uses the user's configuration folder.
class DefaultsStore {
public:
    // Stored in the INI file at path, which is made private to the user (0600, in a 0700 folder when
    // the folder is new), also when an earlier version left it readable by others.
    explicit DefaultsStore(const QString& iniPath);
    // The user's store: $XDG_CONFIG_HOME/Kelvara/Kelvara.conf, in a folder private to the user.
    static DefaultsStore& shared();

    bool contains(const QString& key) const;
    void remove(const QString& key);
    // Every stored key.
    QStringList allKeys() const;

    // Typed reads give the fallback when the key is absent or holds something else.
    bool boolValue(const QString& key, bool fallback = false) const;
    qint64 intValue(const QString& key, qint64 fallback = 0) const;
    double doubleValue(const QString& key, double fallback = 0) const;
    QString stringValue(const QString& key, const QString& fallback = {}) const;
    std::optional<QString> optionalString(const QString& key) const;
    // Absent → nothing; a stored empty list or one-item list reads back as that list, whatever
    // form QSettings gave it on disk.
    std::optional<QStringList> stringList(const QString& key) const;
    QByteArray data(const QString& key) const;

    void setBool(const QString& key, bool value);
    void setInt(const QString& key, qint64 value);
    void setDouble(const QString& key, double value);
    void setString(const QString& key, const QString& value);
    void setStringList(const QString& key, const QStringList& value);
    void setData(const QString& key, const QByteArray& value);

    // Writes pending changes to disk.
    void sync();
    // Removes every key (uninstall) and writes the empty store out.
    void clear();
    // Removes every key, the file, and its folder when nothing else is left in it (uninstall).
    // Later writes are dropped: the program is on its way out, and nothing may bring the file back.
    void erase();
    QString fileName() const;

private:
    QVariant raw(const QString& key) const;
    void put(const QString& key, const QVariant& value);

    mutable std::mutex mutex_;
    std::unique_ptr<QSettings> settings_;
    bool erased_ = false;
};

} // namespace kelvara
