#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <memory>
#include <optional>

class QFileDevice;

namespace kelvara {

class Clock;

// The per-user defaults (the original's dotted keys, verbatim) in QSettings' INI form. Thread-safe.
// Tests give it an INI file of their own; the process uses the user's configuration folder.
//
// The values live in memory; a change is saved soon after (on the clock, on the main thread), by
// sync(), and when the store ends. A save writes the whole file beside the old one, checks every
// write and the flush to disk, and only then renames it over the old one, so a disk that fills
// part-way leaves the file as it was. A save that fails stays pending: it is tried again at the next
// change, every retryIntervalMs, and at the end; the failure handler hears of it once, until a save
// works again. Each good save also leaves a last good copy beside the file (lastGoodCopyName()),
// which a start that finds the file empty or damaged (not read whole as settings: a cut line, NUL
// bytes, bytes that are no text) takes instead, when the copy reads whole itself; the damaged
// file is kept beside it and named in the log.
//
// Other programs may write the file too (a user's own keys, keys only they write): every read
// first takes in a version of the file written since the store last read or wrote it, and a save
// keeps what another program wrote, laying over it only the keys this process set or removed.
class DefaultsStore {
public:
    // Why a save could not be written: the system's error number and its words.
    struct SaveFailure {
        int systemError = 0;
        QString reason;
        bool diskFull() const;
    };
    // Writes bytes to file, returning how many it wrote (short or -1 on failure, errno set). Tests
    // make it fail part-way.
    using WriteFunction = std::function<qint64(QFileDevice& file, const QByteArray& bytes)>;

    static constexpr qint64 retryIntervalMs = 30'000;

    // Stored in the INI file at path, which is made private to the user (0600, in a 0700 folder when
    // the folder is new), also when an earlier version left it readable by others. Saves are timed
    // on clock (the system clock when none is given).
    explicit DefaultsStore(const QString& iniPath);
    DefaultsStore(const QString& iniPath, Clock& clock, WriteFunction write = {});
    // Saves what is pending; the failure handler is not called any more.
    ~DefaultsStore();
    DefaultsStore(const DefaultsStore&) = delete;
    DefaultsStore& operator=(const DefaultsStore&) = delete;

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
    // form the INI file gave it.
    std::optional<QStringList> stringList(const QString& key) const;
    QByteArray data(const QString& key) const;

    void setBool(const QString& key, bool value);
    void setInt(const QString& key, qint64 value);
    void setDouble(const QString& key, double value);
    void setString(const QString& key, const QString& value);
    void setStringList(const QString& key, const QStringList& value);
    void setData(const QString& key, const QByteArray& value);

    // Writes pending changes to disk now; false when they could not be written whole (they stay
    // pending and are tried again).
    bool sync();
    // Changes not yet on disk.
    bool hasUnsavedChanges() const;
    // Called (outside the store's lock, on the saving thread) when saving starts to fail; not again
    // for the retries, only after a save has worked again.
    void setSaveFailureHandler(std::function<void(const SaveFailure&)> handler);

    // Removes every key (uninstall) and writes the empty store out.
    void clear();
    // Removes every key, the file, its last good copy, and its folder when nothing else is left in it
    // (uninstall). Later writes are dropped: the program is on its way out, and nothing may bring the
    // file back.
    void erase();
    QString fileName() const;
    QString lastGoodCopyName() const;

private:
    struct Core;
    QVariant raw(const QString& key) const;
    void put(const QString& key, const QVariant& value);

    std::shared_ptr<Core> core_;
};

} // namespace kelvara
