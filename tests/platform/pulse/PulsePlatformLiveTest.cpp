// The Linux audio classes on the test server: microphone engine, system-audio stream, device list
// and permission probe.
#include "LiveAudio.h"

#include "platform/audio/PulseDeviceList.h"
#include "platform/audio/PulseInputEngine.h"
#include "platform/audio/PulsePermissionProbe.h"
#include "platform/audio/PulseSystemAudioStream.h"
#include "support/PrivatePulseServer.h"
#include "support/TestSupport.h"

#include <QFile>
#include <QProcess>

#include <csignal>
#include <thread>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>

using namespace kelvara;

namespace {

class PulsePlatformLive : public test::OnLiveServer {
protected:

    // Loads a module for the duration of the test; its index, or empty on failure.
    QString loadModule(const QStringList& args)
    {
        QProcess pactl;
        pactl.start(QStringLiteral("pactl"), QStringList{QStringLiteral("load-module")} + args);
        if (!pactl.waitForFinished(10000) || pactl.exitCode() != 0)
            return {};
        const QString index = QString::fromUtf8(pactl.readAllStandardOutput()).trimmed();
        modules.prepend(index);
        return index;
    }
    // A source of that name for the duration of the test, as a device that is plugged in: a null
    // sink's monitor remapped (PipeWire's pulse server has no null source). The remap's module is
    // loaded last, so it is the first of modules: unloading it unplugs the source. False on failure.
    bool addSource(const QString& name)
    {
        return !loadModule({QStringLiteral("module-null-sink"), QStringLiteral("sink_name=") + name + QStringLiteral("_sink")}).isEmpty()
            && !loadModule({QStringLiteral("module-remap-source"), QStringLiteral("source_name=") + name,
                            QStringLiteral("master=") + name + QStringLiteral("_sink.monitor")})
                    .isEmpty();
    }
    static void pactl(const QStringList& args) { QProcess::execute(QStringLiteral("pactl"), args); }
    void TearDown() override
    {
        if (!restoreSink.isEmpty())
            pactl({QStringLiteral("set-default-sink"), restoreSink});
        for (const QString& m : modules)
            pactl({QStringLiteral("unload-module"), m});
    }

    QStringList modules;
    QString restoreSink;
};
KELVARA_ON_BOTH_SERVERS(PulsePlatformLive);

// First channel of every buffer, and how many buffers came.
struct Tap {
    std::mutex mutex;
    std::vector<float> mono;
    AudioFormat format;
    std::atomic<int> buffers{0};
    void operator()(const AudioBuffer& b)
    {
        std::lock_guard lock(mutex);
        format = b.format;
        for (qint64 i = 0; i < b.frameCount; ++i)
            mono.push_back(b.data[i * b.format.channelCount]);
        ++buffers;
    }
    size_t frames()
    {
        std::lock_guard lock(mutex);
        return mono.size();
    }
    std::vector<float> last(size_t count)
    {
        std::lock_guard lock(mutex);
        count = std::min(count, mono.size());
        return std::vector<float>(mono.end() - qint64(count), mono.end());
    }
    // Whether the last second holds the tone. A player started beside the stream is heard late on
    // a busy machine, and up to 2 s later still while an idle sink plays a new player late.
    bool toneInTheLastSecond(int sampleRate, double frequencyHz)
    {
        if (frames() < size_t(sampleRate))
            return false;
        const auto heard = last(size_t(sampleRate));
        return test::rms(heard) > 0.1 && test::toneShare(heard, sampleRate, frequencyHz) > 0.9;
    }
};

} // namespace

TEST_P(PulsePlatformLive, DeviceListShowsSourcesThatAreNotMonitorsAndFollowsChanges)
{
    PulseDeviceList list;
    std::atomic<int> changes{0};
    list.setChangeHandler([&] { ++changes; });

    const auto devices = list.inputDevices();
    const auto mic = std::find_if(devices.begin(), devices.end(),
                                  [](const AudioDeviceInfo& d) { return d.uid == QStringLiteral("kelvara_test_mic"); });
    ASSERT_NE(mic, devices.end());
    EXPECT_EQ(mic->name, QStringLiteral("Kelvara-Test-Mic"));
    EXPECT_GE(mic->inputChannels, 1);
    for (const AudioDeviceInfo& d : devices)
        EXPECT_FALSE(d.uid.value_or(QString()).endsWith(QStringLiteral(".monitor"))) << d.uid->toStdString();
    EXPECT_EQ(list.defaultInputDevice(), mic->id);

    ASSERT_TRUE(addSource(QStringLiteral("kelvara_probe_source")));
    // The null sink's monitor comes first and is announced too: the list is read again at each
    // look until the remapped source is in it.
    const auto listedWithTheNewSource = [&] {
        return changes.load() >= 1 && list.inputDevices().size() == devices.size() + 1;
    };
    EXPECT_TRUE(test::runUntil(listedWithTheNewSource));
}

// A list that goes while it tells of a change waits for its handler to finish before the handler
// goes: what the handler holds (here a watch that notes when it is destroyed) is never taken from
// under it.
TEST_P(PulsePlatformLive, ADeviceListThatGoesWaitsForTheChangeHandlerItIsRunning)
{
    struct Flags {
        std::atomic<bool> entered{false};
        std::atomic<bool> running{false};
        std::atomic<bool> goneWhileRunning{false};
    } flags;
    struct Watch {
        Flags* flags;
        ~Watch()
        {
            if (flags->running)
                flags->goneWhileRunning = true;
        }
    };
    {
        PulseDeviceList list;
        auto watch = std::make_shared<Watch>(Watch{&flags});
        list.setChangeHandler([watch, f = &flags] {
            Flags* const flags = f; // read while the handler is surely alive
            if (flags->entered.exchange(true))
                return;
            flags->running = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            flags->running = false;
        });
        watch.reset(); // the handler holds the only one
        ASSERT_FALSE(list.inputDevices().empty());
        ASSERT_TRUE(addSource(QStringLiteral("kelvara_passing_source")));
        ASSERT_TRUE(test::runUntil([&] { return flags.entered.load(); }));
    }
    EXPECT_FALSE(flags.goneWhileRunning.load());
}

TEST_P(PulsePlatformLive, InputEngineRecordsTheChosenSourcePausesAndStops)
{
    const QString tone = test::makeTone(test::makeTempDir(), 440, 8);
    ASSERT_FALSE(tone.isEmpty());
    PulseDeviceList list;
    const auto mic = list.defaultInputDevice();
    ASSERT_TRUE(mic.has_value());

    PulseInputEngine engine;
    EXPECT_NE(engine.setInputDevice(999999), 0);
    EXPECT_EQ(engine.setInputDevice(*mic), 0);
    EXPECT_EQ(engine.sourceName(), QStringLiteral("kelvara_test_mic"));
    const AudioFormat format = engine.inputFormat();
    ASSERT_TRUE(format.isValid());

    Tap tap;
    engine.installTap(4096, [&](const AudioBuffer& b) { tap(b); });
    std::atomic<int> changes{0};
    engine.setConfigurationChangeHandler([&] { ++changes; });
    engine.start();
    EXPECT_TRUE(engine.isRunning());
    // Started means delivering: a recording's two sides begin together only then.
    EXPECT_GT(tap.buffers.load(), 0);
    EXPECT_EQ(engine.inputFormat(), format);

    test::Player player(tone, server.micSink);
    ASSERT_TRUE(test::runUntil([&] { return tap.toneInTheLastSecond(int(format.sampleRate), 440); }, std::chrono::seconds(30)));
    EXPECT_EQ(tap.format, format);

    engine.pause();
    EXPECT_FALSE(engine.isRunning());
    const int whilePaused = tap.buffers.load();
    engine.start();
    EXPECT_TRUE(engine.isRunning());
    ASSERT_TRUE(test::runUntil([&] { return tap.buffers.load() > whilePaused; }));

    engine.stop();
    const int afterStop = tap.buffers.load();
    EXPECT_FALSE(engine.isRunning());
    test::processEvents();
    EXPECT_EQ(tap.buffers.load(), afterStop);
    EXPECT_EQ(changes.load(), 0);
}

TEST_P(PulsePlatformLive, InputEngineReportsTheLossOfItsSource)
{
    ASSERT_TRUE(addSource(QStringLiteral("kelvara_unplugged")));
    const QString module = modules.first();
    PulseDeviceList list;
    const auto devices = list.inputDevices();
    const auto usb = std::find_if(devices.begin(), devices.end(),
                                  [](const AudioDeviceInfo& d) { return d.uid == QStringLiteral("kelvara_unplugged"); });
    ASSERT_NE(usb, devices.end());

    PulseInputEngine engine;
    ASSERT_EQ(engine.setInputDevice(usb->id), 0);
    std::atomic<int> changes{0};
    engine.setConfigurationChangeHandler([&] { ++changes; });
    engine.installTap(4096, [](const AudioBuffer&) {});
    engine.start();

    pactl({QStringLiteral("unload-module"), module});
    modules.removeFirst();
    ASSERT_TRUE(test::runUntil([&] { return changes.load() >= 1; }));
    // The server either moved the stream to the default source or ended it; either way the capture
    // is told and can check the engine.
    EXPECT_TRUE(!engine.isRunning() || engine.sourceName() != QStringLiteral("kelvara_unplugged"));
}

TEST_P(PulsePlatformLive, InputEngineOnTheDefaultSourceReportsANewDefault)
{
    PulseInputEngine engine;
    std::atomic<int> changes{0};
    engine.setConfigurationChangeHandler([&] { ++changes; });
    engine.installTap(4096, [](const AudioBuffer&) {});
    engine.start();
    const QString before = engine.sourceName();

    ASSERT_TRUE(addSource(QStringLiteral("kelvara_new_default")));
    pactl({QStringLiteral("set-default-source"), QStringLiteral("kelvara_new_default")});
    const bool changed = test::runUntil([&] { return changes.load() >= 1; });
    pactl({QStringLiteral("set-default-source"), before});
    EXPECT_TRUE(changed);
}

TEST_P(PulsePlatformLive, SystemAudioRecordsTheDefaultSinkAndFollowsIt)
{
    const QString tone = test::makeTone(test::makeTempDir(), 1000, 8);
    ASSERT_FALSE(tone.isEmpty());
    PulseSystemAudioStream stream;
    Tap tap;
    std::atomic<int> stops{0};
    stream.start([&](const AudioBuffer& b) { tap(b); }, [&](const AudioPlatformError&) { ++stops; });
    EXPECT_EQ(stream.sourceName(), server.systemSink + QStringLiteral(".monitor"));
    // The start does not wait for the monitor's first samples: they come at the sink's next render.
    EXPECT_TRUE(test::runUntil([&] { return tap.buffers.load() > 0; }));

    test::Player player(tone, server.systemSink);
    ASSERT_TRUE(test::runUntil([&] { return tap.toneInTheLastSecond(48000, 1000); }, std::chrono::seconds(30)));
    EXPECT_EQ(tap.format, SystemAudioStream::deliveredFormat());
    player.stop();

    // Headphones plugged in: a new default sink takes the stream along.
    ASSERT_FALSE(loadModule({QStringLiteral("module-null-sink"), QStringLiteral("sink_name=kelvara_headphones")}).isEmpty());
    restoreSink = server.systemSink;
    pactl({QStringLiteral("set-default-sink"), QStringLiteral("kelvara_headphones")});
    EXPECT_TRUE(test::runUntil([&] { return stream.sourceName() == QStringLiteral("kelvara_headphones.monitor"); }));

    stream.stop();
    const int afterStop = tap.buffers.load();
    test::processEvents();
    EXPECT_EQ(tap.buffers.load(), afterStop);
    EXPECT_EQ(stops.load(), 0);
}

TEST_P(PulsePlatformLive, PermissionProbeSeesTheServerAndItsSink)
{
    PulsePermissionProbe probe;
    EXPECT_EQ(probe.microphoneStatus(), MicrophoneAuthorization::authorized);
    EXPECT_TRUE(probe.probeSystemAudio());
}

// A sound server of this test's own that it kills (as when PipeWire restarts): every class notices.
TEST_P(PulsePlatformLive, ServerThatDiesIsNoticedByEveryClass)
{
    test::PrivatePulseServer doomed(GetParam());
    KELVARA_REQUIRE_STARTED(doomed.start(), doomed.error());
    const QString address = doomed.address();

    PulseDeviceList list(PulseDeviceList::Options{address});
    std::atomic<int> listChanges{0};
    list.setChangeHandler([&] { ++listChanges; });
    ASSERT_FALSE(list.inputDevices().empty());
    PulseInputEngine engine(PulseInputEngine::Options{address});
    std::atomic<int> engineChanges{0};
    engine.setConfigurationChangeHandler([&] { ++engineChanges; });
    engine.installTap(4096, [](const AudioBuffer&) {});
    engine.start();
    PulseSystemAudioStream system(PulseSystemAudioStream::Options{address});
    std::atomic<int> systemStops{0};
    system.start([](const AudioBuffer&) {}, [&](const AudioPlatformError&) { ++systemStops; });
    ASSERT_TRUE(engine.isRunning());

    ASSERT_TRUE(doomed.kill()) << doomed.error().toStdString();
    EXPECT_TRUE(test::runUntil([&] { return engineChanges.load() >= 1 && systemStops.load() >= 1 && listChanges.load() >= 1; }));
    EXPECT_FALSE(engine.isRunning());
    EXPECT_EQ(systemStops.load(), 1);
    EXPECT_TRUE(list.inputDevices().empty());
    EXPECT_THROW(engine.start(), AudioPlatformError);
}
