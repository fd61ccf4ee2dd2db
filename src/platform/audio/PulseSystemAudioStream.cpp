#include "platform/audio/PulseSystemAudioStream.h"

#include "core/common/Clock.h"
#include "platform/audio/PulseContext.h"
#include "platform/audio/PulseRecordStream.h"

#include <pulse/def.h>

#include <QLoggingCategory>

#include <algorithm>
#include <utility>

namespace kelvara {

Q_LOGGING_CATEGORY(lcPulseSystem, "com.kelvara.PulseSystemAudioStream")

namespace {
// PulseAudio, and PipeWire's server of its protocol, name every output's monitor after it so.
bool isMonitor(const QString& source) { return source.endsWith(QLatin1String(".monitor")); }
} // namespace

PulseSystemAudioStream::PulseSystemAudioStream(Options options) : options_(std::move(options)) {}

PulseSystemAudioStream::~PulseSystemAudioStream() { stop(); }

void PulseSystemAudioStream::start(BufferHandler onBuffer, StopHandler onUnexpectedStop)
{
    std::lock_guard lock(mutex_);
    if (stream_)
        return;
    Clock& clock = options_.clock ? *options_.clock : Clock::system();
    const qint64 deadline = clock.elapsedMs() + options_.timeoutMs;

    PulseContext::Options o;
    o.server = options_.server;
    o.timeoutMs = options_.timeoutMs;
    o.clock = &clock;
    o.clientName = QStringLiteral("Kelvara system audio");
    o.applicationId = QStringLiteral("com.kelvara.system-audio");
    auto context = std::make_unique<PulseContext>(o);
    context->setDeadline(deadline);

    const PulseServerInfo info = context->serverInfo();
    const auto sink = info.defaultSinkName.isEmpty() ? std::nullopt : context->sink(info.defaultSinkName);
    if (!sink || sink->monitorSourceName.isEmpty())
        throw AudioPlatformError(QStringLiteral("No audio output device found."), PA_ERR_NOENTITY);

    stopReported_ = false;
    PulseContext::RecordOptions options;
    options.source = sink->monitorSourceName;
    options.sampleRate = int(deliveredFormat().sampleRate);
    options.channels = deliveredFormat().channelCount;
    options.streamName = QStringLiteral("System audio");
    parked_ = false;
    leftOut_.clear();
    options.onData = [this, onBuffer = std::move(onBuffer)](const AudioBuffer& buffer) {
        // What a source other than an output's monitor hands over is not the system audio. The
        // stream leaves it only by a move, whose first buffer already comes after a gap: the time
        // until the stream is on the new output's monitor is part of that gap.
        if (parked_) {
            if (buffer.serverIndexFrames >= 0) {
                if (leftOut_.empty() || leftOut_.back().to != buffer.serverIndexFrames)
                    leftOut_.push_back({buffer.serverIndexFrames, buffer.serverIndexFrames});
                leftOut_.back().to += buffer.frameCount;
            }
            return;
        }
        if (leftOut_.empty() || buffer.serverWrittenFrames < 0) {
            onBuffer(buffer);
            return;
        }
        // The server counts what it wrote while the stream was parked; the time a move cost is
        // told by its count of what was passed on.
        AudioBuffer passed = buffer;
        for (const LeftOut& span : leftOut_)
            passed.serverWrittenFrames -= std::clamp(buffer.serverWrittenFrames - span.from, qint64(0), span.to - span.from);
        onBuffer(passed);
    };
    options.onEvent = [this, onUnexpectedStop](PulseStreamEvent event, const QString& detail) {
        if (event == PulseStreamEvent::Moved) {
            qCInfo(lcPulseSystem).noquote() << "System audio stream moved to" << detail;
            // PulseAudio puts a stream whose output went away on the default source, mostly the
            // microphone, before the stream can follow the new default output.
            parked_ = !isMonitor(detail);
            followDefaultSink();
            return;
        }
        qCWarning(lcPulseSystem).noquote() << "System audio stream ended:" << detail;
        if (!stopReported_.exchange(true) && onUnexpectedStop)
            onUnexpectedStop(AudioPlatformError(QStringLiteral("System audio stream ended: %1").arg(detail)));
    };
    context->subscribe([this](PulseEvent event) {
        if (event == PulseEvent::DefaultsChanged)
            followDefaultSink();
    });
    stream_ = context->record(options);
    live_ = stream_.get();
    context_ = std::move(context);
    // A default sink that changed between the look-up and now is caught up with.
    stream_->followDefaultMonitor();
    // The first samples come at the sink's next render, up to its whole latency (2 s when idle)
    // from now, whatever the fragment size asked for: waiting for them here would hold up the
    // recording's start for nothing, since the capture lines the two sides up at those samples.
}

void PulseSystemAudioStream::followDefaultSink()
{
    // On PulseAudio's thread; every server change (a default source chosen too) comes here. A
    // stream parked on a source that is no monitor is not where the default monitor is: it moves
    // at once, without asking the server which sink is the default first.
    PulseRecordStream* stream = live_.load();
    if (stream && parked_)
        stream->moveLocked(QStringLiteral("@DEFAULT_MONITOR@"));
    else if (stream)
        stream->followDefaultMonitorLocked();
}

void PulseSystemAudioStream::stop()
{
    std::lock_guard lock(mutex_);
    live_ = nullptr;
    stream_.reset();
    context_.reset();
}

QString PulseSystemAudioStream::sourceName() const
{
    std::lock_guard lock(mutex_);
    return stream_ && stream_->isRunning() ? stream_->sourceName() : QString();
}

} // namespace kelvara
