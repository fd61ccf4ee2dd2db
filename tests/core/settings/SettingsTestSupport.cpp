/*
 * Implements the settings test helpers: HeldChecks, a gate that blocks callers in wait until the
 * test answers each one by index or releases them all, and SettingsFixture, which builds a
 * temporary folder, database, defaults store and the services the settings models use. services()
 * wires every SettingsServices callback to fixture members, so tests steer results through fields
 * such as writable, createFails, browserDecisions and systemAudio, and observe loads through a
 * mutex-guarded read log. The destructor releases held system-audio checks and then drains the
 * task pool, so tasks blocked in wait finish before members are destroyed.
 */
#include "SettingsTestSupport.h"

#include "core/common/TaskPool.h"
#include "core/store/AppSetting.h"
#include "support/TestSupport.h"

#include <QThreadPool>

namespace kelvara::test {

// Adds a promise for this caller under the lock, notifies any answer waiting for that index, then
// blocks on the future outside the lock so answer can take it; after releaseAll, new callers
// return true at once.
bool HeldChecks::wait()
{
    std::future<bool> future;
    {
        std::lock_guard lock(mutex_);
        if (released_)
            return true;
        promises_.emplace_back();
        answered_.push_back(false);
        future = promises_.back().get_future();
    }
    cv_.notify_all();
    return future.get();
}

// Counts the callers that reached wait, answered or not; callers arriving after a release are not
// counted.
int HeldChecks::started() const
{
    std::lock_guard lock(mutex_);
    return int(promises_.size());
}

// Waits up to 20 seconds for the indexth caller; if none arrives, or that caller was already
// answered, it returns without effect, so a repeated answer is ignored.
void HeldChecks::answer(int index, bool value)
{
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, std::chrono::seconds(20), [&] { return int(promises_.size()) > index; });
    if (int(promises_.size()) <= index || answered_[index])
        return;
    answered_[index] = true;
    promises_[index].set_value(value);
}

// Marks the gate released so later waits return at once, and gives value to every caller still
// waiting; answered ones are skipped, since a promise can be set only once.
void HeldChecks::releaseAll(bool value)
{
    std::lock_guard lock(mutex_);
    released_ = true;
    for (std::size_t i = 0; i < promises_.size(); ++i) {
        if (!answered_[i]) {
            answered_[i] = true;
            promises_[i].set_value(value);
        }
    }
}

// With openDatabase false the database is left uninitialized.
SettingsFixture::SettingsFixture(bool openDatabase)
    : folder(makeTempDir(QStringLiteral("settings"))),
      database(std::make_unique<DatabaseManager>(folder + QStringLiteral("/data"))),
      defaults(std::make_unique<DefaultsStore>(folder + QStringLiteral("/defaults.ini"))),
      panel(std::make_unique<NotificationPanel>(clock))
{
    if (openDatabase)
        database->initializeDatabase();
    // The project service's write check matches canWrite in services(): an unset writable means
    // writable, and an empty path is never writable.
    projects = std::make_unique<ProjectService>(ProjectService::Collaborators{
        *database, *defaults, clock, *panel, events, ExportFiles(), {}, {}, {}, [this](const QString& path) {
            return writable.value_or(true) && !path.isEmpty();
        }});
    mics = std::make_unique<MicrophoneManager>(devices, *defaults);
    browser = std::make_unique<BrowserAutomationPermissionService>(
        [this](const QString& bundleID) {
            // Only the first watched browser logs a read; a bundle ID not in the list reads as
            // notRunning.
            if (bundleID == BrowserAutomationPermissionService::watchedBrowsers().front().bundleID)
                logRead(QStringLiteral("browser"));
            const auto& browsers = BrowserAutomationPermissionService::watchedBrowsers();
            for (std::size_t i = 0; i < browsers.size(); ++i)
                if (browsers[i].bundleID == bundleID)
                    return browserDecisions[i];
            return BrowserAutomationDecision::notRunning;
        },
        defaults.get());
    // The download service's availability check always reports installed.
    modelDownload = std::make_unique<ModelDownloadService>(
        ModelDownloadService::Dependencies{[](const QString&) { return SpeechModelAvailability::installed; }, {}, {}, {}});
    vocabulary = std::make_unique<VocabularyStore>(*defaults);
}

SettingsFixture::~SettingsFixture()
{
    // Releasing first is required: waitForDone would otherwise block on pool tasks stuck in
    // systemAudio.wait.
    systemAudio.releaseAll();
    taskPool().waitForDone();
}

// Returns a copy taken under the lock, since pool threads may log while the test reads.
QStringList SettingsFixture::reads() const
{
    std::lock_guard lock(readsMutex_);
    return reads_;
}

void SettingsFixture::clearReads()
{
    std::lock_guard lock(readsMutex_);
    reads_.clear();
}

void SettingsFixture::logRead(const QString& what)
{
    std::lock_guard lock(readsMutex_);
    reads_ << what;
}

// Each call builds a new SettingsServices whose callbacks capture this, so the fixture must
// outlive every model made from it.
SettingsServices SettingsFixture::services()
{
    SettingsServices s;
    s.defaults = defaults.get();
    s.mics = mics.get();
    s.browserPermission = browser.get();
    s.modelDownload = modelDownload.get();
    s.vocabulary = vocabulary.get();
    s.clipboard = &clipboard;
    s.folderChooser = &chooser;
    // Loaders log a named read before returning, letting tests see which sources a model
    // consulted.
    s.allProjects = [this] {
        logRead(QStringLiteral("projects"));
        return projects->allProjects();
    };
    // createFails short-circuits to nullopt without touching the project service.
    s.createProject = [this](const QString& name, const QString& path) -> std::optional<Project> {
        if (createFails)
            return std::nullopt;
        return projects->createProject(name, path);
    };
    s.deleteProject = [this](const QUuid& id) { projects->deleteProject(id); };
    s.canWrite = [this](const QString& path) {
        return writable.value_or(true) && !path.isEmpty();
    };
    s.openDirectory = [this](const QString& path) { openedDirectories.push_back(path); };
    s.loadDictationSettings = [this] {
        logRead(QStringLiteral("dictationSettings"));
        return DictationSettings::defaultSettings();
    };
    s.accessibilityStatus = [this] {
        logRead(QStringLiteral("accessibility"));
        return DictationAccessibilityPermissionStatus::revoked;
    };
    s.dictationHotkeyState = [this] {
        logRead(QStringLiteral("dictationHotkeyState"));
        return DictationHotkeyRegistrationState{};
    };
    s.isPauseHotkeyRegistered = [this] {
        logRead(QStringLiteral("pauseRegistered"));
        return true;
    };
    s.loadPauseHotkey = [this] {
        logRead(QStringLiteral("pauseHotkey"));
        return DictationHotkey::commandOptionP();
    };
    s.pauseHotkeyState = [this] {
        logRead(QStringLiteral("pauseHotkeyState"));
        return DictationHotkeyRegistrationState{};
    };
    s.notesEngine = [this] {
        logRead(QStringLiteral("engine"));
        // engine, when set, takes the place of the stored app setting.
        return engine ? *engine : AppSetting::load(*database).notesEngine;
    };
    s.microphoneStatus = [this] {
        logRead(QStringLiteral("micStatus"));
        return micStatus;
    };
    // Blocks the calling thread in HeldChecks::wait until the test answers or the fixture releases
    // it.
    s.checkSystemAudioAuthorized = [this] { return systemAudio.wait(); };
    // Auto-record reads as on when the key is missing.
    s.autoRecordEnabled = [this] { return defaults->boolValue(QStringLiteral("meetingDetector.autoRecord"), true); };
    s.setAutoRecordEnabled = [this](bool on) { defaults->setBool(QStringLiteral("meetingDetector.autoRecord"), on); };
    // The URL is ignored; every link check returns automationLinkOpens.
    s.canOpenSettingsLink = [this](const QString&) { return automationLinkOpens; };
    s.supportEmail = QStringLiteral("help@example.org");
    s.appVersion = QStringLiteral("0.1.0");
    s.appBuild = QStringLiteral("42");
    return s;
}

} // namespace kelvara::test
