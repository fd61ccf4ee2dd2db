#pragma once

#include <QProcess>
#include <QStringList>

namespace kelvara::test {

// The insertion target program (a focused text field), started on the current desktop with
// accessibility on; keeps every line it reports.
class TargetProgram {
public:
    explicit TargetProgram(const QStringList& args = {});
    ~TargetProgram();

    // Until it reports READY (its window active and focused).
    bool waitReady();
    bool waitFor(const QString& line);
    void send(const QByteArray& command);
    const QStringList& lines() const { return lines_; }
    QString last() const { return lines_.isEmpty() ? QString() : lines_.last(); }

private:
    QProcess process_;
    QStringList lines_;
};

} // namespace kelvara::test
