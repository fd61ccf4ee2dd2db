/*
 * Runs a dbus-daemon for one test on a configuration written into a fresh temp folder. start()
 * makes the folder, writes bus.conf and a .service file for each listed machine service whose
 * program exists, launches the daemon in the foreground and takes its first printed line as the
 * address. stop(), which the destructor also runs, ends the daemon.
 */
#include "support/PrivateSessionBus.h"

#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

namespace kelvara::test {

namespace {

// The machine's services a test bus may start: the accessibility tests ask the bus for the
// accessibility bus, whose launcher keeps its switch in dconf.
const struct {
    const char* name;
    const char* program;
} kMachineServices[] = {
    {"org.a11y.Bus", "/usr/libexec/at-spi-bus-launcher"},
    {"ca.desrt.dconf", "/usr/libexec/dconf-service"},
};

// True only when the file opened and every byte of text went in; an existing file is truncated
// first.
bool writeFile(const QString& path, const QByteArray& text)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text) == text.size();
}

// Like the standard session configuration, minus its service folders and includes.
QByteArray configuration(const QString& listenDir, const QString& serviceDir)
{
    // Both folders go into XML, hence toHtmlEscaped. The policy lets any client own any name and
    // send anywhere, and a started service gets up to 120000 ms to appear.
    return QStringLiteral(
               "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
               " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig>\n"
               "  <type>session</type>\n"
               "  <listen>unix:dir=%1</listen>\n"
               "  <auth>EXTERNAL</auth>\n"
               "  <servicedir>%2</servicedir>\n"
               "  <policy context=\"default\">\n"
               "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
               "    <allow eavesdrop=\"true\"/>\n"
               "    <allow own=\"*\"/>\n"
               "  </policy>\n"
               "  <limit name=\"service_start_timeout\">120000</limit>\n"
               "</busconfig>\n")
        .arg(listenDir.toHtmlEscaped(), serviceDir.toHtmlEscaped())
        .toUtf8();
}

} // namespace

bool PrivateSessionBus::start(const QProcessEnvironment& environment)
{
    const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
    if (daemon.isEmpty()) {
        error = QStringLiteral("dbus-daemon is not installed");
        return false;
    }
    // Inside the test's sandbox where there is one; the socket path must stay short.
    const QString base = sandboxDir().isEmpty() ? QDir::tempPath() : sandboxDir();
    dir_ = std::make_unique<QTemporaryDir>(base + QStringLiteral("/bus-XXXXXX"));
    serviceDir = dir_->path() + QStringLiteral("/services");
    configFile = dir_->path() + QStringLiteral("/bus.conf");
    // Each step runs only if the one before succeeded, and the loop keeps written false once it is
    // false, so one message covers every failed write.
    bool written = dir_->isValid() && QDir().mkpath(serviceDir) && writeFile(configFile, configuration(dir_->path(), serviceDir));
    // A service whose program is not on this machine gets no .service file.
    for (const auto& service : kMachineServices) {
        if (written && QFile::exists(QString::fromLatin1(service.program)))
            written = writeFile(serviceDir + QLatin1Char('/') + QLatin1String(service.name) + QStringLiteral(".service"),
                                QByteArray("[D-BUS Service]\nName=") + service.name + "\nExec=" + service.program + "\n");
    }
    if (!written) {
        error = QStringLiteral("the bus configuration could not be written under ") + base;
        return false;
    }
    process.setProcessEnvironment(environment);
    process.start(daemon, {QStringLiteral("--config-file=") + configFile, QStringLiteral("--nofork"), QStringLiteral("--nosyslog"),
                           QStringLiteral("--print-address=1")});
    // Waits until the daemon prints a line or exits; with --print-address=1 that first stdout line
    // is the address.
    runUntil([&] { return process.canReadLine() || process.state() == QProcess::NotRunning; });
    // No line, because the daemon exited, leaves address empty, so start() fails with the last 300
    // characters of standard error as the reason.
    address = QString::fromUtf8(process.readLine().trimmed());
    if (address.isEmpty())
        error = QStringLiteral("dbus-daemon did not start: ") + QString::fromLocal8Bit(process.readAllStandardError()).right(300);
    return !address.isEmpty();
}

void PrivateSessionBus::stop()
{
    if (process.state() == QProcess::NotRunning)
        return;
    // SIGTERM first, with up to 5 s to exit; only a daemon still running then is killed, with 2 s
    // more.
    process.terminate();
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(2000);
    }
}

PrivateSessionBus::~PrivateSessionBus() { stop(); }

} // namespace kelvara::test
