// Start-up of the program as a user meets it: kelvara on its own Xvfb with trayer as the tray host.
// For an empty data folder and for one holding 1,000 meetings it prints the time from the start to
// the tray icon, from a click on the icon to the popover's first paint, and the resident memory
// after 10 s of idling. Exits non-zero, printing no figure, when a run fails.

#include "TrayDesktop.h"

#include "FilledLibrary.h"
#include "support/Sandbox.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QSettings>

#include <algorithm>
#include <cstdio>

using namespace kelvara;
using namespace kelvara::test;

namespace {

// Measurements from one run; residentMiB stays 0 unless the run was asked to measure memory.
struct Figures {
    double trayMs = 0;
    double popoverMs = 0;
    double residentMiB = 0;
};

// Reads the VmRSS line of /proc/<pid>/status, which the kernel gives in kB: "VmRSS:    153600 kB"
// becomes "153600 kB" after the six-character key and trimming, and its first word gives 153600.
// Returns -1 when the file cannot be opened or has no such line.
qint64 residentKiB(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

// The predicate never holds, so runUntil only returns at its limit; this is a plain wait of ms
// milliseconds.
void waitMs(int ms) { runUntil([] { return false; }, std::chrono::milliseconds(ms)); }

// Launches the program once against a data folder holding the given number of meetings and times
// it. On failure it stops the process, writes the reason to *error (which must not be null) and
// returns nullopt.
std::optional<Figures> run(const TrayDesktop& desktop, int meetings, bool measureMemory, QString* error)
{
    const QString home = makeTempDir(QStringLiteral("home"));
    const QString runtime = makeTempDir(QStringLiteral("run"));
    // Owner-only access (0700), as the XDG base directory rules require of XDG_RUNTIME_DIR.
    QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // This path is XDG_CONFIG_HOME below plus Kelvara/Kelvara.conf, so the program starts with
    // onboarding already marked completed.
    QSettings settings(home + QStringLiteral("/config/Kelvara/Kelvara.conf"), QSettings::IniFormat);
    settings.setValue(QStringLiteral("onboarding.completed"), true);
    settings.sync();
    // With 0 meetings the data folder is left as makeTempDir made it.
    if (meetings > 0)
        bench::fillLibrary(home + QStringLiteral("/data/Kelvara"), meetings, [](int i) {
            return QStringLiteral("we talked about the budget the schedule and the next release number %1").arg(i);
        });

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
    env.insert(QStringLiteral("XDG_STATE_HOME"), home + QStringLiteral("/state"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    // The waits below look for marker text in the program's output, so its debug messages for this
    // category are switched on.
    env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("com.kelvara.MenuBarContentView.debug=true"));

    QProcess app;
    QString log;
    app.setProcessEnvironment(desktop.environment(env));
    // Merging the channels lets the log also catch what the program writes to stderr.
    app.setProcessChannelMode(QProcess::MergedChannels);
    QObject::connect(&app, &QProcess::readyRead, [&] { log += QString::fromUtf8(app.readAll()); });
    // Polls for up to 30 s and stops early if the program exits; the result is true only if the
    // text was actually seen.
    const auto waitFor = [&](const QString& text) {
        return runUntil([&] { return log.contains(text) || app.state() == QProcess::NotRunning; }, std::chrono::seconds(30))
               && log.contains(text);
    };

    Figures figures;
    QElapsedTimer clock;
    clock.start();
    app.start(QStringLiteral(KELVARA_BINARY), {});
    if (!waitFor(QStringLiteral("Tray icon shown"))) {
        *error = QStringLiteral("no tray icon: ") + log.right(600);
        stopProcess(app);
        return std::nullopt;
    }
    // Measured from the start() call to seeing the log line, so it includes process launch and
    // polling delay.
    figures.trayMs = clock.nsecsElapsed() / 1e6;

    QRect tray;
    // Polled for up to 20 s; the assignment inside the lambda keeps the last rectangle for the
    // click.
    if (!runUntil([&] { return !(tray = desktop.trayRect()).isEmpty(); }, std::chrono::seconds(20))) {
        *error = QStringLiteral("trayer never showed the icon");
        stopProcess(app);
        return std::nullopt;
    }
    waitMs(1500);
    // Clearing the log ensures the popover marker matched below comes from output after the click,
    // not before it.
    log.clear();
    clock.restart();
    desktop.click(tray.center());
    if (!waitFor(QStringLiteral("popover painted"))) {
        *error = QStringLiteral("the popover never painted: ") + log.right(600);
        stopProcess(app);
        return std::nullopt;
    }
    figures.popoverMs = clock.nsecsElapsed() / 1e6;
    // Closes the popover; the run does not wait for it to close.
    desktop.key(QStringLiteral("Escape"));

    // Only the first run of each case measures memory; the others end here.
    if (!measureMemory) {
        stopProcess(app);
        return figures;
    }
    waitMs(10000);
    // Read before stopProcess, because the /proc entry goes away once the process exits.
    const qint64 kib = residentKiB(app.processId());
    stopProcess(app);
    if (kib <= 0) {
        *error = QStringLiteral("could not read the resident memory");
        return std::nullopt;
    }
    // For example, 153600 KiB / 1024 = 150.0 MiB.
    figures.residentMiB = kib / 1024.0;
    return figures;
}

} // namespace

int main(int argc, char** argv)
{
    // The inner block destroys the application and the desktop before removeSandbox runs.
    installSandbox();
    int code = 0;
    {
        QCoreApplication app(argc, argv);
        TrayDesktop desktop;
        // A non-empty error means the desktop could not be set up; no run is attempted and the
        // exit code is 1.
        if (!desktop.error().isEmpty()) {
            std::fprintf(stderr, "startup_bench: %s\n", qPrintable(desktop.error()));
            code = 1;
        } else {
            std::vector<std::pair<const char*, Figures>> results;
            // The machine may be busy: each case runs five times and the medians are printed.
            constexpr int runs = 5;
            for (int meetings : {0, 1000}) {
                std::vector<Figures> all;
                // The first failed run stops this loop, and the break below skips the remaining
                // case, so no figures are printed.
                for (int i = 0; i < runs && code == 0; ++i) {
                    QString error;
                    const auto figures = run(desktop, meetings, i == 0, &error);
                    if (!figures) {
                        std::fprintf(stderr, "startup_bench: %d meetings: %s\n", meetings, qPrintable(error));
                        code = 1;
                        break;
                    }
                    all.push_back(*figures);
                }
                if (code != 0)
                    break;
                // With five runs this picks index 2: {120, 95, 130, 101, 99} sorts to {95, 99,
                // 101, 120, 130}, giving 101. Memory is not a median but the first run's value,
                // since only that run measured it.
                const auto median = [&](double Figures::*field) {
                    std::vector<double> values;
                    for (const Figures& f : all)
                        values.push_back(f.*field);
                    std::sort(values.begin(), values.end());
                    return values[values.size() / 2];
                };
                results.emplace_back(meetings == 0 ? "empty data folder" : "1,000 meetings",
                                     Figures{median(&Figures::trayMs), median(&Figures::popoverMs), all.front().residentMiB});
            }
            if (code == 0) {
                for (const auto& [name, f] : results)
                    std::printf("%-18s  start -> tray icon %7.1f ms (median of 5)   click -> popover painted %6.1f ms   resident after 10 s idle %6.1f MiB\n",
                                name, f.trayMs, f.popoverMs, f.residentMiB);
            }
        }
    }
    removeSandbox();
    return code;
}
