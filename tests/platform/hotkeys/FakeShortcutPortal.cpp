// A stand-in desktop portal offering GlobalShortcuts on the session bus named by
// DBUS_SESSION_BUS_ADDRESS. Arguments: [--trigger TEXT] (the trigger the desktop binds) and
// [--answer-later] (bindings wait for "answer"). Prints "ready" once it owns the name, then one line
// per request ("bind <id> <preferred trigger> <description>", "close <session>"). Reads commands on
// stdin: "answer", "press <id>", "release <id>"; answers each with "ok" or "unknown".
#include "support/ShortcutPortalStandIn.h"
#include "support/StandInCommands.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    kelvara::test::ShortcutPortalStandIn portal(qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS"));
    const QStringList args = app.arguments();
    const qsizetype trigger = args.indexOf(QStringLiteral("--trigger"));
    if (trigger > 0 && trigger + 1 < args.size())
        portal.boundTrigger = args.at(trigger + 1);
    portal.answerLater = args.contains(QStringLiteral("--answer-later"));
    if (!portal.registered()) {
        std::fprintf(stderr, "could not own org.freedesktop.portal.Desktop\n");
        return 1;
    }
    portal.onEvent = kelvara::test::say;
    kelvara::test::answerCommands(&app, [&](const QString& command) {
        if (command == QLatin1String("answer")) {
            portal.answerNow();
            return true;
        }
        if (command.startsWith(QLatin1String("press ")) || command.startsWith(QLatin1String("release ")))
            return portal.key(command.startsWith(QLatin1String("press ")), command.section(QLatin1Char(' '), 1));
        return false;
    });
    kelvara::test::say(QStringLiteral("ready"));
    return app.exec();
}
