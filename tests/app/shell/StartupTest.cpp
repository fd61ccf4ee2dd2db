#include "core/shell/CommandLine.h"
#include "core/shell/SingleInstance.h"
#include "support/SavedLibrary.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QProcessEnvironment>
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>

using namespace kelvara;
using namespace kelvara::test;

namespace {

// These defaults are what run returns when the program had to be killed: a crash exit with code
// -1.
struct Outcome {
    QProcess::ExitStatus status = QProcess::CrashExit;
    int code = -1;
    QString output;
};

// The real program in a home of its own, with only the display variables given.
Outcome run(const QStringList& arguments, const QMap<QString, QString>& display)
{
    const QString home = makeTempDir(QStringLiteral("home"));
    const QString runtime = makeTempDir(QStringLiteral("run"));
    // Qt warns about a runtime folder open to others, and such a line would break the exact output
    // compared below.
    QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Every variable that picks or hints at a display goes, so only the case's own entries choose
    // one.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "WAYLAND_SOCKET", "QT_QPA_PLATFORM", "XDG_SESSION_TYPE"})
        env.remove(QString::fromLatin1(name));
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
    env.insert(QStringLiteral("XDG_STATE_HOME"), home + QStringLiteral("/state"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    // An empty value leaves the variable out.
    for (auto it = display.begin(); it != display.end(); ++it) {
        if (it.value().isEmpty())
            env.remove(it.key());
        else
            env.insert(it.key(), it.value());
    }
    QProcess process;
    process.setProcessEnvironment(env);
    // Merged so that warnings on stderr and lines on stdout arrive in one string, in order.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral(KELVARA_BINARY), arguments);
    Outcome result;
    // A blocking wait is enough here, because nothing in this process has to answer the child. On
    // a timeout the result keeps CrashExit and -1, and its output is "still running".
    if (!process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished(5000);
        result.output = QStringLiteral("still running");
        return result;
    }
    result.status = process.exitStatus();
    result.code = process.exitCode();
    result.output = QString::fromLocal8Bit(process.readAll());
    return result;
}

struct CommandOutcome {
    bool finished = false;
    int code = -1;
    QString out;
    QString err;
};

// The real program with no display, its lock folder in runtime; this thread's event loop runs
// meanwhile, so a stand-in Kelvara in the same folder can answer it.
CommandOutcome runCommand(const QStringList& arguments, const QString& runtime)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(QString::fromLatin1(name));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(QStringLiteral(KELVARA_BINARY), arguments);
    CommandOutcome result;
    result.finished = runUntil([&] { return process.state() == QProcess::NotRunning; }, std::chrono::seconds(30))
        && process.exitStatus() == QProcess::NormalExit;
    // The child is still running or crashed; it is killed so no child outlives the test.
    if (!result.finished) {
        process.kill();
        process.waitForFinished(5000);
    }
    // The default channel mode keeps stdout and stderr apart, which the tests check separately.
    result.code = process.exitCode();
    result.out = QString::fromLocal8Bit(process.readAllStandardOutput());
    result.err = QString::fromLocal8Bit(process.readAllStandardError());
    return result;
}

// A running Kelvara's socket, as the commands meet it: it records what reached it.
struct StandInKelvara {
    // Declared before instance, so runtime is already set when the socket path is built from it.
    QString runtime = makeTempDir(QStringLiteral("run"));
    SingleInstance instance{runtime + QStringLiteral("/Kelvara")};
    QStringList heard;
    StandInKelvara()
    {
        QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        // EXPECT rather than ASSERT, because a constructor cannot return early from a failed
        // ASSERT.
        EXPECT_EQ(instance.acquire(0), SingleInstance::Outcome::primary);
        // Each signal appends its request's name, so a test can compare the exact sequence heard.
        QObject::connect(&instance, &SingleInstance::showRequested, [this] { heard << QStringLiteral("show"); });
        QObject::connect(&instance, &SingleInstance::speakRequested, [this] { heard << QStringLiteral("speak"); });
        QObject::connect(&instance, &SingleInstance::pauseRequested, [this] { heard << QStringLiteral("pause"); });
    }
};

} // namespace

// The help, the version and a mistyped option are answered by the command itself: no display is
// needed and the running Kelvara hears nothing of them.
TEST(Startup, HelpVersionAndMistakesNeverWakeTheRunningKelvara)
{
    StandInKelvara running;
    const struct {
        QStringList arguments;
        int code;
        const char* outStart; // empty: nothing on stdout
        const char* errStart; // empty: nothing on stderr
    } cases[] = {
        {{"--help"}, 0, "Usage: kelvara [--speak | --pause | --help | --version]\n", ""},
        {{"-h"}, 0, "Usage: kelvara", ""},
        {{"--version"}, 0, "kelvara 0.1.0\n", ""},
        {{"--bogus"}, 2, "", "kelvara: unknown option '--bogus'\n\nUsage: kelvara"},
        {{"--speak", "--pause"}, 2, "", "kelvara: --speak and --pause can't be given together\n\nUsage: kelvara"},
        {{"show"}, 2, "", "kelvara: unexpected argument 'show'\n\nUsage: kelvara"},
    };
    for (const auto& c : cases) {
        const std::string label = c.arguments.join(' ').toStdString();
        const CommandOutcome r = runCommand(c.arguments, running.runtime);
        ASSERT_TRUE(r.finished) << label;
        EXPECT_EQ(r.code, c.code) << label << "\n" << r.err.toStdString();
        // Only the start is compared. An empty expected start compares "" with "" and always
        // passes, so the next line checks emptiness.
        EXPECT_EQ(r.out.left(qsizetype(std::strlen(c.outStart))), QString::fromUtf8(c.outStart)) << label;
        // !*c.outStart is true exactly when the case expects nothing on stdout.
        EXPECT_EQ(r.out.isEmpty(), !*c.outStart) << label << "\n" << r.out.toStdString();
        EXPECT_EQ(r.err.left(qsizetype(std::strlen(c.errStart))), QString::fromUtf8(c.errStart)) << label;
        EXPECT_EQ(r.err.isEmpty(), !*c.errStart) << label << "\n" << r.err.toStdString();
        // The usage names the commands and what plain kelvara does.
        const QString usage = r.out + r.err;
        // Cases without a usage text, such as --version, skip the check of its parts.
        if (!usage.contains(QStringLiteral("Usage: kelvara")))
            continue;
        for (const char* part : {"kelvara --speak", "kelvara --pause", "Start Kelvara in the system tray"})
            EXPECT_TRUE(usage.contains(QString::fromUtf8(part))) << label << " " << part;
    }
    // Delivers anything that reached the socket after the last runUntil before heard is checked.
    processEvents();
    EXPECT_TRUE(running.heard.isEmpty()) << running.heard.join(' ').toStdString();
}

// `kelvara --speak` that the running Kelvara refuses (Speak switched off) says why on stderr and
// fails; an accepted command exits 0.
TEST(Startup, ARefusedShortcutCommandSaysWhyAndFails)
{
    StandInKelvara running;
    // Only speak is refused, with the refusal text for a disabled service; every other request
    // passes the check.
    running.instance.setCommandCheck([](SingleInstance::Request request) -> std::optional<QString> {
        return request == SingleInstance::Request::speak ? speakCommandRefusal(DictationServiceError::disabled()) : std::nullopt;
    });
    const CommandOutcome refused = runCommand({QStringLiteral("--speak")}, running.runtime);
    ASSERT_TRUE(refused.finished);
    EXPECT_EQ(refused.code, 1);
    EXPECT_EQ(refused.err,
              QStringLiteral("[Kelvara] Speak is turned off. Turn on \"Enable Speak\" in Kelvara's Settings, then try again.\n"));
    EXPECT_TRUE(refused.out.isEmpty());

    const CommandOutcome accepted = runCommand({QStringLiteral("--pause")}, running.runtime);
    ASSERT_TRUE(accepted.finished);
    EXPECT_EQ(accepted.code, 0) << accepted.err.toStdString();
    EXPECT_TRUE(accepted.err.isEmpty()) << accepted.err.toStdString();
    processEvents();
    EXPECT_EQ(running.heard, QStringList{"pause"});
}

// Each case gives display variables that lead nowhere, and the program must fail with the one
// matching line.
TEST(Startup, WithoutAUsableDisplayKelvaraSaysSoInOneLineAndFails)
{
    const struct {
        const char* name;
        QMap<QString, QString> display;
        const char* says;
    } cases[] = {
        {"no display at all", {}, "Kelvara needs a graphical session (X11 or Wayland): neither DISPLAY nor WAYLAND_DISPLAY is set."},
        {"a Wayland socket nobody serves", {{"WAYLAND_DISPLAY", "/nonexistent/wayland-9"}},
         "Kelvara needs a graphical session (X11 or Wayland): the Qt platform \"wayland\" could not start."},
        {"a Wayland name nobody serves", {{"WAYLAND_DISPLAY", "wayland-97"}},
         "Kelvara needs a graphical session (X11 or Wayland): the Qt platform \"wayland\" could not start."},
        {"a Wayland name with no runtime folder", {{"WAYLAND_DISPLAY", "wayland-97"}, {"XDG_RUNTIME_DIR", ""}},
         "Kelvara needs a graphical session (X11 or Wayland): the Qt platform \"wayland\" could not start."},
        {"an X display nobody serves", {{"DISPLAY", ":987"}},
         "Kelvara needs a graphical session (X11 or Wayland): the Qt platform \"xcb\" could not start."},
        {"neither display served", {{"DISPLAY", ":987"}, {"WAYLAND_DISPLAY", "wayland-97"}},
         "Kelvara needs a graphical session (X11 or Wayland): the Qt platform \"xcb\" could not start."},
    };
    for (const auto& c : cases) {
        // With no arguments the program tries to start its tray application, so it needs a
        // display.
        const Outcome r = run({}, c.display);
        // A plain failure: no abort, so no core dump.
        EXPECT_EQ(r.status, QProcess::NormalExit) << c.name << "\n" << r.output.toStdString();
        EXPECT_EQ(r.code, 1) << c.name << "\n" << r.output.toStdString();
        // That line alone: none of the platform's own warnings come before it.
        EXPECT_EQ(r.output.toStdString(), std::string("[Kelvara] ") + c.says + "\n") << c.name;
    }
}

TEST(Startup, AShortcutCommandWithNoKelvaraRunningSaysSo)
{
    for (const char* argument : {"--speak", "--pause"}) {
        // run's fresh runtime folder holds no instance socket, so no Kelvara can be found.
        const Outcome r = run({QString::fromLatin1(argument)}, {});
        EXPECT_EQ(r.status, QProcess::NormalExit) << argument;
        EXPECT_EQ(r.code, 1) << argument;
        EXPECT_TRUE(r.output.contains(QStringLiteral("[Kelvara] Kelvara isn't running; start it first."))) << r.output.toStdString();
    }
}

// A library on another disk, the data folder a link to it, and XDG_STATE_HOME the same folder as
// XDG_DATA_HOME: the log's folder is the library's. A start replaced the link with a new empty
// folder and went on with an empty library; now the link stays, and the library and the log are
// the ones it leads to.
TEST(Startup, ALibraryLinkedInAsTheLogsFolderTooIsTheLibraryStartedOn)
{
    // The library has 300 meetings and lives outside home; the data folder reaches it only through
    // the symlink.
    const QString home = makeTempDir(QStringLiteral("home"));
    const QString library = makeTempDir(QStringLiteral("other-disk")) + QStringLiteral("/Kelvara");
    saveLibrary(library, 300);
    const QString data = home + QStringLiteral("/data");
    const QString link = data + QStringLiteral("/Kelvara");
    ASSERT_TRUE(QDir().mkpath(data));
    ASSERT_TRUE(QFile::link(library, link));

    const QString runtime = makeTempDir(QStringLiteral("run"));
    QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Without a session bus, sound server or display, startup depends on nothing outside the test;
    // the offscreen platform lets the window come up anyway.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "XDG_SESSION_TYPE", "DBUS_SESSION_BUS_ADDRESS", "PULSE_SERVER"})
        env.remove(QString::fromLatin1(name));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), data);
    // The state folder is the data folder, so the log goes into the linked library too.
    env.insert(QStringLiteral("XDG_STATE_HOME"), data);
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/cache"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    QProcess kelvara;
    kelvara.setProcessEnvironment(env);
    kelvara.setProcessChannelMode(QProcess::MergedChannels);
    QString output;
    // Output is read as it arrives while runUntil turns the event loop; the startup line is
    // searched for there.
    QObject::connect(&kelvara, &QProcess::readyRead, [&] { output += QString::fromLocal8Bit(kelvara.readAll()); });
    kelvara.start(QStringLiteral(KELVARA_BINARY), {});
    // Said once the database has started and the popover is up.
    const QString started = QStringLiteral("No tray host: the popover opens as a window");
    // The wait also ends if the program exits early, so a failed start is seen at once.
    const bool up = runUntil([&] { return output.contains(started) || kelvara.state() == QProcess::NotRunning; },
                             std::chrono::seconds(60));
    EXPECT_TRUE(up && output.contains(started)) << output.toStdString();
    ::kill(pid_t(kelvara.processId()), SIGTERM);
    EXPECT_TRUE(runUntil([&] { return kelvara.state() == QProcess::NotRunning; }, std::chrono::seconds(30)));
    if (kelvara.state() != QProcess::NotRunning) {
        kelvara.kill();
        kelvara.waitForFinished(5000);
    }
    // Picks up whatever was still buffered after the exit.
    output += QString::fromLocal8Bit(kelvara.readAll());
    EXPECT_EQ(kelvara.exitStatus(), QProcess::NormalExit) << output.toStdString();
    EXPECT_EQ(kelvara.exitCode(), 0) << output.toStdString();

    EXPECT_TRUE(QFileInfo(link).isSymLink()) << "the link to the library was replaced\n" << output.toStdString();
    EXPECT_EQ(QFile::symLinkTarget(link).toStdString(), library.toStdString());
    EXPECT_FALSE(output.contains(QStringLiteral("Database initialization failed"))) << output.toStdString();
    EXPECT_FALSE(output.contains(QStringLiteral("The log is not written to a file"))) << output.toStdString();
    // The data folder Kelvara started on, and will start on next time, holds the library.
    EXPECT_EQ(meetingCount(link), 300);
    // No file matching kelvara.db.kept-* may be left beside the database.
    EXPECT_EQ(QDir(library).entryList({QStringLiteral("kelvara.db.kept-*")}, QDir::Files), QStringList());
    QFile log(library + QStringLiteral("/kelvara.log"));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly)) << output.toStdString();
    // The log written by this start is inside the library the link leads to.
    EXPECT_TRUE(log.readAll().contains("Qt platform: offscreen"));
}
