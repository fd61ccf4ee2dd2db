#pragma once

#include "support/Sandbox.h"
#include "support/XvfbServer.h"

#include <QApplication>

#include <gtest/gtest.h>

namespace kelvara::test {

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
