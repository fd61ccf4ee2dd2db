#include "platform/desktop/PseudoTerminalProbe.h"
#include "support/TestSupport.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

using namespace kelvara;

namespace {

// A process folder as /proc lays it out: fd/<n> links whose text is what the descriptor is.
void link(const QString& at, const QByteArray& target)
{
    ASSERT_EQ(::symlink(target.constData(), QFile::encodeName(at).constData()), 0) << at.toStdString();
}

} // namespace

TEST(PseudoTerminalProbe, AProcessHoldingAPtyMasterIsATerminal)
{
    const qint64 self = ::getpid();
    // Nothing in a test process holds a master at first (its own terminal, if any, is a slave).
    EXPECT_EQ(holdsPseudoTerminalMaster(self), std::optional<bool>(false));
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    EXPECT_EQ(holdsPseudoTerminalMaster(self), std::optional<bool>(true));
    ::close(master);
    EXPECT_EQ(holdsPseudoTerminalMaster(self), std::optional<bool>(false));

    // A pid no process can have, or none at all: unknown, not "no".
    for (const qint64 pid : {qint64(0), qint64(-1), qint64(4194305), qint64(1) << 40})
        EXPECT_EQ(holdsPseudoTerminalMaster(pid), std::nullopt) << pid;
}

// The pid comes from another client's window: whatever its folder holds, only its own fd links are
// read, never followed, and only for a process of this user.
TEST(PseudoTerminalProbe, OnlyTheProcessOwnFdLinksAreRead)
{
    const QString root = test::makeTempDir(QStringLiteral("proc"));
    QDir dir(root);
    struct Case {
        const char* pid;
        std::optional<bool> held;
    };
    // 10: a terminal; 11: a slave, a socket and a link that only looks like a descriptor; 12: its fd
    // folder is a link to 10's; 13: the process folder itself is a link; 14: no fd folder.
    ASSERT_TRUE(dir.mkpath(QStringLiteral("10/fd")) && dir.mkpath(QStringLiteral("11/fd")) && dir.mkpath(QStringLiteral("12"))
                && dir.mkpath(QStringLiteral("14")));
    link(root + "/10/fd/0", "/dev/pts/3");
    link(root + "/10/fd/7", "/dev/ptmx");
    link(root + "/11/fd/0", "/dev/pts/3");
    link(root + "/11/fd/4", "socket:[12345]");
    link(root + "/11/fd/ptmx", "/dev/ptmx");
    link(root + "/11/fd/5", "/dev/ptmx/../null");
    link(root + "/12/fd", root.toUtf8() + "/10/fd");
    link(root + "/13", root.toUtf8() + "/10");
    const Case cases[] = {{"10", true}, {"11", false}, {"12", std::nullopt}, {"13", std::nullopt}, {"14", std::nullopt},
                          {"15", std::nullopt}};
    for (const auto& c : cases)
        EXPECT_EQ(holdsPseudoTerminalMaster(QByteArray(c.pid).toLongLong(), root), c.held) << c.pid;

    // A process of another user is not looked into.
    if (::geteuid() == 0) {
        ASSERT_EQ(::lchown(QFile::encodeName(root + "/10").constData(), 65534, 65534), 0);
        EXPECT_EQ(holdsPseudoTerminalMaster(10, root), std::nullopt);
    }

    // More descriptors than the bound: unknown, however many there are.
    ASSERT_TRUE(dir.mkpath(QStringLiteral("20/fd")));
    for (int fd = 0; fd <= kMaxDescriptorsRead; ++fd)
        link(root + "/20/fd/" + QString::number(fd), "/dev/null");
    EXPECT_EQ(holdsPseudoTerminalMaster(20, root), std::nullopt);
    EXPECT_EQ(holdsPseudoTerminalMaster(20, root + "/missing"), std::nullopt);
}
