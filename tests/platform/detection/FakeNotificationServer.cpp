// A stand-in desktop notification server on the session bus named by DBUS_SESSION_BUS_ADDRESS:
// answers Notify with increasing ids and, on TestInvoke, sends ActionInvoked as a real server does
// when the user clicks an action; on TestDismiss, NotificationClosed as when the user closes one, on
// TestExpire as when one expires.
// Prints "ready" once it owns the name, then one line per notification: "notify <urgency>
// <category> <title>", followed by "expire <timeout> <category>" and "actions <id> <key>=<title>|…";
// "update <id> <body>" when one is replaced in place, "close <id>" when asked to close one; after
// either, "sound <name> <id>" when the call asks for a sound (the "sound-name" hint).
// With --markup it says it reads markup in a body ("body-markup"), as most servers do.
// With --hold it takes every Notify call for a new notification and answers none, printing
// "held <title>"; TestAnswerHeld then answers those held so far, as a server that wakes up late.
// With --close-shown MS it closes each new notification as expired (reason 1), MS ms after its
// answer, or with 0 before the answer goes out, printing "closed <id>".
// TestMark prints "mark <text>": once it shows, every call sent before it on that connection was seen.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QList>
#include <QObject>
#include <QStringList>
#include <QTimer>
#include <QVariantMap>

#include <cstdio>
#include <utility>

class Server : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public slots:
    uint Notify(const QString&, uint replaces, const QString&, const QString& title, const QString& body,
                const QStringList& actions, const QVariantMap& hints, int expireTimeout)
    {
        if (hold_ && replaces == 0) {
            setDelayedReply(true);
            held_.append(Held{message(), replaces, title, body, actions, hints, expireTimeout});
            std::printf("held %s\n", qPrintable(title));
            std::fflush(stdout);
            return 0;
        }
        const uint id = take(replaces, title, body, actions, hints, expireTimeout);
        if (closeShownMs_ == 0 && replaces == 0) {
            // The signal leaves before the answer that gives the client the id.
            sendClosed(id, 1);
            printClosed(id);
        } else if (closeShownMs_ > 0 && replaces == 0) {
            QTimer::singleShot(closeShownMs_, this, [id] {
                sendClosed(id, 1);
                printClosed(id);
            });
        }
        return id;
    }
    void TestMark(const QString& text)
    {
        std::printf("mark %s\n", qPrintable(text));
        std::fflush(stdout);
    }
    QStringList GetCapabilities()
    {
        QStringList capabilities{QStringLiteral("actions"), QStringLiteral("body")};
        if (markup_)
            capabilities << QStringLiteral("body-markup");
        return capabilities;
    }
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
    // The user closes notification id (reason 2).
    void TestDismiss(uint id) { sendClosed(id, 2); }
    // Notification id expires (reason 1).
    void TestExpire(uint id) { sendClosed(id, 1); }
    void TestAnswerHeld()
    {
        const QList<Held> held = std::exchange(held_, {});
        for (const Held& call : held) {
            const uint id = take(call.replaces, call.title, call.body, call.actions, call.hints, call.expireTimeout);
            QDBusConnection::sessionBus().send(call.message.createReply(QVariantList{id}));
        }
    }

public:
    uint lastId_ = 0;
    bool hold_ = false;
    bool markup_ = false;
    int closeShownMs_ = -1;

private:
    static void printClosed(uint id)
    {
        std::printf("closed %u\n", id);
        std::fflush(stdout);
    }
    static void sendClosed(uint id, uint reason)
    {
        QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/Notifications"),
                                                         QStringLiteral("org.freedesktop.Notifications"),
                                                         QStringLiteral("NotificationClosed"));
        signal << id << reason;
        QDBusConnection::sessionBus().send(signal);
    }
    uint take(uint replaces, const QString& title, const QString& body, const QStringList& actions,
              const QVariantMap& hints, int expireTimeout)
    {
        if (replaces != 0) {
            std::printf("update %u %s\n", replaces, qPrintable(body));
            printSound(hints, replaces);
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
        std::printf("body %u %s\n", lastId_ + 1, qPrintable(QString(body).replace(QLatin1Char('\n'), QLatin1Char(' '))));
        std::fflush(stdout);
        printSound(hints, lastId_ + 1);
        return ++lastId_;
    }
    static void printSound(const QVariantMap& hints, uint id)
    {
        if (hints.contains(QStringLiteral("sound-name")))
            std::printf("sound %s %u\n", qPrintable(hints.value(QStringLiteral("sound-name")).toString()), id);
        std::fflush(stdout);
    }

    struct Held {
        QDBusMessage message;
        uint replaces;
        QString title;
        QString body;
        QStringList actions;
        QVariantMap hints;
        int expireTimeout;
    };
    QList<Held> held_;
};

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    Server server;
    // A replacement server numbers its notifications apart from the one before it.
    for (int i = 1; i < argc; ++i) {
        const QByteArray argument(argv[i]);
        if (argument == "--hold")
            server.hold_ = true;
        else if (argument == "--markup")
            server.markup_ = true;
        else if (argument == "--close-shown" && i + 1 < argc)
            server.closeShownMs_ = QByteArray(argv[++i]).toInt();
        else
            server.lastId_ = argument.toUInt();
    }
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
