#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

namespace kelvara::test {

// A stand-in desktop service (a program of the tests) on a given session bus, that prints "ready"
// once it serves and then a line per event, and takes commands on its input.
class StandInProcess {
public:
    bool start(const QString& program, const QStringList& arguments, const QString& busAddress);
    ~StandInProcess();
    void stop();
    const QStringList& lines() const { return lines_; }
    // Waits (bounded) until a line starting with prefix was printed.
    bool waitFor(const QString& prefix);
    bool has(const QString& prefix) const;
    // Sends one command line and waits for its "ok" or "unknown" answer; true for "ok".
    bool command(const QString& line);

private:
    QProcess process_;
    QStringList lines_;
};

} // namespace kelvara::test
