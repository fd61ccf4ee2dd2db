// A stand-in desktop portal offering GlobalShortcuts on the session bus named by
// DBUS_SESSION_BUS_ADDRESS. Arguments: [--trigger TEXT] (the trigger the desktop binds) and
// [--answer-later] (bindings wait for "answer"). Prints "ready" once it owns the name, then one line
// per request ("bind <id> <preferred trigger> <description>", "close <session>"). Reads commands on
// stdin: "answer", "press <id>", "release <id>"; answers each with "ok" or "unknown".
#include "support/ShortcutPortalStandIn.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <cstdio>
#include <iostream>
#include <string>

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
    const auto say = [](const QString& line) {
        std::printf("%s\n", qPrintable(line));
        std::fflush(stdout);
    };
    portal.onEvent = say;
    QSocketNotifier input(0, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        std::string line;
        if (!std::getline(std::cin, line)) {
            input.setEnabled(false);
            return;
        }
        const QString command = QString::fromStdString(line).trimmed();
        bool done = false;
        if (command == QLatin1String("answer")) {
            portal.answerNow();
            done = true;
        } else if (command.startsWith(QLatin1String("press ")) || command.startsWith(QLatin1String("release "))) {
            done = portal.key(command.startsWith(QLatin1String("press ")), command.section(QLatin1Char(' '), 1));
        }
        say(done ? QStringLiteral("ok ") + command : QStringLiteral("unknown ") + command);
    });
    say(QStringLiteral("ready"));
    return app.exec();
}
