/*
 * Tests how the Linux audio classes behave when the PulseAudio server is missing or never answers.
 * A socket path that does not exist stands for a refused server. SilentServer listens on a real
 * socket but never replies, so a connect waits on the injected ManualClock until the test advances
 * it to the bound. Each such case runs the blocking call on a thread, waits until the clock has
 * exactly one waiter, and advances to 1 ms short of the bound to check the call has not given up.
 * It then advances the last millisecond and expects an unreachable error that names the server.
 */
#include "core/common/Clock.h"
#include "platform/audio/AudioPlatform.h"
#include "platform/audio/PulseContext.h"
#include "platform/audio/PulseDeviceList.h"
#include "platform/audio/PulseInputEngine.h"
#include "platform/audio/PulsePermissionProbe.h"
#include "platform/audio/PulseSystemAudioStream.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <pulse/def.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <functional>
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
        // addr{} zeroes the struct and strncpy copies at most sizeof sun_path - 1 bytes, so the
        // last byte stays zero and a path that is too long is cut rather than left unterminated.
        std::strncpy(addr.sun_path, p.constData(), sizeof addr.sun_path - 1);
        // ok_ is true only if socket, bind and listen all succeed. With listen and no accept,
        // connections sit in the backlog, which is what keeps a client waiting.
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

// Whether call throws the platform's error for a server that cannot be reached.
bool failsAsUnreachable(const std::function<void()>& call)
{
    // Any other exception type passes through to the caller. A call that throws nothing returns
    // false, as does an AudioPlatformError that is not flagged unreachable.
    try {
        call();
    } catch (const AudioPlatformError& e) {
        return e.isServerUnreachable();
    }
    return false;
}

} // namespace

TEST(PulseError, OnlyAServerThatCannotBeReachedCountsAsUnreachable)
{
    // Only refused, terminated and timed-out connections count as unreachable; a missing entity,
    // denied access, an unknown error and -1 do not.
    const std::pair<int, bool> table[] = {
        {PA_ERR_CONNECTIONREFUSED, true}, {PA_ERR_CONNECTIONTERMINATED, true}, {PA_ERR_TIMEOUT, true},
        {PA_ERR_NOENTITY, false},         {PA_ERR_ACCESS, false},              {PA_ERR_UNKNOWN, false},
        {-1, false},
    };
    for (const auto& [status, unreachable] : table)
        EXPECT_EQ(PulseError(QStringLiteral("x"), status).isServerUnreachable(), unreachable) << status;
}

TEST(PulseContext, RefusedServerFailsWithTheServerNamed)
{
    // makeTempDir gives a fresh directory, so no-server/native is a path with nothing behind it.
    const QString server = QStringLiteral("unix:") + test::makeTempDir() + QStringLiteral("/no-server/native");
    PulseContext::Options options;
    options.server = server;
    try {
        PulseContext context(options);
        FAIL() << "connected to a server that does not exist";
    } catch (const PulseError& e) {
        // The description must begin with the fixed text followed by the server, e.g. "Could not
        // connect to the sound server (unix:<dir>/no-server/native".
        EXPECT_TRUE(e.description().startsWith(QStringLiteral("Could not connect to the sound server (") + server))
            << e.description().toStdString();
        EXPECT_TRUE(e.isServerUnreachable());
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
    // With a 5000 ms bound on the manual clock, 4999 ms must leave the connect waiting and the
    // 5000th ms must end it.
    options.timeoutMs = 5000;
    options.clock = &clock;
    std::optional<QString> error;
    bool unreachable = false;
    std::atomic<bool> finished{false};
    std::thread connecting([&] {
        try {
            PulseContext context(options);
        } catch (const PulseError& e) {
            error = e.description();
            unreachable = e.isServerUnreachable();
        }
        finished = true;
    });
    // One waiter shows that the connect has begun waiting on the clock; advancing before that
    // point could let the time pass before the wait starts.
    ASSERT_TRUE(test::runUntil([&] { return clock.waiters() == 1; }));
    clock.advance(4999);
    EXPECT_FALSE(finished.load()) << "gave up before the bound";
    clock.advance(1);
    EXPECT_TRUE(test::runUntil([&] { return finished.load(); }));
    // The thread is joined before error and unreachable are read, since the thread writes them
    // without a lock.
    connecting.join();
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(*error, QStringLiteral("Could not connect: the sound server (unix:%1) did not answer within 5 s").arg(path));
    EXPECT_TRUE(unreachable);
}

// Every Linux audio class with no server to reach: clear errors and empty answers, no hang.
TEST(PulsePlatform, NoServerGivesErrorsAndEmptyAnswers)
{
    const QString dead = QStringLiteral("unix:") + test::makeTempDir() + QStringLiteral("/gone/native");

    // Every call on this engine is tried against the same dead server.
    PulseInputEngine engine(PulseInputEngine::Options{dead});
    // No server is not a device without a format: the engine says why it knows nothing.
    EXPECT_TRUE(failsAsUnreachable([&] { engine.setInputDevice(1); }));
    EXPECT_TRUE(failsAsUnreachable([&] { engine.inputFormat(); }));
    // installTap is expected not to throw without a server, unlike start.
    engine.installTap(4096, [](const AudioBuffer&) {});
    try {
        engine.start();
        FAIL() << "the microphone started without a server";
    } catch (const AudioPlatformError& e) {
        EXPECT_TRUE(e.description().startsWith(QStringLiteral("Could not connect to the sound server (") + dead))
            << e.description().toStdString();
        // The status must be positive; by the table above, -1 would not count as unreachable.
        EXPECT_GT(e.status(), 0);
        EXPECT_TRUE(e.isServerUnreachable());
    }
    // After a failed start the engine must not be running, and pause and stop must not throw.
    EXPECT_FALSE(engine.isRunning());
    engine.pause();
    engine.stop();

    PulseSystemAudioStream system(PulseSystemAudioStream::Options{dead});
    EXPECT_TRUE(failsAsUnreachable([&] { system.start([](const AudioBuffer&) {}, [](const AudioPlatformError&) {}); }));
    system.stop();

    PulseDeviceList devices(PulseDeviceList::Options{dead});
    devices.setChangeHandler([] {});
    EXPECT_TRUE(devices.inputDevices().empty());
    EXPECT_FALSE(devices.defaultInputDevice().has_value());

    PulsePermissionProbe probe(PulsePermissionProbe::Options{dead});
    // With no server, the probe still reports the microphone as authorized, while the system-audio
    // probe returns false.
    EXPECT_EQ(probe.microphoneStatus(), MicrophoneAuthorization::authorized);
    EXPECT_FALSE(probe.probeSystemAudio());
}

// The engines the application makes find the server through PULSE_SERVER like every client.
TEST(PulsePlatform, FactoryEngineFailsClearlyWhenPulseServerIsDead)
{
    const QString dead = QStringLiteral("unix:") + test::makeTempDir() + QStringLiteral("/gone/native");
    // The factory engines are made without options, so they can reach the dead server only through
    // this variable.
    qputenv("PULSE_SERVER", dead.toUtf8());
    auto engine = AudioPlatform::makeInputEngine();
    engine->installTap(4096, [](const AudioBuffer&) {});
    try {
        engine->start();
        FAIL() << "the microphone started without a server";
    } catch (const AudioPlatformError& e) {
        EXPECT_TRUE(e.description().contains(dead)) << e.description().toStdString();
    }
    EXPECT_THROW(AudioPlatform::makeSystemAudioStream()->start([](const AudioBuffer&) {}, [](const AudioPlatformError&) {}),
                 AudioPlatformError);
}

// A wedged server is told as such by every engine call that asks it something, at the bound: the
// format in particular is not taken to be invalid.
TEST(PulsePlatform, EngineGivesUpOnASilentServerAtItsBound)
{
    const QString path = test::makeTempDir() + QStringLiteral("/native");
    SilentServer silent(path);
    ASSERT_TRUE(silent.ok());
    const std::pair<const char*, std::function<void(PulseInputEngine&)>> calls[] = {
        {"start", [](PulseInputEngine& e) { e.start(); }},
        {"inputFormat", [](PulseInputEngine& e) { e.inputFormat(); }},
        {"setInputDevice", [](PulseInputEngine& e) { e.setInputDevice(1); }},
    };
    for (const auto& [name, call] : calls) {
        // Each call gets a fresh clock and engine, so the waiter count starts at zero and one
        // call's state cannot end another call's wait.
        ManualClock clock;
        PulseInputEngine engine(PulseInputEngine::Options{QStringLiteral("unix:") + path, 5000, &clock});
        std::optional<QString> error;
        bool unreachable = false;
        std::atomic<bool> finished{false};
        // call is copied into the lambda through an init-capture.
        std::thread asking([&, call = call] {
            try {
                call(engine);
            } catch (const AudioPlatformError& e) {
                error = e.description();
                unreachable = e.isServerUnreachable();
            }
            finished = true;
        });
        const bool waiting = test::runUntil([&] { return clock.waiters() == 1; });
        clock.advance(4999);
        EXPECT_FALSE(finished.load()) << name << " gave up before the bound";
        clock.advance(1);
        EXPECT_TRUE(test::runUntil([&] { return finished.load(); })) << name;
        asking.join();
        // waiting is asserted only after the join, so the thread is joined even when the clock
        // never saw a waiter; returning earlier would destroy a joinable std::thread, which
        // terminates the process.
        ASSERT_TRUE(waiting) << name;
        ASSERT_TRUE(error.has_value()) << name;
        // Only the ending of the message is required to be the same for all three calls.
        EXPECT_TRUE(error->endsWith(QStringLiteral("did not answer within 5 s"))) << name << ": " << error->toStdString();
        EXPECT_TRUE(unreachable) << name;
        EXPECT_FALSE(engine.isRunning()) << name;
    }
}
