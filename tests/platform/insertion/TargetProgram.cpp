/*
 * Starts the insertion target program as a child process with Qt's Linux accessibility forced on,
 * keeps every line it writes to standard output, and lets a test wait on those lines or send it
 * commands. The waits run the event loop through runUntil, which lets readyReadStandardOutput fill
 * lines_.
 */
#include "TargetProgram.h"

#include "support/TestSupport.h"

namespace kelvara::test {

TargetProgram::TargetProgram(const QStringList& args)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
    process_.setProcessEnvironment(env);
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QObject::connect(&process_, &QProcess::readyReadStandardOutput, [this] {
        // canReadLine holds only for a whole line, so a partial one waits for the next signal;
        // chopped(1) drops its newline.
        while (process_.canReadLine())
            lines_ << QString::fromUtf8(process_.readLine()).chopped(1);
    });
    process_.start(QStringLiteral(KELVARA_INSERTION_TARGET), args);
}

TargetProgram::~TargetProgram()
{
    // Kills first, then reaps the child for up to 5 seconds before process_ goes.
    process_.kill();
    process_.waitForFinished(5000);
}

bool TargetProgram::waitReady()
{
    // Exactly one line containing READY counts, so a second READY also fails the wait.
    return runUntil([&] { return lines_.filter(QStringLiteral("READY")).size() == 1; });
}

bool TargetProgram::waitFor(const QString& line) { return runUntil([&] { return lines_.contains(line); }); }

// The newline ends the command line the target reads with fgets.
void TargetProgram::send(const QByteArray& command) { process_.write(command + '\n'); }

} // namespace kelvara::test
