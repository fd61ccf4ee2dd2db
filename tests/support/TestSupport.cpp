/*
 * Holds helpers shared by the test programs. The gtest printers show a QString or QStringList as
 * quoted text. runUntil turns the event loop under a deadline. Other helpers build folder paths
 * inside the sandbox, the output folder and the fixtures folder, and tell whether the tests run
 * under CI.
 */
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QThread>
#include <QUuid>

#include <ostream>

void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

// Prints ["a", "b"] as { "a", "b" } and an empty list as {}.
void PrintTo(const QStringList& texts, std::ostream* out)
{
    *out << '{';
    for (qsizetype i = 0; i < texts.size(); ++i) {
        *out << (i == 0 ? " " : ", ");
        PrintTo(texts[i], out);
    }
    *out << (texts.isEmpty() ? "}" : " }");
}

namespace kelvara::test {

bool runUntil(const std::function<bool()>& cond, std::chrono::milliseconds safety)
{
    QElapsedTimer timer;
    timer.start();
    while (!cond()) {
        // Past the deadline, cond is checked once more, so a condition met during the last pass
        // still counts.
        if (timer.elapsed() > safety.count())
            return cond();
        // Each pass handles events for up to 10 ms, delivers posted events and sleeps 1 ms, so the
        // loop does not spin the processor flat out.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QCoreApplication::sendPostedEvents();
        QThread::msleep(1);
    }
    return true;
}

void processEvents()
{
    // Three rounds also deliver events that were posted while earlier ones were handled.
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

QString sandboxDir() { return qEnvironmentVariable("KELVARA_TEST_SANDBOX"); }

QString makeTempDir(const QString& name)
{
    // The name gets the first 8 hex digits of a random UUID, e.g. "tmp-1a2b3c4d", so repeated
    // calls with one name get separate folders.
    const QString path = sandboxDir() + QStringLiteral("/") + name + QStringLiteral("-")
        + QUuid::createUuid().toString(QUuid::Id128).left(8);
    QDir().mkpath(path);
    return path;
}

QString outputDir()
{
    // Both folder macros are fixed when the code is compiled.
    const QString path = QStringLiteral(KELVARA_TEST_OUTPUT_DIR);
    QDir().mkpath(path);
    return path;
}

QString fixture(const QString& relative) { return QStringLiteral(KELVARA_FIXTURES_DIR "/") + relative; }

bool inCI()
{
    // Only the values CI services set: CI=false or CI=0 on a developer's machine is not CI.
    const QString ci = qEnvironmentVariable("CI");
    return ci == QLatin1String("true") || ci == QLatin1String("1");
}

} // namespace kelvara::test
