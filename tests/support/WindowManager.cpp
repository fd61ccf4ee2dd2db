#include "support/WindowManager.h"

#include "support/TestSupport.h"

#include <QFile>
#include <QStandardPaths>

namespace kelvara::test {

QString startOpenbox(QProcessEnvironment env, std::unique_ptr<QProcess>& process)
{
    if (QStandardPaths::findExecutable(QStringLiteral("openbox")).isEmpty())
        return QStringLiteral("openbox is not installed");
    // A settings folder of its own, so the user's settings play no part; it runs the startup
    // command once it manages the screen.
    const QString home = makeTempDir(QStringLiteral("openbox"));
    const QString ready = home + QStringLiteral("/ready");
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home);
    process = std::make_unique<QProcess>();
    process->setProcessEnvironment(env);
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process->start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable"), QStringLiteral("--startup"), QStringLiteral("touch ") + ready});
    const bool started =
        runUntil([&] { return QFile::exists(ready) || process->state() == QProcess::NotRunning; }, std::chrono::seconds(20))
        && QFile::exists(ready);
    return started ? QString() : QStringLiteral("openbox did not start");
}

} // namespace kelvara::test
