#pragma once

#include "core/common/AppEvents.h"
#include "core/common/Clock.h"
#include "core/common/DefaultsStore.h"
#include "core/detection/MeetingAlertPanel.h"
#include "core/detection/MeetingDetector.h"
#include "core/detection/ProcessWatcher.h"
#include "core/detection/RunningApplications.h"
#include "core/notices/MeetingEndPanel.h"
#include "core/notices/NotificationPanel.h"
#include "platform/audio/FakeMicrophoneActivity.h"
#include "platform/browser/FakeBrowserTabReader.h"
#include "platform/desktop/FakeFrontApplicationMonitor.h"
#include "platform/process/FakeProcessTable.h"

#include <memory>

namespace kelvara::test {

// A desktop made of fakes: processes, the microphone, the front window, browser tabs, and the
// meeting service's side as counters. Time moves only through clock.
struct DetectionDesk {
    static constexpr qint64 zoomPid = 1000;
    static constexpr qint64 teamsPid = 2000;
    static constexpr qint64 firefoxPid = 3000;
    static constexpr qint64 chromePid = 4000;
    // Whose desktop this is; processes of others run beside them on the machine.
    static constexpr uint user = 1000;
    static constexpr uint otherUser = 1001;

    DetectionDesk();
    ~DetectionDesk();

    // Starts a process of the user (or of uid), after every one started before; its parent defaults
    // to the first process.
    void run(qint64 pid, const QString& exe, qint64 ppid = 1, uint uid = user);
    void quit(qint64 pid) { processes.exit(pid); }
    void bringToFront(qint64 pid, const QString& wmClass = {}) { front.bringToFront({pid, wmClass, quint32(pid)}); }
    // The microphone in use (by the given processes) or idle.
    void mic(bool inUse, std::vector<qint64> pids = {}) { microphone.setInUse(inUse, std::move(pids)); }
    void allowFirefox(bool allowed) { firefoxAllowed = allowed; }
    // Advances the clock by seconds and lets queued work (the task pool's answers) arrive.
    void pass(double seconds);
    void settle();

    quint64 launches = 0;
    ManualClock clock;
    DefaultsStore defaults;
    FakeMicrophoneActivity microphone;
    FakeProcessTable processes;
    std::unique_ptr<RunningApplications> apps;
    FakeFrontApplicationMonitor front;
    FakeBrowserTabReader tabs;
    MeetingEndPanel endPanel{clock};
    NotificationPanel notices{clock};
    AppEvents events;
    std::unique_ptr<MeetingAlertPanel> alert;
    std::unique_ptr<MeetingDetector> detector;

    bool recording = false;
    bool paused = false;
    bool waitingForServer = false; // the recording's microphone waits for the sound server
    bool firefoxAllowed = false;
    QStringList neverAsk;
    int stops = 0;
    std::vector<std::optional<QString>> starts;
    int copies = 0;
    int tabSwitches = 0;
    QStringList offers; // names shown in the call-detected panel
    QStringList countdowns; // the call-end countdown's lines, as each one appeared
    std::vector<std::pair<QDateTime, std::optional<QDateTime>>> windows;
    std::optional<QString> calendarTitle;
};

} // namespace kelvara::test
