#pragma once

#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <iosfwd>

// Readable test output for texts: a failed EXPECT_EQ on QStrings or QStringLists shows the texts,
// where gtest on its own shows each character as "2-byte object <52-00>". In QString's namespace
// (the global one), where gtest looks for a PrintTo. Every test's sources see these (the test
// support library's compile options include this header), so gtest prints a QString the same way
// in every file of a test program.
void PrintTo(const QString& text, std::ostream* out);
void PrintTo(const QStringList& texts, std::ostream* out);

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
// True when running under CI (CI=true or CI=1, nothing else): tests that need a service fail instead of skipping.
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
