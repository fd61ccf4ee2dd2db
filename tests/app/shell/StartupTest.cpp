#include "support/TestSupport.h"

#include <QFile>
#include <QMap>
#include <QProcess>
#include <QProcessEnvironment>
#include <gtest/gtest.h>

using namespace kelvara::test;

namespace {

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
    QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_SESSION_TYPE"})
        env.remove(QString::fromLatin1(name));
    for (auto it = display.begin(); it != display.end(); ++it)
        env.insert(it.key(), it.value());
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
    env.insert(QStringLiteral("XDG_STATE_HOME"), home + QStringLiteral("/state"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    QProcess process;
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral(KELVARA_BINARY), arguments);
    Outcome result;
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

} // namespace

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
        {"an X display nobody serves", {{"DISPLAY", ":987"}},
         "Kelvara needs a graphical session (X11 or Wayland): the Qt platform \"xcb\" could not start."},
    };
    for (const auto& c : cases) {
        const Outcome r = run({}, c.display);
        // A plain failure: no abort, so no core dump.
        EXPECT_EQ(r.status, QProcess::NormalExit) << c.name << "\n" << r.output.toStdString();
        EXPECT_EQ(r.code, 1) << c.name << "\n" << r.output.toStdString();
        const QStringList lines = r.output.split(QLatin1Char('\n'), Qt::SkipEmptyParts).filter(QStringLiteral("[Kelvara]"));
        EXPECT_EQ(lines, QStringList{QStringLiteral("[Kelvara] ") + QString::fromUtf8(c.says)}) << c.name << "\n" << r.output.toStdString();
    }
}

TEST(Startup, AShortcutCommandWithNoKelvaraRunningSaysSo)
{
    for (const char* argument : {"--speak", "--pause"}) {
        const Outcome r = run({QString::fromLatin1(argument)}, {});
        EXPECT_EQ(r.status, QProcess::NormalExit) << argument;
        EXPECT_EQ(r.code, 1) << argument;
        EXPECT_TRUE(r.output.contains(QStringLiteral("[Kelvara] Kelvara isn't running; start it first."))) << r.output.toStdString();
    }
}
