#include "core/common/DefaultsStore.h"

#include "core/common/AppPaths.h"
#include "core/common/Clock.h"
#include "core/common/IniText.h"
#include "core/common/PrivateFiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMap>
#include <QSaveFile>
#include <QSettings>
#include <QStringDecoder>
#include <QTemporaryFile>

#include <cerrno>
#include <cstring>
#include <mutex>

#include <sys/stat.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcDefaults, "com.kelvara.Defaults")

namespace kelvara {

namespace {
// An empty list is kept under this marker: QSettings' INI form writes an empty QStringList as
// "@Invalid()", which reads back as no value at all.
const QString kEmptyListMarker = QStringLiteral("@EmptyList()");
const QString kListPrefix = QStringLiteral("@List:");

using SaveFailure = DefaultsStore::SaveFailure;

SaveFailure failureOf(int systemError)
{
    const int error = systemError != 0 ? systemError : EIO;
    return SaveFailure{error, QString::fromLocal8Bit(std::strerror(error))};
}

qint64 writeAll(QFileDevice& file, const QByteArray& bytes)
{
    qint64 done = 0;
    while (done < bytes.size()) {
        const qint64 n = file.write(bytes.constData() + done, bytes.size() - done);
        if (n <= 0)
            break;
        done += n;
    }
    return done;
}

// Which version of a file is on disk: another program that rewrites it (in place or by a rename)
// changes one of these.
struct FileStamp {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    bool operator==(const FileStamp& o) const
    {
        return device == o.device && inode == o.inode && size == o.size && modified.tv_sec == o.modified.tv_sec
            && modified.tv_nsec == o.modified.tv_nsec;
    }
};

FileStamp stampOf(const struct stat& info) { return FileStamp{info.st_dev, info.st_ino, info.st_size, info.st_mtim}; }

// Nothing when nothing (or no file) is at path.
std::optional<FileStamp> stampOf(const QString& path)
{
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    return stampOf(info);
}

// Writes bytes as the whole of path: into a new file beside it, every write and the flush to disk
// checked, then renamed over path. Whatever fails leaves path as it was. stamp gets the new file's.
std::optional<SaveFailure> writeWhole(const QString& path, const QByteArray& bytes, const DefaultsStore::WriteFunction& write,
                                      std::optional<FileStamp>* stamp = nullptr)
{
    // QSaveFile refuses a folder without an error number of its own.
    if (QFileInfo(path).isDir())
        return failureOf(EISDIR);
    QSaveFile file(path);
    // Never written in place: a write that fails there would leave half a file.
    file.setDirectWriteFallback(false);
    errno = 0;
    // Unbuffered, so that each write reaches the system here and its failure is seen here.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return failureOf(errno);
    errno = 0;
    const qint64 written = write ? write(file, bytes) : writeAll(file, bytes);
    if (written != bytes.size()) {
        // A short write without a failure of its own is the disk running out.
        const int error = errno != 0 ? errno : ENOSPC;
        file.cancelWriting();
        return failureOf(error);
    }
    if (::fsync(file.handle()) != 0) {
        const int error = errno;
        file.cancelWriting();
        return failureOf(error);
    }
    // Taken from the new file itself before it takes the name, so that a writer who comes
    // between the rename and a look at the name is never taken for this save.
    struct stat info {};
    const bool stamped = ::fstat(file.handle(), &info) == 0;
    errno = 0;
    if (!file.commit())
        return failureOf(errno);
    if (stamp)
        *stamp = stamped ? std::optional<FileStamp>(stampOf(info)) : std::nullopt;
    return std::nullopt;
}

struct Loaded {
    QMap<QString, QVariant> values;
    // Empty: it reads whole as settings (or it is not there).
    QString problem;
    // The version read; nothing when no file was there.
    std::optional<FileStamp> stamp;
    QByteArray bytes;
};

// Damage that QSettings reads past without a word: what the store writes is UTF-8 text with every
// line ended and control characters escaped, so a NUL byte, bytes that are no UTF-8 or a last line
// without its end are what a crash or a bad disk left.
QString damageIn(const QByteArray& bytes)
{
    if (bytes.contains('\0'))
        return QStringLiteral("it holds NUL bytes");
    QStringDecoder utf8(QStringDecoder::Utf8);
    (void)QString(utf8(bytes));
    if (utf8.hasError())
        return QStringLiteral("it is not UTF-8 text");
    if (!bytes.isEmpty() && !bytes.endsWith('\n'))
        return QStringLiteral("its last line is cut short");
    return {};
}

// Every key of the INI text at path. QSettings looks at a section's lines only when a key of it is
// read, so its verdict counts only after every value has been.
QString readSettings(const QString& path, QMap<QString, QVariant>& values)
{
    const QSettings settings(path, QSettings::IniFormat);
    for (const QString& key : settings.allKeys())
        values.insert(key, settings.value(key));
    switch (settings.status()) {
    case QSettings::NoError: return {};
    case QSettings::FormatError: return QStringLiteral("it is not in INI form");
    case QSettings::AccessError: return QStringLiteral("it could not be read");
    }
    return {};
}

Loaded load(const QString& path)
{
    Loaded loaded;
    // Read again when another program rewrote it meanwhile, so that the bytes checked and the
    // version stamped are one.
    for (int attempt = 0; attempt < 3; ++attempt) {
        loaded = Loaded{};
        loaded.stamp = stampOf(path);
        if (!QFileInfo::exists(path))
            return loaded;
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            loaded.problem = file.errorString();
            return loaded;
        }
        loaded.bytes = file.readAll();
        file.close();
        if (stampOf(path) == loaded.stamp)
            break;
    }
    // QSettings reads a file by name and keeps what it read of a name for the process: it is given
    // these bytes under a name of their own, so that it reads what is checked here and nothing older.
    QTemporaryFile copy(QFileInfo(path).absolutePath() + QStringLiteral("/.") + QFileInfo(path).fileName() + QStringLiteral(".XXXXXX"));
    const bool copied = copy.open() && copy.write(loaded.bytes) == loaded.bytes.size() && copy.flush();
    loaded.problem = readSettings(copied ? copy.fileName() : path, loaded.values);
    if (loaded.problem.isEmpty())
        loaded.problem = damageIn(loaded.bytes);
    return loaded;
}
} // namespace

bool DefaultsStore::SaveFailure::diskFull() const { return systemError == ENOSPC || systemError == EDQUOT; }

struct DefaultsStore::Core : std::enable_shared_from_this<Core> {
    Core(const QString& path, Clock& clock, WriteFunction write) : path(path), clock(clock), write(std::move(write)) {}

    const QString path;
    Clock& clock;
    const WriteFunction write;

    mutable std::mutex mutex;
    QMap<QString, QVariant> values;
    // What this process set (a value) or removed (nothing) since the file was last written: a save
    // lays these over what another program may have written meanwhile, and keeps the rest of it.
    QMap<QString, std::optional<QVariant>> changes;
    // The file as last read or written; another stamp means another program has written it.
    std::optional<FileStamp> known;
    // The next save writes values as they stand, whatever the file holds (a damaged file, a clear).
    bool replaceAll = false;
    bool dirty = false;
    bool erased = false;
    // The last save failed; the handler has heard of it.
    bool failing = false;
    std::optional<SaveFailure> lastFailure;
    bool ending = false;
    std::optional<TimerId> soonTimer;
    std::optional<TimerId> retryTimer;
    std::function<void(const SaveFailure&)> onFailure;

    QString copyPath() const { return path + QStringLiteral(".bak"); }
    QString damagedPath() const { return path + QStringLiteral(".damaged"); }

    void start();
    // Takes in what another program wrote since the file was last read or written.
    void refreshLocked();
    void changed(std::unique_lock<std::mutex>& lock);
    // Saves what is pending; reports a failure that begins (outside the lock, which it takes).
    bool save(std::unique_lock<std::mutex>& lock);
    void scheduleRetry();
};

void DefaultsStore::Core::start()
{
    const QFileInfo before(path);
    const bool existed = before.exists();
    const bool empty = existed && before.isFile() && before.size() == 0;
    PrivateFiles::makeFolder(before.absolutePath(), PrivateFiles::Existing::leave);
    // The settings name the user's folders, projects and display name: theirs alone. A save
    // writes a new copy that keeps the mode of the file it replaces, so an owner-only file made
    // here before the first save stays owner-only.
    PrivateFiles::prepareFile(path);
    Loaded loaded = load(path);
    known = loaded.stamp;
    if (existed && (empty || !loaded.problem.isEmpty())) {
        const QString what = empty ? QStringLiteral("is empty") : QStringLiteral("cannot be read (%1)").arg(loaded.problem);
        // The damaged bytes are the user's last word on their settings: kept, not written over.
        QString kept;
        if (!loaded.bytes.isEmpty() && PrivateFiles::prepareFile(damagedPath()) && !writeWhole(damagedPath(), loaded.bytes, {}))
            kept = QStringLiteral("; the damaged file is kept as %1").arg(damagedPath());
        const QFileInfo copy(copyPath());
        const bool hasCopy = copy.isFile() && copy.size() > 0;
        Loaded lastGood = hasCopy ? load(copyPath()) : Loaded{};
        if (hasCopy && lastGood.problem.isEmpty() && !lastGood.values.isEmpty()) {
            qCWarning(lcDefaults).noquote() << "Settings file" << path << what << "— using the last good copy of"
                                            << copy.lastModified().toUTC().toString(Qt::ISODate) + kept;
            loaded.values = std::move(lastGood.values);
            // Written back at once, so the file holds the settings in use again.
            replaceAll = true;
            dirty = true;
        } else {
            const QString copyState = !hasCopy                       ? QStringLiteral("there is no last good copy")
                                      : lastGood.problem.isEmpty() ? QStringLiteral("the last good copy holds no settings")
                                                                   : QStringLiteral("the last good copy cannot be read either (%1)").arg(lastGood.problem);
            qCWarning(lcDefaults).noquote() << "Settings file" << path << what << "and" << copyState << "—"
                                            << (loaded.values.isEmpty() ? QStringLiteral("settings start from their defaults")
                                                                        : QStringLiteral("using what could be read of it")) + kept;
        }
    }
    values = std::move(loaded.values);
    if (dirty) {
        std::unique_lock lock(mutex);
        changed(lock);
    }
}

void DefaultsStore::Core::refreshLocked()
{
    if (erased || replaceAll || stampOf(path) == known)
        return;
    Loaded loaded = load(path);
    known = loaded.stamp;
    if (!loaded.problem.isEmpty()) {
        qCWarning(lcDefaults).noquote() << "Settings file" << path << "was changed by another program and cannot be read ("
                                               + loaded.problem + ")"
                                        << "— keeping the settings in use";
        return;
    }
    for (auto it = changes.cbegin(); it != changes.cend(); ++it) {
        if (it.value())
            loaded.values.insert(it.key(), *it.value());
        else
            loaded.values.remove(it.key());
    }
    values = std::move(loaded.values);
}

void DefaultsStore::Core::changed(std::unique_lock<std::mutex>&)
{
    dirty = true;
    // Saved soon after, as a change that comes with others is written together with them.
    if (soonTimer || ending)
        return;
    // Before the application exists the system clock drops its timers; one taken as pending then
    // would hold back every later save. sync() or the end of the store saves these.
    if (&clock == &Clock::system() && !QCoreApplication::instance())
        return;
    std::weak_ptr<Core> weak = weak_from_this();
    soonTimer = clock.after(0, [weak] {
        if (auto core = weak.lock()) {
            std::unique_lock lock(core->mutex);
            core->soonTimer.reset();
            core->save(lock);
        }
    });
}

void DefaultsStore::Core::scheduleRetry()
{
    if (retryTimer || ending)
        return;
    std::weak_ptr<Core> weak = weak_from_this();
    retryTimer = clock.after(retryIntervalMs, [weak] {
        if (auto core = weak.lock()) {
            std::unique_lock lock(core->mutex);
            core->retryTimer.reset();
            core->save(lock);
        }
    });
}

bool DefaultsStore::Core::save(std::unique_lock<std::mutex>& lock)
{
    if (erased || !dirty)
        return true;
    refreshLocked();
    const QByteArray text = iniFileText(values);
    std::optional<FileStamp> stamp;
    const auto failure = writeWhole(path, text, write, &stamp);
    if (!failure) {
        known = stamp;
        changes.clear();
        replaceAll = false;
        dirty = false;
        if (failing)
            qCInfo(lcDefaults).noquote() << "Settings saved again to" << path;
        failing = false;
        if (retryTimer) {
            clock.cancel(*retryTimer);
            retryTimer.reset();
        }
        // The copy a start falls back on; an empty store leaves none, so that nothing cleared
        // comes back.
        if (text.isEmpty()) {
            QFile::remove(copyPath());
        } else {
            PrivateFiles::prepareFile(copyPath());
            if (const auto copyFailure = writeWhole(copyPath(), text, write))
                qCWarning(lcDefaults).noquote() << "Could not update the last good copy of the settings:" << copyFailure->reason;
        }
        return true;
    }
    scheduleRetry();
    if (failing) {
        qCDebug(lcDefaults).noquote() << "Settings still not saved:" << failure->reason;
        return false;
    }
    failing = true;
    lastFailure = failure;
    qCWarning(lcDefaults).noquote() << "Could not save the settings to" << path << "(" + failure->reason + ")"
                                    << "— the file is left as it was; the changes are kept and saved once writing works";
    if (ending || !onFailure)
        return false;
    const auto handler = onFailure;
    lock.unlock();
    handler(*failure);
    lock.lock();
    return false;
}

DefaultsStore::DefaultsStore(const QString& iniPath) : DefaultsStore(iniPath, Clock::system()) {}

DefaultsStore::DefaultsStore(const QString& iniPath, Clock& clock, WriteFunction write)
    : core_(std::make_shared<Core>(iniPath, clock, std::move(write)))
{
    core_->start();
}

DefaultsStore::~DefaultsStore()
{
    std::unique_lock lock(core_->mutex);
    core_->ending = true;
    for (auto* timer : {&core_->soonTimer, &core_->retryTimer}) {
        if (*timer)
            core_->clock.cancel(**timer);
        timer->reset();
    }
    core_->save(lock);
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
    std::lock_guard lock(core_->mutex);
    core_->refreshLocked();
    return core_->values.value(iniNormalizedKey(key));
}

void DefaultsStore::put(const QString& key, const QVariant& value)
{
    std::unique_lock lock(core_->mutex);
    if (core_->erased)
        return;
    const QString normalized = iniNormalizedKey(key);
    core_->values.insert(normalized, value);
    core_->changes.insert(normalized, value);
    core_->changed(lock);
}

bool DefaultsStore::contains(const QString& key) const
{
    std::lock_guard lock(core_->mutex);
    core_->refreshLocked();
    return core_->values.contains(iniNormalizedKey(key));
}

QStringList DefaultsStore::allKeys() const
{
    std::lock_guard lock(core_->mutex);
    core_->refreshLocked();
    return core_->values.keys();
}

void DefaultsStore::remove(const QString& key)
{
    std::unique_lock lock(core_->mutex);
    core_->refreshLocked();
    const QString normalized = iniNormalizedKey(key);
    if (core_->erased || core_->values.remove(normalized) == 0)
        return;
    core_->changes.insert(normalized, std::nullopt);
    core_->changed(lock);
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

bool DefaultsStore::sync()
{
    std::unique_lock lock(core_->mutex);
    return core_->save(lock);
}

bool DefaultsStore::hasUnsavedChanges() const
{
    std::lock_guard lock(core_->mutex);
    return core_->dirty && !core_->erased;
}

void DefaultsStore::setSaveFailureHandler(std::function<void(const SaveFailure&)> handler)
{
    std::unique_lock lock(core_->mutex);
    core_->onFailure = std::move(handler);
    // A failure from before the handler came (the start's own save) is told now.
    if (core_->failing && core_->lastFailure && core_->onFailure) {
        const auto report = core_->onFailure;
        const SaveFailure failure = *core_->lastFailure;
        lock.unlock();
        report(failure);
    }
}

void DefaultsStore::clear()
{
    std::unique_lock lock(core_->mutex);
    if (core_->erased)
        return;
    core_->values.clear();
    core_->changes.clear();
    core_->replaceAll = true;
    core_->dirty = true;
    core_->save(lock);
}

void DefaultsStore::erase()
{
    std::lock_guard lock(core_->mutex);
    core_->values.clear();
    core_->changes.clear();
    core_->dirty = false;
    core_->erased = true;
    const QFileInfo file(core_->path);
    QFile::remove(file.absoluteFilePath());
    QFile::remove(core_->copyPath());
    QFile::remove(core_->damagedPath());
    // rmdir leaves a folder that still holds anything (a file the user put there).
    QDir().rmdir(file.absolutePath());
}

QString DefaultsStore::fileName() const { return core_->path; }

QString DefaultsStore::lastGoodCopyName() const { return core_->copyPath(); }

} // namespace kelvara
