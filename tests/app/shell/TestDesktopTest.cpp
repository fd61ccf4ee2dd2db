#include "support/TestSupport.h"
#include "support/XvfbServer.h"

#include <QFile>
#include <QScopeGuard>
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

using namespace kelvara::test;

// The desktop the end-to-end tests start on: a program started right after it must find its display
// answering, and a display another test has just stopped must never be handed out again while
// anything of its server is left.

TEST(TestDesktop, AStartedDisplayAcceptsAClientAndAStoppedOneIsNotHandedOutAgain)
{
    XvfbServer first;
    KELVARA_REQUIRE_STARTED(first.start(), first.error());
    const QString firstDisplay = first.display();
    EXPECT_TRUE(XvfbServer::acceptsConnection(firstDisplay)) << firstDisplay.toStdString();
    const int firstNumber = firstDisplay.mid(1).toInt();
    EXPECT_TRUE(XvfbServer::displayInUse(firstNumber));

    first.stop();
    EXPECT_FALSE(XvfbServer::displayInUse(firstNumber)) << "lock file or socket left behind on " << firstDisplay.toStdString();
    EXPECT_FALSE(XvfbServer::acceptsConnection(firstDisplay));

    // The next test's server starts while the old number's socket may still be closing elsewhere.
    XvfbServer second;
    KELVARA_REQUIRE_STARTED(second.start(), second.error());
    EXPECT_NE(second.display(), firstDisplay);
    EXPECT_TRUE(XvfbServer::acceptsConnection(second.display()));
}

// Every trace an X server leaves on a display number keeps the number taken: its lock file, its
// socket file, and a socket still bound to its abstract name after both files are gone.
TEST(TestDesktop, AnyTraceOfAServerKeepsItsNumberTaken)
{
    // A number below the range the servers are given, so no test's server meets these traces.
    int number = 250;
    while (XvfbServer::displayInUse(number) && number < 290)
        ++number;
    ASSERT_FALSE(XvfbServer::displayInUse(number));
    const QString lock = QStringLiteral("/tmp/.X%1-lock").arg(number);
    const QString socketFile = QStringLiteral("/tmp/.X11-unix/X%1").arg(number);
    auto cleanUp = qScopeGuard([&] {
        QFile::remove(lock);
        QFile::remove(socketFile);
    });

    {
        QFile file(lock);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("      4242\n");
    }
    EXPECT_TRUE(XvfbServer::displayInUse(number)) << "lock file";
    QFile::remove(lock);

    {
        QFile file(socketFile);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << "no /tmp/.X11-unix";
    }
    EXPECT_TRUE(XvfbServer::displayInUse(number)) << "socket file";
    QFile::remove(socketFile);

    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    auto closeSocket = qScopeGuard([&] { ::close(fd); });
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray name = socketFile.toLatin1();
    std::memcpy(address.sun_path + 1, name.constData(), size_t(name.size()));
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), socklen_t(offsetof(sockaddr_un, sun_path) + 1 + name.size())), 0);
    ASSERT_EQ(::listen(fd, 1), 0);
    EXPECT_TRUE(XvfbServer::displayInUse(number)) << "abstract socket";
    closeSocket.dismiss();
    ::close(fd);
    EXPECT_FALSE(XvfbServer::displayInUse(number));
}
