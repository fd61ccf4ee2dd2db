#pragma once

#include "core/common/AppEvents.h"
#include "core/common/Clock.h"
#include "core/common/DefaultsStore.h"
#include "core/library/MeetingService.h"
#include "core/library/ProjectService.h"
#include "core/llm/LanguageModel.h"
#include "core/notices/NotificationPanel.h"
#include "core/store/DatabaseManager.h"
#include "core/store/Meeting.h"
#include "core/store/Transcript.h"

#include <QString>
#include <QStringList>
#include <QTimeZone>
#include <QUuid>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace kelvara::test {

// A migrated meeting database in a fresh folder of the sandbox.
struct TestDatabase {
    QString folder;
    std::unique_ptr<DatabaseManager> manager;
    std::shared_ptr<DatabaseQueue> queue;

    // Opens it unless open is false (a manager whose database is closed).
    explicit TestDatabase(bool open = true);
};

// A finished meeting value with the given title, started at startedAt.
Meeting makeMeeting(const QString& title, const QDateTime& startedAt = QDateTime(QDate(2026, 3, 1), QTime(10, 0), QTimeZone::utc()),
                    MeetingStatus status = MeetingStatus::complete);
void insertMeeting(DatabaseQueue& db, const Meeting& meeting);
// Stores a transcript of text for the meeting and returns it.
Transcript insertTranscript(DatabaseQueue& db, const QUuid& meetingId, const QString& text);
std::optional<Meeting> fetchMeeting(DatabaseQueue& db, const QUuid& id);

// Collects the messages of one logging category while it lives (any thread).
class LogCapture {
public:
    explicit LogCapture(const char* category);
    ~LogCapture();
    QStringList messages() const;
    bool contains(const QString& text) const;

private:
    static void handler(QtMsgType type, const QMessageLogContext& context, const QString& message);
    QString category_;
    QtMessageHandler previous_;
    mutable std::mutex mutex_;
    QStringList messages_;
};

// A language model whose titles the test scripts; counts its calls.
class FakeTitleModel : public LanguageModel {
public:
    explicit FakeTitleModel(std::function<QString(const LanguageModelTitleRequest&)> derive) : derive_(std::move(derive)) {}
    QString providerName() const override { return QStringLiteral("Fake"); }
    QString modelName() const override { return QStringLiteral("fake-model"); }
    QString deriveTitle(const LanguageModelTitleRequest& request) override
    {
        ++calls;
        return derive_(request);
    }
    using LanguageModel::cleanupDictation;
    QString cleanupDictation(const LanguageModelDictationCleanupRequest& request) override { return request.text; }
    void prewarmDictationCleanup(const LanguageModelDictationCleanupRequest&) override {}
    std::atomic<int> calls{0};

private:
    std::function<QString(const LanguageModelTitleRequest&)> derive_;
};

// Blocks threads until the test opens it.
struct Latch {
    std::mutex mutex;
    std::condition_variable cv;
    bool open = false;
    std::atomic<int> waiting{0};
    void wait();
    void release();
    // Waits (bounded by a safety limit) until count threads are blocked.
    bool waitForWaiters(int count);
};

// The meeting library over a temp data folder, a manual clock and a real folder service.
class MeetingFixture {
public:
    // openDatabase false: the data folder's database is never opened.
    explicit MeetingFixture(bool openDatabase = true);
    virtual ~MeetingFixture();

    // (Re)builds the meeting service; a provider or locator left empty keeps the fixture's.
    void makeService();

    DatabaseQueue& db() { return *database.queue; }
    QString audioRoot() const { return database.folder + QStringLiteral("/audio"); }
    // A folder bound to a fresh directory.
    Project boundFolder(const QString& name);
    // Writes the meeting's transcript export into its folder's directory now; returns its path.
    QString exportNow(const Meeting& meeting, const Project& project, const QString& text);

    TestDatabase database;
    ManualClock clock;
    std::unique_ptr<DefaultsStore> defaults;
    std::unique_ptr<NotificationPanel> notices;
    AppEvents events;
    std::unique_ptr<ProjectService> projects;
    std::unique_ptr<MeetingService> service;

    // What the service gets as its language model (null: none).
    std::function<std::shared_ptr<LanguageModel>()> model = [] { return std::shared_ptr<LanguageModel>(); };
    // Replaces the exported-file search when set.
    MeetingService::ExportedFileLocator locator;
};

} // namespace kelvara::test
