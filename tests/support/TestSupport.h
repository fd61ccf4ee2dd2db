#pragma once

#include <QString>

#include <chrono>
#include <functional>

namespace kelvara::test {

// Spins the Qt event loop until cond() holds or the safety deadline passes; returns cond().
// The deadline only keeps a broken test from hanging: outcomes never depend on it.
bool runUntil(const std::function<bool()>& cond, std::chrono::milliseconds safety = std::chrono::seconds(20));
// Processes the events queued so far (for work posted with onMain).
void processEvents();
// The folder that holds this process's HOME and XDG folders (a fresh temp folder per test process).
QString sandboxDir();
// A fresh empty folder inside the sandbox.
QString makeTempDir(const QString& name = QStringLiteral("tmp"));
// Where tests put files for a person to look at (screenshots); created on demand.
QString outputDir();
// Path of a file under tests/fixtures.
QString fixture(const QString& relative);
// True when running under CI (CI=true): tests that need a service fail instead of skipping.
bool inCI();

} // namespace kelvara::test

// For a service the test starts itself (Xvfb, a bus, a sound server): when it could not start the
// test fails in CI and skips elsewhere, with the reason.
#define KELVARA_REQUIRE_STARTED(started, reason)                                                     \
    do {                                                                                             \
        if (!(started)) {                                                                            \
            if (::kelvara::test::inCI())                                                             \
                FAIL() << (reason).toStdString();                                                    \
            GTEST_SKIP() << (reason).toStdString();                                                  \
        }                                                                                            \
    } while (0)
