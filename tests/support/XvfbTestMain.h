#pragma once

#include "support/Sandbox.h"
#include "support/TestSupport.h"
#include "support/XvfbServer.h"

#include <QApplication>
#include <QProcess>
#include <QStringList>

#include <gtest/gtest.h>

namespace kelvara::test {

// Runs xdotool with args on the server's display while this event loop keeps turning (a dialog it
// types into keeps answering); true when it ran and exited with 0.
inline bool xdotool(const XvfbServer& server, const QStringList& args)
{
    QProcess tool;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), server.display());
    tool.setProcessEnvironment(env);
    tool.start(QStringLiteral("xdotool"), args);
    if (!tool.waitForStarted(5000))
        return false;
    if (!runUntil([&] { return tool.state() == QProcess::NotRunning; }))
        return false;
    return tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
}

// The main of a widget test binary that runs on a private X server: the sandbox, the server (not
// for a listing of the tests; offscreen when it cannot start, so each test can say why), then the
// tests. started tells the tests whether the server runs.
inline int runTestsOnPrivateXServer(int argc, char** argv, XvfbServer& server, bool& started)
{
    installSandbox();
    bool listing = false;
    for (int i = 1; i < argc; ++i)
        listing = listing || QByteArray(argv[i]).startsWith("--gtest_list_tests");
    started = !listing && server.start();
    if (started) {
        qputenv("DISPLAY", server.display().toLocal8Bit());
        qputenv("QT_QPA_PLATFORM", "xcb");
    } else {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    removeSandbox();
    return result;
}

} // namespace kelvara::test
