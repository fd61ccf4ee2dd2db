/*
 * Brings up a private X11 desktop for tests, in order: Xvfb, then a session bus whose environment
 * names that display, then, when asked, the accessibility bus launcher on that bus. environment()
 * hands children the display and bus with the host's Wayland and accessibility settings stripped.
 * runChild reruns this test binary under that environment with a single test selected, and judges
 * it by its exit code and gtest's summary. stop() ends the services in the reverse order and is
 * called from the destructor.
 */
#include "support/DesktopSession.h"

#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QFile>
#include <QStandardPaths>

namespace kelvara::test {

namespace {
constexpr const char* kChildFlag = "KELVARA_DESKTOP_CHILD";
} // namespace

DesktopSession::~DesktopSession() { stop(); }

bool DesktopSession::isChild() { return qEnvironmentVariableIsSet(kChildFlag); }

bool DesktopSession::start(bool withAccessibility)
{
    const QString dbus = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
    const QString launcher = QStringLiteral("/usr/libexec/at-spi-bus-launcher");
    // Both tools are checked before anything starts, so a missing one leaves nothing running; the
    // launcher only matters when accessibility is asked for.
    if (dbus.isEmpty() || (withAccessibility && !QFile::exists(launcher))) {
        error_ = QStringLiteral("dbus-daemon or at-spi-bus-launcher is not installed");
        return false;
    }
    if (!xvfb_.start()) {
        error_ = xvfb_.error();
        return false;
    }
    display_ = xvfb_.display();

    QProcessEnvironment busEnv = QProcessEnvironment::systemEnvironment();
    busEnv.insert(QStringLiteral("DISPLAY"), display_);
    if (!bus_.start(busEnv)) {
        error_ = bus_.error;
        return false;
    }
    if (!withAccessibility)
        return true;

    accessibility_ = std::make_unique<QProcess>();
    accessibility_->setProcessEnvironment(environment());
    accessibility_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    accessibility_->start(launcher, {QStringLiteral("--launch-immediately")});
    // Ready once it owns its name on the private bus.
    const QString name = QStringLiteral("desktop-session-probe");
    bool owned = false;
    {
        // A separate named connection to the private bus, not the host's, is polled for up to 20 s
        // until the launcher's bus name appears or the launcher exits; an exit counts as failure
        // even if the name showed.
        QDBusConnection bus = QDBusConnection::connectToBus(bus_.address, name);
        owned = runUntil(
            [&] {
                return accessibility_->state() == QProcess::NotRunning ||
                       bus.interface()->isServiceRegistered(QStringLiteral("org.a11y.Bus")).value();
            },
            std::chrono::seconds(20));
        owned = owned && accessibility_->state() != QProcess::NotRunning;
    }
    // Disconnected only after the scope closes, once the QDBusConnection that used the name is
    // gone.
    QDBusConnection::disconnectFromBus(name);
    if (!owned) {
        error_ = QStringLiteral("at-spi-bus-launcher did not start");
        return false;
    }
    return true;
}

QProcessEnvironment DesktopSession::environment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display_);
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus_.address);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.remove(QStringLiteral("AT_SPI_BUS_ADDRESS"));
    env.remove(QStringLiteral("XDG_SESSION_TYPE"));
    return env;
}

QByteArray DesktopSession::runChild(const QString& testName, bool* passed, int timeoutMs) const
{
    QProcess child;
    QProcessEnvironment env = environment();
    env.insert(QString::fromLatin1(kChildFlag), QStringLiteral("1"));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=") + testName});
    // On timeout the child is killed and given 5 s to be reaped, and it counts as failed whatever
    // it printed.
    const bool finished = child.waitForFinished(timeoutMs);
    if (!finished) {
        child.kill();
        child.waitForFinished(5000);
    }
    // A pass needs all three: finishing in time, exit code 0, and gtest's summary of exactly one
    // passed test, so a filter that matched nothing ("0 tests") does not pass.
    const QByteArray output = child.readAll();
    *passed = finished && child.exitCode() == 0 && output.contains("[  PASSED  ] 1 test");
    return output;
}

void DesktopSession::stop()
{
    // Terminated with 5 s grace, then killed; the bus and Xvfb go after it, the reverse of their
    // start.
    if (accessibility_ && accessibility_->state() != QProcess::NotRunning) {
        accessibility_->terminate();
        if (!accessibility_->waitForFinished(5000)) {
            accessibility_->kill();
            accessibility_->waitForFinished(2000);
        }
    }
    bus_.stop();
    xvfb_.stop();
}

} // namespace kelvara::test
