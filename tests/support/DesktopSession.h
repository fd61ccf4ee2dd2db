#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

#include "support/PrivateSessionBus.h"
#include "support/XvfbServer.h"

#include <memory>

namespace kelvara::test {

// A private desktop for tests of X11 and accessibility: Xvfb on a display it picks itself, a private
// session bus and, when asked, the accessibility bus. Stopped (only what it started) when destroyed.
class DesktopSession {
public:
    DesktopSession() = default;
    ~DesktopSession();

    // Starts the services; on failure error() says which one.
    bool start(bool withAccessibility);
    QString error() const { return error_; }
    QString display() const { return display_; }
    QString busAddress() const { return bus_.address; }
    // The environment of a program that runs on this desktop (Qt on xcb, no Wayland).
    QProcessEnvironment environment() const;

    // Runs this test binary again with only testName on this desktop; returns its output, and
    // whether it passed in passed.
    QByteArray runChild(const QString& testName, bool* passed, int timeoutMs = 60000) const;

    // The variable that marks a child run.
    static bool isChild();

private:
    void stop();
    QString error_;
    QString display_;
    XvfbServer xvfb_;
    PrivateSessionBus bus_;
    std::unique_ptr<QProcess> accessibility_;
};

} // namespace kelvara::test

// Runs the body of a test on a private desktop: the parent starts the desktop and runs the same test
// in a child on it, where the body runs. Fails in CI when the desktop cannot start; skips elsewhere.
#define KELVARA_ON_PRIVATE_DESKTOP(suite, name, accessibility)                                                       \
    if (!kelvara::test::DesktopSession::isChild()) {                                                                 \
        kelvara::test::DesktopSession session;                                                                       \
        if (!session.start(accessibility)) {                                                                         \
            if (kelvara::test::inCI())                                                                               \
                FAIL() << session.error().toStdString();                                                             \
            GTEST_SKIP() << session.error().toStdString();                                                           \
        }                                                                                                            \
        bool passed = false;                                                                                         \
        const QByteArray output = session.runChild(QStringLiteral(#suite "." #name), &passed);                       \
        EXPECT_TRUE(passed) << output.toStdString();                                                                 \
        return;                                                                                                      \
    }
