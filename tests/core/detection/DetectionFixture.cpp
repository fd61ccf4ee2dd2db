/*
 * Builds the fake desktop that detection tests drive. The constructor wires the
 * running-applications view, the call-detected panel and the detector to fakes, and to lambdas
 * that record into the desk's counters and flags what the meeting side would do. Time moves only
 * through pass, which steps the manual clock a tenth of a second at a time and calls settle after
 * each step to drain the task pool and the event queue. Teardown stops monitoring and drains once
 * more, so queued work finishes before the members are destroyed.
 */
#include "DetectionFixture.h"

#include "core/common/TaskPool.h"
#include "support/TestSupport.h"

#include <QThreadPool>

namespace kelvara::test {

DetectionDesk::DetectionDesk() : defaults(makeTempDir() + QStringLiteral("/defaults.ini"))
{
    ApplicationCatalog catalog = ApplicationCatalog::standard();
    apps = std::make_unique<RunningApplications>(processes, catalog, user);
    // The panel's start action records into the same starts list as the detector's start
    // collaborator, so a test sees one list whichever path began recording. The accept lambda
    // reads detector only when it is invoked; detector is only assigned further down, so it must
    // not run during construction.
    alert = std::make_unique<MeetingAlertPanel>(
        clock, MeetingAlertPanel::Actions{[this] { ++copies; }, [this] { detector->userDidAcceptAutoRecord(); },
                                          [this] { return calendarTitle; },
                                          [this](const std::optional<QString>& title) { starts.push_back(title); }});
    QObject::connect(alert.get(), &MeetingAlertPanel::shown, [this](const QString& name) { offers << name; });
    QObject::connect(&events, &AppEvents::switchToNotesTab, [this] { ++tabSwitches; });
    QObject::connect(&endPanel, &MeetingEndPanel::panelShown, [this] { countdowns << endPanel.currentLine(); });
    // The stop lambda clears recording before it tells the detector, so the detector sees a
    // stopped recording when it reacts. The allow lambda can grant only the Firefox id, and only
    // while firefoxAllowed is set.
    detector = std::make_unique<MeetingDetector>(MeetingDetector::Collaborators{
        clock, defaults, microphone, *apps, front, tabs, endPanel, notices, events, *alert,
        [this] { return recording; }, [this] { return paused; },
        [this](const QString& id) { return id == QStringLiteral("org.mozilla.firefox") && firefoxAllowed; },
        [this] { return neverAsk; },
        [this] {
            ++stops;
            recording = false;
            detector->userDidStopRecording();
        },
        [this](const std::optional<QString>& title) { starts.push_back(title); },
        [this](const QDateTime&, const QDateTime&) { return windows; }, [this] { return calendarTitle; },
        [this] { ++copies; }, [this] { return waitingForServer; }});
}

DetectionDesk::~DetectionDesk()
{
    // Monitoring stops first so no new polls are queued, and the tab reader's hold is lifted
    // before waiting on the pool. settle then delivers answers still queued for the main thread.
    detector->stopMonitoring();
    tabs.hold(false);
    taskPool().waitForDone();
    settle();
}

void DetectionDesk::run(qint64 pid, const QString& exe, qint64 ppid, uint uid)
{
    // ++launches gives each process a larger value than every one before it, which is how a later
    // run orders after earlier ones.
    processes.start({pid, ppid, exe, {}, uid, ++launches});
}

void DetectionDesk::settle()
{
    // Browser checks answer from the task pool through the main thread's queue.
    for (int i = 0; i < 3; ++i) {
        // Each round waits for the pool, then delivers the queued answers. An answer can hand new
        // work to the pool, and the three rounds let up to three such hops finish.
        taskPool().waitForDone();
        processEvents();
    }
}

void DetectionDesk::pass(double seconds)
{
    // The step count truncates: pass(10) makes 100 steps of 100 ms, and pass(0.05) makes none,
    // leaving the clock where it was.
    const qint64 steps = qint64(seconds * 10);
    // Work handed to the task pool answers before time moves on, as it would in a tenth of a second.
    for (qint64 i = 0; i < steps; ++i) {
        clock.advance(100);
        settle();
    }
}

} // namespace kelvara::test
