/*
 * Shared setup for library tests: file helpers, a US English export locale, a Gate that holds a
 * thread until it is opened, and LibraryFixture, which builds a temp-folder database, a defaults
 * store, a manual clock, a notification panel and the app events, with a ProjectService over them.
 * The fixture records every folder auto-export result and every shown notice, and tests read them
 * after settle() has drained the export queue and processed what was posted. Row helpers write
 * meetings, transcripts and notes straight through the database queue at fixed offsets from the
 * meeting's start, and reload, setTitle and setStoredPath read or change rows without going
 * through the service.
 */
#pragma once

#include "core/common/AppEvents.h"
#include "core/common/Clock.h"
#include "core/common/DefaultsStore.h"
#include "core/common/StoredValues.h"
#include "core/library/ProjectService.h"
#include "core/notices/NotificationPanel.h"
#include "core/store/DatabaseManager.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace kelvara::test {

// The service's locale provider always returns this value, and expectedName uses it, so expected
// file names match what the service writes.
inline const ExportLocale kUS{QLocale(QLocale::English, QLocale::UnitedStates), QTimeZone("America/New_York")};

inline QByteArray readFile(const QString& path)
{
    QFile file(path);
    // A file that cannot be opened reads as an empty array, the same as an empty file.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    // A failed open ends this helper only; the test carries on.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << qPrintable(path);
    file.write(bytes);
}

// Names in a directory, sorted, hidden ones included.
inline QStringList namesIn(const QString& dir)
{
    // Hidden and system entries are included, so dot files left behind are seen; "." and ".." are
    // excluded and the result is sorted by name.
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// A gate that blocks a thread until the test opens it.
struct Gate {
    std::mutex mutex;
    std::condition_variable cv;
    bool open = false;
    // Atomic, so a test can read how many threads are blocked without taking the mutex.
    std::atomic<int> waiting{0};
    void wait()
    {
        std::unique_lock lock(mutex);
        ++waiting;
        // The predicate covers spurious wakeups and a release that came first: once open is true,
        // any later wait returns at once.
        cv.wait(lock, [this] { return open; });
        --waiting;
    }
    void release()
    {
        {
            std::lock_guard lock(mutex);
            // open is set under the mutex, so a waiter between its check and its sleep cannot miss
            // it; the notify comes after the lock is dropped.
            open = true;
        }
        cv.notify_all();
    }
};

// A database in a temp folder, a manual clock, a panel, the events and a service over them.
class LibraryFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        database_ = std::make_unique<DatabaseManager>(makeTempDir(QStringLiteral("data")));
        database_->initializeDatabase();
        defaults_ = std::make_unique<DefaultsStore>(makeTempDir(QStringLiteral("config")) + QStringLiteral("/defaults.ini"));
        panel_ = std::make_unique<NotificationPanel>(clock_);
        // Each auto-export result is kept in results_ in the order it was emitted.
        QObject::connect(&events_, &AppEvents::folderAutoExportDidFinish, &events_,
                         [this](const FolderAutoExportResult& result) { results_.push_back(result); });
        // Copies the panel's current notice at each noticeShown, so the vector keeps every notice
        // even after the panel moves on.
        QObject::connect(panel_.get(), &NotificationPanel::noticeShown, panel_.get(),
                         [this] { notices_.push_back(*panel_->current()); });
        makeService();
    }

    void TearDown() override
    {
        // Opens any gate before the service is destroyed, so a thread the test left in Gate::wait
        // is not still blocked while the service goes away.
        if (gate_)
            gate_->release();
        service_.reset();
    }

    // Rebuilds the service; rename and listing behaviour can be replaced.
    void makeService(ExportFiles::RenameFunction rename = {},
                     std::function<std::optional<QStringList>(const QString&)> lister = {},
                     std::function<std::optional<QUuid>(const QString&)> reader = {},
                     std::function<bool(const QString&)> canWrite = {})
    {
        // The old service is destroyed before the new one is built, so two services never exist
        // over the same database at once.
        service_.reset();
        // The lister, reader and canWrite functions are passed as given, and are empty when a test
        // does not set them.
        service_ = std::make_unique<ProjectService>(ProjectService::Collaborators{
            *database_, *defaults_, clock_, *panel_, events_, ExportFiles(std::move(rename)), std::move(lister),
            [] { return kUS; }, std::move(reader), std::move(canWrite)});
    }

    DatabaseQueue& db() { return *database_->database(); }

    Project folder(const QString& name, const std::optional<QString>& path)
    {
        auto project = service_->createProject(name, path);
        EXPECT_TRUE(project.has_value());
        return *project;
    }

    // The meeting is complete, ends 1800 s after its start with a duration to match, and points at
    // an audio path that does not exist.
    Meeting meeting(const QString& title, const std::optional<Project>& project = std::nullopt,
                    const QDateTime& start = QDateTime(QDate(2026, 3, 5), QTime(14, 30), QTimeZone::utc()))
    {
        Meeting m;
        m.id = QUuid::createUuid();
        m.title = title;
        m.startedAt = start;
        m.endedAt = start.addSecs(1800);
        m.durationSeconds = 1800;
        m.audioDirectory = QStringLiteral("/nonexistent/audio");
        m.status = MeetingStatus::complete;
        m.projectID = project ? std::optional<QUuid>(project->id) : std::nullopt;
        m.createdAt = start;
        m.updatedAt = start;
        db().write([&](SQLite::Database& d) { m.insert(d); });
        return m;
    }

    Transcript transcript(const Meeting& m, const QString& text, int minutesAfter = 0)
    {
        Transcript t;
        t.id = QUuid::createUuid();
        t.meeting_id = m.id;
        t.full_text = text;
        t.whisper_model = QStringLiteral("apple_speech_analyzer");
        t.language = QStringLiteral("en");
        // Created one hour after the start plus minutesAfter minutes; 5 gives 3,900 s, which lets
        // a test order several transcripts.
        t.created_at = m.startedAt.addSecs(3600 + minutesAfter * 60);
        db().write([&](SQLite::Database& d) { t.insert(d); });
        return t;
    }

    MeetingNote note(const Meeting& m, const QString& content, int minutesAfter = 0)
    {
        MeetingNote n;
        n.id = QUuid::createUuid();
        n.meetingId = m.id;
        n.content = content;
        n.provider = QStringLiteral("lm_studio");
        n.model = QStringLiteral("qwen");
        // Two hours after the start, so a note comes after any transcript made with minutesAfter
        // under 60.
        n.createdAt = m.startedAt.addSecs(7200 + minutesAfter * 60);
        db().write([&](SQLite::Database& d) { n.insert(d); });
        return n;
    }

    Meeting reload(const QUuid& id)
    {
        auto m = db().read([&](SQLite::Database& d) { return Meeting::fetchOne(d, id); });
        EXPECT_TRUE(m.has_value());
        // A missing row fails the expectation and returns a default Meeting.
        return m.value_or(Meeting{});
    }

    void setTitle(const QUuid& id, const QString& title)
    {
        // Fetch, change and update run in one write, and the row must exist because the fetch is
        // dereferenced.
        db().write([&](SQLite::Database& d) {
            auto m = Meeting::fetchOne(d, id);
            m->title = title;
            m->update(d);
        });
    }

    void setStoredPath(const QUuid& id, const std::optional<QString>& path)
    {
        db().write([&](SQLite::Database& d) {
            auto m = Meeting::fetchOne(d, id);
            m->exportedFilePath = path;
            m->update(d);
        });
    }

    // Runs the export queue dry and delivers what it posted to the main thread.
    void settle()
    {
        service_->drainExportQueue();
        processEvents();
    }

    // The file name the service gives this meeting under kUS.
    QString expectedName(const Meeting& m) const { return ProjectService::filename(m, kUS); }

    std::unique_ptr<DatabaseManager> database_;
    std::unique_ptr<DefaultsStore> defaults_;
    ManualClock clock_;
    std::unique_ptr<NotificationPanel> panel_;
    AppEvents events_;
    std::unique_ptr<ProjectService> service_;
    // Filled by the signal connections made in SetUp.
    std::vector<FolderAutoExportResult> results_;
    std::vector<Notice> notices_;
    // Shared, so code outside the test can keep the gate alive, and TearDown opens it if a test
    // set one.
    std::shared_ptr<Gate> gate_;
};

} // namespace kelvara::test
