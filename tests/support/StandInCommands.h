#pragma once

// The stand-in's side of StandInProcess: a line on stdout per event, and commands the test writes
// to stdin, a line each, answered with "ok <command>" or "unknown <command>".
#include <QObject>
#include <QSocketNotifier>
#include <QString>

#include <cstdio>
#include <functional>
#include <iostream>
#include <string>

namespace kelvara::test {

inline void say(const QString& line)
{
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}

// Runs each command through run (true: done) until stdin ends; the reader lives as long as parent.
inline void answerCommands(QObject* parent, std::function<bool(const QString&)> run)
{
    auto* input = new QSocketNotifier(0, QSocketNotifier::Read, parent);
    QObject::connect(input, &QSocketNotifier::activated, input, [input, run = std::move(run)] {
        std::string line;
        if (!std::getline(std::cin, line)) {
            input->setEnabled(false);
            return;
        }
        const QString command = QString::fromStdString(line).trimmed();
        say((run(command) ? QStringLiteral("ok ") : QStringLiteral("unknown ")) + command);
    });
}

} // namespace kelvara::test
