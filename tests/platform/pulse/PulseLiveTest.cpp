/*
 * Live checks of PulseContext and PulseRecordStream against the test sound server that the
 * OnLiveServer fixture provides, instantiated through KELVARA_ON_BOTH_SERVERS. Each test opens its
 * own context and reads server info, sources and sinks, watches subscription events while pactl
 * loads and unloads a module, or records from a source. Recorded audio reaches the test through
 * the stream's onData callback into a Collector. The test then polls the Collector with
 * test::runUntil until the expected audio or event appears.
 */
#include "LiveAudio.h"

#include "platform/audio/PulseContext.h"
#include "platform/audio/PulseRecordStream.h"
#include "support/TestSupport.h"

#include <QProcess>

#include <gtest/gtest.h>

#include <mutex>

using namespace kelvara;

namespace {

class PulseLive : public test::OnLiveServer {};
KELVARA_ON_BOTH_SERVERS(PulseLive);

// Collects the first channel of what a stream delivers.
struct Collector {
    // add and the readers both take this lock, so delivery and the test's checks may run on
    // different threads.
    std::mutex mutex;
    std::vector<float> mono;
    void add(const AudioBuffer& buffer)
    {
        std::lock_guard lock(mutex);
        // Samples are interleaved, so frame i's first channel sits at i * channelCount: with two
        // channels, frame 3 is at index 6.
        for (qint64 i = 0; i < buffer.frameCount; ++i)
            mono.push_back(buffer.data[i * buffer.format.channelCount]);
    }
    size_t size()
    {
        std::lock_guard lock(mutex);
        return mono.size();
    }
};

} // namespace

TEST_P(PulseLive, ServerInfoAndSourcesDescribeTheTestServer)
{
    PulseContext context;
    EXPECT_TRUE(context.isConnected());
    const PulseServerInfo info = context.serverInfo();
    EXPECT_EQ(info.defaultSinkName, server.systemSink);
    EXPECT_FALSE(info.defaultSourceName.isEmpty());

    const auto sources = context.sources();
    const auto find = [&](const QString& name) {
        return std::find_if(sources.begin(), sources.end(), [&](const PulseSourceInfo& s) { return s.name == name; });
    };
    const auto mic = find(info.defaultSourceName);
    ASSERT_NE(mic, sources.end());
    EXPECT_FALSE(mic->isMonitor);
    EXPECT_GT(mic->sampleRate, 0);
    EXPECT_GT(mic->channels, 0);
    // A sink's monitor source is named after the sink with ".monitor" appended.
    const auto monitor = find(server.systemSink + QStringLiteral(".monitor"));
    ASSERT_NE(monitor, sources.end());
    EXPECT_TRUE(monitor->isMonitor);

    const auto sink = context.sink(server.systemSink);
    ASSERT_TRUE(sink.has_value());
    EXPECT_EQ(sink->monitorSourceName, server.systemSink + QStringLiteral(".monitor"));
    // An unknown sink name yields an empty optional rather than an exception.
    EXPECT_FALSE(context.sink(QStringLiteral("kelvara_no_such_sink")).has_value());
}

TEST_P(PulseLive, SubscriptionReportsASourceThatComesAndGoes)
{
    PulseContext context;
    std::mutex mutex;
    std::vector<PulseEvent> events;
    // The callback and count share one mutex, because events are appended as they arrive while the
    // test counts them.
    context.subscribe([&](PulseEvent e) {
        std::lock_guard lock(mutex);
        events.push_back(e);
    });
    const auto count = [&](PulseEvent e) {
        std::lock_guard lock(mutex);
        return std::count(events.begin(), events.end(), e);
    };

    QProcess pactl;
    pactl.start(QStringLiteral("pactl"), {QStringLiteral("load-module"), QStringLiteral("module-null-sink"),
                                          QStringLiteral("sink_name=kelvara_subscribe_probe")});
    ASSERT_TRUE(pactl.waitForFinished(10000));
    // load-module prints the new module's index, which unload-module needs later.
    const QString module = QString::fromUtf8(pactl.readAllStandardOutput()).trimmed();
    ASSERT_FALSE(module.isEmpty());
    // A null sink brings its own monitor source, so loading it should announce both a source
    // change and a sink change.
    EXPECT_TRUE(test::runUntil([&] { return count(PulseEvent::SourcesChanged) >= 1; }));
    EXPECT_GE(count(PulseEvent::SinksChanged), 1);

    // This snapshot stops the unload check from being satisfied by events left over from the load.
    const auto before = count(PulseEvent::SourcesChanged);
    EXPECT_EQ(QProcess::execute(QStringLiteral("pactl"), {QStringLiteral("unload-module"), module}), 0);
    EXPECT_TRUE(test::runUntil([&] { return count(PulseEvent::SourcesChanged) > before; }));
}

TEST_P(PulseLive, RecordStreamDeliversWhatIsPlayedIntoTheSource)
{
    const QString tone = test::makeTone(test::makeTempDir(), 440, 5);
    ASSERT_FALSE(tone.isEmpty());

    PulseContext context;
    Collector collector;
    PulseContext::RecordOptions options;
    options.onData = [&](const AudioBuffer& buffer) { collector.add(buffer); };
    std::unique_ptr<PulseRecordStream> stream = context.record(options);
    EXPECT_TRUE(stream->isRunning());
    EXPECT_EQ(stream->sourceName(), context.serverInfo().defaultSourceName);
    EXPECT_GT(stream->sampleRate(), 0);

    test::Player player(tone, server.micSink);
    ASSERT_TRUE(player.started());
    // The first part holds silence from before paplay started, longer on a busy machine and up to
    // 2 s more while an idle sink plays a new player late: the last second is judged once it is in.
    const size_t second = size_t(stream->sampleRate());
    const auto toneInTheLastSecond = [&] {
        std::lock_guard lock(collector.mutex);
        if (collector.mono.size() < second)
            return false;
        const std::vector<float> last(collector.mono.end() - qint64(second), collector.mono.end());
        // The last second must be loud (RMS above 0.1) and consist mostly of the 440 Hz tone, not
        // silence or noise.
        return test::rms(last) > 0.1 && test::toneShare(last, stream->sampleRate(), 440) > 0.9;
    };
    EXPECT_TRUE(test::runUntil(toneInTheLastSecond, std::chrono::seconds(30)));
    stream->stop();
    EXPECT_FALSE(stream->isRunning());
}

TEST_P(PulseLive, FixedFormatAndMissingSource)
{
    PulseContext context;
    PulseContext::RecordOptions options;
    // Asking for a fixed rate and channel count on the system sink's monitor must give a stream
    // with exactly that format.
    options.source = context.sink(server.systemSink)->monitorSourceName;
    options.sampleRate = 48000;
    options.channels = 2;
    auto stream = context.record(options);
    EXPECT_EQ(stream->sampleRate(), 48000);
    EXPECT_EQ(stream->channels(), 2);
    EXPECT_EQ(stream->sourceName(), options.source);
    // Corking and uncorking are only checked to return without throwing.
    stream->setCorked(true);
    stream->setCorked(false);
    stream.reset();

    options.source = QStringLiteral("kelvara_no_such_source");
    try {
        context.record(options);
        // Reached only if record returns instead of throwing for the missing source.
        FAIL() << "recorded from a source that does not exist";
    } catch (const PulseError& e) {
        // The error names the source, followed by a colon and the reason.
        EXPECT_TRUE(e.description().startsWith(QStringLiteral("Could not record from kelvara_no_such_source: ")))
            << e.description().toStdString();
    }
}
