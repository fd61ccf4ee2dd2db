// A stand-in desktop notification server on the session bus named by DBUS_SESSION_BUS_ADDRESS:
// answers Notify with increasing ids and, on TestInvoke, sends ActionInvoked as a real server does
// when the user clicks an action. Prints "ready" once it owns the name, then one line per
// notification: "notify <urgency> <category> <title>", followed by "expire <timeout> <category>" and
// "actions <id> <key>=<title>|…"; "update <id> <body>" when one is replaced in place, "close <id>"
// when asked to close one.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

#include <cstdio>

class Server : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public slots:
    uint Notify(const QString&, uint replaces, const QString&, const QString& title, const QString& body,
                const QStringList& actions, const QVariantMap& hints, int expireTimeout)
    {
        if (replaces != 0) {
            std::printf("update %u %s\n", replaces, qPrintable(body));
            std::fflush(stdout);
            return replaces;
        }
        const int urgency = hints.contains(QStringLiteral("urgency")) ? hints.value(QStringLiteral("urgency")).toInt() : 1;
        std::printf("notify %d %s %s\n", urgency, qPrintable(hints.value(QStringLiteral("category")).toString()),
                    qPrintable(title));
        std::printf("expire %d %s\n", expireTimeout, qPrintable(hints.value(QStringLiteral("category")).toString()));
        QStringList pairs;
        for (qsizetype i = 0; i + 1 < actions.size(); i += 2)
            pairs << actions.at(i) + QLatin1Char('=') + actions.at(i + 1);
        std::printf("actions %u %s\n", lastId_ + 1, qPrintable(pairs.join(QLatin1Char('|'))));
        std::fflush(stdout);
        return ++lastId_;
    }
    QStringList GetCapabilities() { return {QStringLiteral("actions"), QStringLiteral("body")}; }
    void CloseNotification(uint id)
    {
        std::printf("close %u\n", id);
        std::fflush(stdout);
    }
    void TestInvoke(uint id, const QString& action)
    {
        QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/Notifications"),
                                                         QStringLiteral("org.freedesktop.Notifications"),
                                                         QStringLiteral("ActionInvoked"));
        signal << id << action;
        QDBusConnection::sessionBus().send(signal);
    }

public:
    uint lastId_ = 0;
};

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    Server server;
    // A replacement server numbers its notifications apart from the one before it.
    if (argc > 1)
        server.lastId_ = QByteArray(argv[1]).toUInt();
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &server, QDBusConnection::ExportAllSlots)
        || !bus.registerService(QStringLiteral("org.freedesktop.Notifications"))) {
        std::fprintf(stderr, "could not own org.freedesktop.Notifications\n");
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    return app.exec();
}

#include "FakeNotificationServer.moc"
