// A stand-in D-Bus tray (a StatusNotifierWatcher with its host) on the session bus named by
// DBUS_SESSION_BUS_ADDRESS, as a panel that shows tray icons brings it. Prints "ready" once it owns
// the name, then "item <service> <path>" for each icon registered with it. Reads commands on stdin:
// "activate" clicks the last icon registered (its Activate call); answers each with "ok" or
// "unknown".
// Its host is registered with it from the start, unless the panel brings it up a moment after the
// watcher, as panels do: with "--host-after <ms>" that long after a program first asked whether it
// has a host (so always after that question, which comes as soon as the name is taken), with
// "--host-later" at the command "register-host". It then says so (IsStatusNotifierHostRegistered,
// the StatusNotifierHostRegistered signal) and prints "host registered".
#include "support/StandInCommands.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QStringList>
#include <QTimer>

#include <cstdio>

using kelvara::test::say;

class Watcher : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ registeredItems)
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ hostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)
public:
    QStringList registeredItems() const { return items_; }
    bool hostRegistered()
    {
        if (!hostRegistered_ && hostAfterMs_ >= 0 && !hostScheduled_) {
            hostScheduled_ = true;
            say(QStringLiteral("asked about its host"));
            QTimer::singleShot(hostAfterMs_, this, [this] { registerHost(); });
        }
        return hostRegistered_;
    }

    void registerHost()
    {
        hostRegistered_ = true;
        emit StatusNotifierHostRegistered();
        say(QStringLiteral("host registered"));
    }
    // No host until registerHost(), or until ms after the first question about one.
    void registerHostLater(int ms = -1)
    {
        hostRegistered_ = false;
        hostAfterMs_ = ms;
    }
    int protocolVersion() const { return 0; }

    // Clicks the last icon registered; false when there is none.
    bool activateLast()
    {
        if (service_.isEmpty())
            return false;
        QDBusMessage call = QDBusMessage::createMethodCall(service_, path_, QStringLiteral("org.kde.StatusNotifierItem"),
                                                           QStringLiteral("Activate"));
        call << 0 << 0;
        return QDBusConnection::sessionBus().send(call);
    }

public slots:
    // The argument is the item's bus name, or only its object path on the caller's connection.
    void RegisterStatusNotifierItem(const QString& serviceOrPath)
    {
        const bool isPath = serviceOrPath.startsWith(QLatin1Char('/'));
        service_ = isPath ? message().service() : serviceOrPath;
        path_ = isPath ? serviceOrPath : QStringLiteral("/StatusNotifierItem");
        items_ << service_ + path_;
        say(QStringLiteral("item %1 %2").arg(service_, path_));
        emit StatusNotifierItemRegistered(service_ + path_);
    }
    void RegisterStatusNotifierHost(const QString&) {}

signals:
    void StatusNotifierItemRegistered(const QString& item);
    void StatusNotifierItemUnregistered(const QString& item);
    void StatusNotifierHostRegistered();

private:
    QStringList items_;
    bool hostRegistered_ = true;
    int hostAfterMs_ = -1;
    bool hostScheduled_ = false;
    QString service_;
    QString path_;
};

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    const qsizetype after = arguments.indexOf(QStringLiteral("--host-after"));
    Watcher watcher;
    if (after > 0 && after + 1 < arguments.size())
        watcher.registerHostLater(arguments.at(after + 1).toInt());
    else if (arguments.contains(QStringLiteral("--host-later")))
        watcher.registerHostLater();
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.registerObject(QStringLiteral("/StatusNotifierWatcher"), &watcher,
                            QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals
                                | QDBusConnection::ExportAllProperties)
        || !bus.registerService(QStringLiteral("org.kde.StatusNotifierWatcher"))) {
        std::fprintf(stderr, "could not own org.kde.StatusNotifierWatcher\n");
        return 1;
    }
    kelvara::test::answerCommands(&app, [&](const QString& command) {
        if (command == QLatin1String("register-host") && !watcher.hostRegistered()) {
            watcher.registerHost();
            return true;
        }
        return command == QLatin1String("activate") && watcher.activateLast();
    });
    say(QStringLiteral("ready"));
    return app.exec();
}

#include "FakeStatusNotifierWatcher.moc"
