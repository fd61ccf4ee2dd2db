#include "core/common/Clock.h"
#include "platform/audio/PulseContext.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <thread>

using namespace kelvara;

namespace {

// A unix socket that takes connections into its backlog and never says a word: a wedged server.
class SilentServer {
public:
    explicit SilentServer(const QString& path)
    {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        const QByteArray p = path.toUtf8();
        std::strncpy(addr.sun_path, p.constData(), sizeof addr.sun_path - 1);
        ok_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd_, 8) == 0;
    }
    ~SilentServer()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    bool ok() const { return ok_; }

private:
    int fd_ = -1;
    bool ok_ = false;
};

} // namespace

TEST(PulseContext, RefusedServerFailsWithTheServerNamed)
{
    const QString server = QStringLiteral("unix:") + test::makeTempDir() + QStringLiteral("/no-server/native");
    PulseContext::Options options;
    options.server = server;
    try {
        PulseContext context(options);
        FAIL() << "connected to a server that does not exist";
    } catch (const PulseError& e) {
        EXPECT_TRUE(e.description().startsWith(QStringLiteral("Could not connect to the sound server (") + server))
            << e.description().toStdString();
    }
}

TEST(PulseContext, SilentServerFailsAtTheBoundInsteadOfHanging)
{
    const QString path = test::makeTempDir() + QStringLiteral("/native");
    SilentServer silent(path);
    ASSERT_TRUE(silent.ok());

    ManualClock clock;
    PulseContext::Options options;
    options.server = QStringLiteral("unix:") + path;
    options.timeoutMs = 5000;
    options.clock = &clock;
    std::optional<QString> error;
    std::atomic<bool> finished{false};
    std::thread connecting([&] {
        try {
            PulseContext context(options);
        } catch (const PulseError& e) {
            error = e.description();
        }
        finished = true;
    });
    ASSERT_TRUE(test::runUntil([&] { return clock.waiters() == 1; }));
    clock.advance(4999);
    EXPECT_FALSE(finished.load()) << "gave up before the bound";
    clock.advance(1);
    EXPECT_TRUE(test::runUntil([&] { return finished.load(); }));
    connecting.join();
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(*error, QStringLiteral("Could not connect: the sound server (unix:%1) did not answer within 5 s").arg(path));
}
