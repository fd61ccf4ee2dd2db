#pragma once

#include "core/capture/MicrophoneManager.h"
#include "core/common/AppEvents.h"
#include "core/common/Clock.h"
#include "core/common/DefaultsStore.h"
#include "core/detection/BrowserAutomationPermissionService.h"
#include "core/library/ProjectService.h"
#include "core/notices/NotificationPanel.h"
#include "core/records/RecordsTestSupport.h"
#include "core/settings/SettingsServices.h"
#include "core/settings/SettingsViewModel.h"
#include "core/shell/Clipboard.h"
#include "core/store/DatabaseManager.h"
#include "core/transcription/ModelDownloadService.h"
#include "core/transcription/VocabularyStore.h"
#include "platform/audio/FakeAudioDeviceList.h"

#include <QString>
#include <QStringList>

#include <condition_variable>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <ostream>
#include <vector>

namespace kelvara::test {

// Blocking checks that the test answers one by one, in any order.
class HeldChecks {
public:
    // Called by the code under test on a worker thread; blocks until answered.
    bool wait();
    int started() const;
    // Answers the index-th check (0: the first started); waits until it has started.
    void answer(int index, bool value);
    // Answers every check still held (teardown).
    void releaseAll(bool value = true);

private:
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::promise<bool>> promises_;
    std::vector<bool> answered_;
    bool released_ = false;
};

// The settings' collaborators: a fresh database, defaults and folders in the sandbox, fake devices
// and a log of the reads the model makes, in order.
class SettingsFixture {
public:
    explicit SettingsFixture(bool openDatabase = true);
    ~SettingsFixture();

    SettingsServices services();
    std::unique_ptr<SettingsViewModel> makeModel() { return std::make_unique<SettingsViewModel>(services()); }

    QStringList reads() const;
    void clearReads();
    void logRead(const QString& what);

    ManualClock clock;
    QString folder;
    std::unique_ptr<DatabaseManager> database;
    std::unique_ptr<DefaultsStore> defaults;
    std::unique_ptr<NotificationPanel> panel;
    AppEvents events;
    std::unique_ptr<ProjectService> projects;
    FakeAudioDeviceList devices;
    std::unique_ptr<MicrophoneManager> mics;
    std::vector<BrowserAutomationDecision> browserDecisions{5, BrowserAutomationDecision::notRunning};
    std::unique_ptr<BrowserAutomationPermissionService> browser;
    std::unique_ptr<ModelDownloadService> modelDownload;
    std::unique_ptr<VocabularyStore> vocabulary;
    MemoryClipboard clipboard;
    FakeFolderChooser chooser;
    HeldChecks systemAudio;

    // What the scripted services answer.
    // None: the settings row of the database.
    std::optional<NotesEngine> engine;
    MicrophoneAuthorization micStatus = MicrophoneAuthorization::authorized;
    bool createFails = false;
    std::optional<bool> writable;   // none: the real access check
    std::vector<QString> openedDirectories;
    int promptRequests = 0;
    int automationSettingsOpened = 0;
    bool automationLinkOpens = false;

private:
    mutable std::mutex readsMutex_;
    QStringList reads_;
};

} // namespace kelvara::test
