#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

namespace kelvara::test {

// The stand-in desktop notification server (tests/platform/detection/FakeNotificationServer) on a
// given session bus; keeps every line it prints ("notify <urgency> <category> <title>", then
// "expire <timeout> <category>" and "actions <id> <key>=<title>|…"; "update <id> <body>"; "close <id>";
// "held <title>" for a notification it holds).
class NotificationServerProcess {
public:
    // program: the server's path; firstId: where its notification ids start; options: more of its
    // arguments ("--hold").
    bool start(const QString& program, const QString& busAddress, const QString& firstId = QStringLiteral("0"),
               const QStringList& options = {});
    ~NotificationServerProcess();
    void stop();
    const QStringList& lines() const { return lines_; }
    bool waitFor(const QString& line);

private:
    QProcess process_;
    QStringList lines_;
};

} // namespace kelvara::test
