// Call detection on the real layers: a private PulseAudio server, a private X server (Xvfb), the
// /proc process table and a Firefox session file.
//   (a) CPU while watching an idle desktop for 60 s, as % of one core;
//   (b) parec start → call-detected panel shown, 10 runs, time beyond the 3 s debounce;
//   (c) one read of a 5 MB Firefox session file;
//   (d) the CPU time of one process scan.
// The machine runs at least 300 processes throughout (sleepers are started to make up the number).
//
//   detection_bench [--idle-seconds N] [--runs N] [--processes N]
// Exits non-zero without figures when a run fails.
#include "core/common/AppEvents.h"
#include "core/common/Clock.h"
#include "core/common/DefaultsStore.h"
#include "core/detection/MeetingAlertPanel.h"
#include "core/detection/MeetingDetector.h"
#include "core/detection/ProcessWatcher.h"
#include "core/detection/RunningApplications.h"
#include "core/notices/MeetingEndPanel.h"
#include "core/notices/NotificationPanel.h"
#include "platform/audio/PulseMicrophoneActivity.h"
#include "platform/browser/FirefoxSessionReader.h"
#include "platform/desktop/X11FrontApplicationMonitor.h"
#include "platform/process/LinuxProcessTable.h"
#include "support/PrivatePulseServer.h"
#include "support/XvfbServer.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <xcb/xcb.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <ctime>
#include <sys/resource.h>
#include <vector>

using namespace kelvara;

namespace {

// Reports the reason on stderr and exits with status 1 at once. Every failed step ends the bench
// this way, so no figures are ever printed after a failure.
[[noreturn]] void fail(const QString& why)
{
    std::fprintf(stderr, "detection_bench: %s\n", qPrintable(why));
    std::exit(1);
}

// Polls cond while running the Qt event loop in 5 ms slices, with a 1 ms sleep between them, so
// the signals and timers of the objects under test keep firing during the wait. Returns false at
// the first check after more than ms milliseconds, so 10000 gives up just past ten seconds.
bool spinUntil(const std::function<bool()>& cond, int ms)
{
    QElapsedTimer t;
    t.start();
    while (!cond()) {
        if (t.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    return true;
}

// User plus system CPU time of every thread in this process, in seconds. Children such as the
// sleepers and parec are not counted by RUSAGE_SELF. Seconds and microseconds are summed apart: 1
// s 700000 µs of user time plus 0 s 400000 µs of system time gives 1 + 1.1 = 2.1.
double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// CPU time of the calling thread alone, in microseconds, so work done on other threads during a
// timed call is left out.
double threadCpuMicroseconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e6 + double(t.tv_nsec) / 1e3;
}

// Counts the numeric directory names directly under /proc, one per process. This is the figure the
// sleepers top up and the one printed at the end.
int runningProcesses() { return int(QDir(QStringLiteral("/proc")).entryList({QStringLiteral("[0-9]*")}, QDir::Dirs).size()); }

// Plays the window manager: a window for a process, made the active one.
class WindowManager {
public:
    // Opens its own xcb connection to the display and interns both atoms once, so activateWindowOf
    // only sends property changes.
    explicit WindowManager(const QString& display)
    {
        c_ = xcb_connect(display.toLocal8Bit().constData(), nullptr);
        root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
        active_ = atom("_NET_ACTIVE_WINDOW");
        pid_ = atom("_NET_WM_PID");
    }
    ~WindowManager() { xcb_disconnect(c_); }
    // Each call creates a new 10×10 window, tags it with pid as its _NET_WM_PID, then makes the
    // root's _NET_ACTIVE_WINDOW point at it. The flush sends all three requests without waiting
    // for replies. The windows are never destroyed here; they go away with the connection in the
    // destructor.
    void activateWindowOf(uint32_t pid)
    {
        const xcb_window_t w = xcb_generate_id(c_);
        xcb_create_window(c_, XCB_COPY_FROM_PARENT, w, root_, 0, 0, 10, 10, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          XCB_COPY_FROM_PARENT, 0, nullptr);
        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, w, pid_, XCB_ATOM_CARDINAL, 32, 1, &pid);
        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, root_, active_, XCB_ATOM_WINDOW, 32, 1, &w);
        xcb_flush(c_);
    }

private:
    // Interns name, creating the atom if the server lacks it (only_if_exists is 0). A failed
    // request yields XCB_ATOM_NONE, and the reply is freed either way.
    xcb_atom_t atom(const char* name)
    {
        auto* reply = xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, uint16_t(std::strlen(name)), name), nullptr);
        const xcb_atom_t a = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(reply);
        return a;
    }
    xcb_connection_t* c_;
    xcb_window_t root_;
    xcb_atom_t active_;
    xcb_atom_t pid_;
};

// A session of many windows and tabs whose compressed file is about 5 MB.
QByteArray bigSession(qint64 targetFileBytes)
{
    // A fixed seed, so every run builds the same tabs and therefore the same file size.
    std::mt19937 random(7);
    // Returns n random lowercase hex digits. Random text compresses poorly, so each added window
    // grows the encoded file.
    const auto token = [&](int n) {
        static const char hex[] = "0123456789abcdef";
        QByteArray s(n, '0');
        for (int i = 0; i < n; ++i)
            s[i] = hex[random() % 16];
        return QString::fromLatin1(s);
    };
    QJsonArray windows;
    QByteArray file;
    // Each round adds one window of 200 tabs with three entries each. Only rounds 4, 9, 14 and so
    // on re-serialise and encode the whole session, to avoid encoding the growing document every
    // round. The loop stops at the first encoding of at least targetFileBytes, so the file can
    // overshoot by up to five windows.
    for (int round = 0; file.size() < targetFileBytes; ++round) {
        QJsonArray tabs;
        for (int t = 0; t < 200; ++t) {
            QJsonArray entries;
            for (int e = 0; e < 3; ++e)
                entries.append(QJsonObject{{QStringLiteral("url"), QStringLiteral("https://example.org/") + token(64)},
                                           {QStringLiteral("title"), token(40)}});
            tabs.append(QJsonObject{{QStringLiteral("entries"), entries}, {QStringLiteral("index"), 3}});
        }
        windows.append(QJsonObject{{QStringLiteral("tabs"), tabs}, {QStringLiteral("selected"), 1}});
        if (round % 5 == 4) {
            QJsonObject root{{QStringLiteral("windows"), windows}, {QStringLiteral("selectedWindow"), 1}};
            file = MozLz4::encode(QJsonDocument(root).toJson(QJsonDocument::Compact));
        }
    }
    return file;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // Turns off info messages from the app's own categories, so only the figures and failure
    // messages reach the terminal.
    QLoggingCategory::setFilterRules(QStringLiteral("com.kelvara.*.info=false"));
    int idleSeconds = 60;
    int runs = 10;
    int processCount = 300;
    const QStringList args = app.arguments();
    // Reads flag/value pairs. A flag in last place has no value and is ignored, and a value that
    // is not a number becomes 0 through toInt.
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == QLatin1String("--idle-seconds"))
            idleSeconds = args[i + 1].toInt();
        if (args[i] == QLatin1String("--runs"))
            runs = args[i + 1].toInt();
        if (args[i] == QLatin1String("--processes"))
            processCount = args[i + 1].toInt();
    }
    // The tools are checked before anything starts, so a missing one fails with its own name
    // rather than with a server error.
    for (const char* tool : {"pulseaudio", "pactl", "pacat", "Xvfb"}) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
            fail(QStringLiteral("%1 is not installed").arg(QLatin1String(tool)));
    }
    QTemporaryDir home;
    // HOME moves to an empty temporary directory before any reader or store exists. The browser
    // profile, the defaults file and the recorder copy below are all created there.
    qputenv("HOME", home.path().toLocal8Bit());

    test::PrivatePulseServer pulse;
    if (!pulse.start())
        fail(pulse.error());
    test::XvfbServer x;
    if (!x.start())
        fail(x.error());
    WindowManager wm(x.display());

    // A desktop's worth of processes for the scans to read.
    std::vector<std::unique_ptr<QProcess>> sleepers;
    // Starts hour-long sleep processes until /proc shows processCount processes. The cap of 2000
    // ends the loop even if that count is never reached. Each sleeper must start within 5 s or the
    // bench fails.
    while (runningProcesses() < processCount && sleepers.size() < 2000) {
        auto sleeper = std::make_unique<QProcess>();
        sleeper->start(QStringLiteral("sleep"), {QStringLiteral("3600")});
        if (!sleeper->waitForStarted(5000))
            fail(QStringLiteral("cannot start a sleeper"));
        sleepers.push_back(std::move(sleeper));
    }
    const int processesRunning = runningProcesses();

    // Firefox's session file in the temp home, for the watcher's reads and for (c).
    const QString profile = home.path() + QStringLiteral("/.mozilla/firefox/bench.default");
    QDir().mkpath(profile + QStringLiteral("/sessionstore-backups"));
    {
        QFile ini(home.path() + QStringLiteral("/.mozilla/firefox/profiles.ini"));
        if (!ini.open(QIODevice::WriteOnly))
            fail(QStringLiteral("cannot write profiles.ini"));
        // A single relative default profile, bench.default, which is the directory the session
        // file is written into below.
        ini.write("[Profile0]\nName=bench\nIsRelative=1\nPath=bench.default\nDefault=1\n");
    }
    const QString sessionPath = profile + QStringLiteral("/sessionstore-backups/recovery.jsonlz4");
    const QByteArray session = bigSession(5 * 1000 * 1000);
    {
        QFile f(sessionPath);
        // A short write counts as a failure too, so the read timed in (c) always sees the whole
        // file.
        if (!f.open(QIODevice::WriteOnly) || f.write(session) != session.size())
            fail(QStringLiteral("cannot write the session file"));
    }

    Clock& clock = Clock::system();
    PulseMicrophoneActivity microphone(clock, pulse.address());
    LinuxProcessTable processes(clock);
    ApplicationCatalog catalog = ApplicationCatalog::standard();
    // parec under a name of its own: other pacat processes on a shared machine are not ours.
    const QString recorder = home.path() + QStringLiteral("/kelvara-bench-recorder");
    // The copy is given owner read and execute permission so it can be launched as the recorder.
    if (!QFile::copy(QStandardPaths::findExecutable(QStringLiteral("pacat")), recorder)
        || !QFile::setPermissions(recorder, QFile::ReadOwner | QFile::ExeOwner))
        fail(QStringLiteral("cannot copy pacat"));
    // Registers the copy's executable name as a meeting app, so the only recording process the
    // catalog knows is the bench's own.
    catalog.addMeetingApp({QStringLiteral("bench.recorder"), QStringLiteral("Recorder"),
                           {QStringLiteral("kelvara-bench-recorder")}, {}});
    RunningApplications apps(processes, catalog);
    X11FrontApplicationMonitor front(x.display());
    if (!front.isConnected())
        fail(QStringLiteral("cannot reach Xvfb"));
    FirefoxSessionReader tabs(home.path());
    DefaultsStore defaults(home.path() + QStringLiteral("/defaults.ini"));
    MeetingEndPanel endPanel(clock);
    NotificationPanel notices(clock);
    AppEvents events;
    MeetingAlertPanel alert(clock, {});
    QElapsedTimer sinceStart;
    std::optional<qint64> shownAtMs;
    QObject::connect(&alert, &MeetingAlertPanel::shown, [&](const QString&) { shownAtMs = sinceStart.elapsed(); });
    // Constant lambdas fill the callback slots and empty braces the remaining ones.
    MeetingDetector detector(MeetingDetector::Collaborators{
        clock, defaults, microphone, apps, front, tabs, endPanel, notices, events, alert, [] { return false; },
        [] { return false; }, [](const QString&) { return true; }, {}, {}, {}, {}, {}, {}, {}});
    ProcessWatcher watcher(ProcessWatcher::Collaborators{clock, defaults, apps, tabs, alert, [] { return true; },
                                                         [](const QString&) { return true; }});
    // Both start before the wait below. Without a connected microphone watch that lists an input
    // device, no call could be detected, so the bench stops there.
    detector.startMonitoring();
    watcher.startWatching();
    if (!spinUntil([&] { return microphone.isConnected() && microphone.snapshot().hasInputDevice; }, 10000))
        fail(QStringLiteral("the microphone watch did not connect"));

    // (a) Idle: nothing records, nothing changes; the process scan, the X connection and the
    // browser poll (a Firefox-less desktop reads nothing) are all that run.
    QEventLoop loop;
    // The percentage uses the measured wall time rather than idleSeconds, so a late timer does not
    // inflate it. For example, 0.12 s of CPU over 60.0 s gives 0.2 % of one core.
    const double cpuLoopBefore = cpuSeconds();
    QElapsedTimer idle2;
    idle2.start();
    QTimer::singleShot(idleSeconds * 1000, &loop, &QEventLoop::quit);
    loop.exec();
    const double loopCpuPercent = 100.0 * (cpuSeconds() - cpuLoopBefore) / (double(idle2.elapsed()) / 1000.0);

    // (b) parec start → panel shown.
    std::vector<double> beyond;
    for (int run = 0; run < runs; ++run) {
        shownAtMs.reset();
        QProcess parec;
        // Runs against the private server, and its raw audio on stdout is thrown away.
        parec.setProcessEnvironment(pulse.clientEnvironment());
        parec.setStandardOutputFile(QProcess::nullDevice());
        // The timer restarts just before launch, so the time stored by the shown handler is
        // measured from parec's start.
        sinceStart.start();
        parec.start(recorder, {QStringLiteral("--record"), QStringLiteral("--raw")});
        if (!parec.waitForStarted(5000))
            fail(QStringLiteral("parec did not start"));
        // Makes the recorder's process the active window's owner for the front-application
        // monitor.
        wm.activateWindowOf(uint32_t(parec.processId()));
        if (!spinUntil([&] { return shownAtMs.has_value(); }, 15000))
            fail(QStringLiteral("run %1: no panel within 15 s").arg(run + 1));
        // A panel shown 3420 ms after launch, with a 3 s debounce, is stored as 0.420.
        beyond.push_back(double(*shownAtMs) / 1000.0 - MeetingDetector::startDebounceSeconds);
        parec.terminate();
        parec.waitForFinished(5000);
        // After dismissing the panel, the run waits until the microphone is idle and the detector
        // tracks no session, so each run starts with no call in progress.
        alert.dismiss();
        if (!spinUntil([&] { return !microphone.snapshot().inUse && !detector.tracker().session(); }, 10000))
            fail(QStringLiteral("run %1: the call did not end after parec quit").arg(run + 1));
    }

    // (c) One read of the 5 MB session file, by a fresh reader each time (no cache).
    std::vector<double> readMs;
    for (int i = 0; i < 5; ++i) {
        // A new reader for every read, so fileReads() == 1 shows that this very call read the file
        // from disk.
        FirefoxSessionReader reader(home.path());
        QElapsedTimer t;
        t.start();
        const auto url = reader.activeTabURL(FirefoxSessionReader::firefoxBundleID);
        readMs.push_back(double(t.nsecsElapsed()) / 1e6);
        if (!url || reader.fileReads() != 1)
            fail(QStringLiteral("the session file was not read"));
    }

    // (d) One scan of a watching table, timed on this thread's CPU clock.
    std::vector<double> scanUs;
    {
        // A separate table on a manual clock, interested only in the recorder's executable. It is
        // scanned 200 times by direct calls while the detector's own table keeps running.
        ManualClock manual;
        LinuxProcessTable table(manual);
        table.setInterest([](const ProcessRecord& r) { return r.executable == QStringLiteral("kelvara-bench-recorder"); });
        table.startWatching();
        for (int i = 0; i < 200; ++i) {
            const double before = threadCpuMicroseconds();
            table.scan();
            scanUs.push_back(threadCpuMicroseconds() - before);
        }
        table.stopWatching();
    }

    // Watching stops before the sleepers die, so no scan races their exits.
    watcher.stopWatching();
    detector.stopMonitoring();
    // All sleepers are killed first and waited for afterwards, so they exit together rather than
    // one at a time.
    for (auto& sleeper : sleepers)
        sleeper->kill();
    for (auto& sleeper : sleepers)
        sleeper->waitForFinished(5000);

    // After sorting, front() is the minimum, back() the maximum, and index size/2 the median. For
    // an even count this is the upper middle value: with 10 runs it is index 5.
    std::sort(beyond.begin(), beyond.end());
    std::sort(readMs.begin(), readMs.end());
    std::sort(scanUs.begin(), scanUs.end());
    std::printf("%d processes running (%zu sleepers started)\n", processesRunning, sleepers.size());
    std::printf("(a) idle watching, %d s: %.3f %% of one core (limit 0.5 %%)\n", idleSeconds, loopCpuPercent);
    std::printf("(b) parec start -> panel, %d runs: beyond the %.0f s debounce min %.3f s, median %.3f s, max %.3f s "
                "(limit 1 s each)\n",
                runs, MeetingDetector::startDebounceSeconds, beyond.front(), beyond[beyond.size() / 2], beyond.back());
    std::printf("(c) one read of a %.1f MB session file: median %.1f ms, max %.1f ms (limit 100 ms)\n",
                double(session.size()) / 1e6, readMs[readMs.size() / 2], readMs.back());
    // The share of a core divides the median scan time by the scan interval. A median of 800 µs at
    // a 1000 ms interval would print 0.080 %.
    std::printf("(d) one process scan, 200 scans: median %.0f us, max %.0f us of CPU (%.3f %% of one core at one scan per %lld ms)\n",
                scanUs[scanUs.size() / 2], scanUs.back(), 100.0 * scanUs[scanUs.size() / 2] / 1000.0 / double(LinuxProcessTable::scanIntervalMs),
                qint64(LinuxProcessTable::scanIntervalMs));
    return 0;
}
