#include "platform/audio/PulseRecordStream.h"

#include "platform/audio/PulseConnection.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace kelvara {

namespace {

// More than a server keeps for a stream after a stall; a count beyond it is no backlog's.
constexpr double maxServerBacklogSeconds = 2.0;

QString sourceLabel(const QString& source)
{
    return source.isEmpty() ? QStringLiteral("the default source") : source;
}

struct CorkRequest {
    PulseConnection* c = nullptr;
    bool done = false;
    bool ok = false;
};

void corkCallback(pa_stream*, int success, void* userdata)
{
    auto* r = static_cast<CorkRequest*>(userdata);
    {
        std::lock_guard lock(r->c->mutex);
        r->ok = success != 0;
        r->done = true;
    }
    r->c->cv.notify_all();
}

} // namespace

PulseRecordStream::PulseRecordStream(std::shared_ptr<PulseConnection> connection, PulseContext::RecordOptions options)
    : connection_(std::move(connection)), options_(std::move(options))
{
}

PulseRecordStream::~PulseRecordStream() { stop(); }

void PulseRecordStream::start()
{
    PulseConnection& c = *connection_;
    const QString what = QStringLiteral("Could not record from %1").arg(sourceLabel(options_.source));
    {
        PulseConnection::Lock lock(c);
        if (c.state.load() != PA_CONTEXT_READY)
            throw PulseError(QStringLiteral("%1: not connected to the sound server (%2)").arg(what, c.serverLabel),
                             PA_ERR_CONNECTIONTERMINATED);

        pa_sample_spec sampleSpec;
        sampleSpec.format = PA_SAMPLE_FLOAT32NE;
        sampleSpec.rate = options_.sampleRate > 0 ? uint32_t(options_.sampleRate) : 48000;
        sampleSpec.channels = options_.channels > 0 ? uint8_t(options_.channels) : 2;
        pa_channel_map map;
        pa_channel_map_init_extend(&map, sampleSpec.channels, PA_CHANNEL_MAP_DEFAULT);

        pa_proplist* props = pa_proplist_new();
        pa_proplist_sets(props, PA_PROP_MEDIA_NAME, options_.streamName.toUtf8().constData());
        stream_ = pa_stream_new_with_proplist(c.context, options_.streamName.toUtf8().constData(), &sampleSpec, &map, props);
        pa_proplist_free(props);
        if (!stream_)
            throw PulseError(QStringLiteral("%1: %2").arg(what, c.lastErrorLocked()), c.lastErrnoLocked());
        pa_stream_set_state_callback(stream_, stateCallback, this);
        pa_stream_set_read_callback(stream_, readCallback, this);
        pa_stream_set_moved_callback(stream_, movedCallback, this);

        pa_buffer_attr attr;
        std::memset(&attr, 0xff, sizeof attr); // every field "server's choice"
        // In frames of the requested format; a source's own rate may differ a little from the guess.
        attr.fragsize = uint32_t(std::max(1, options_.fragmentFrames) * pa_frame_size(&sampleSpec));
        int flags = PA_STREAM_ADJUST_LATENCY;
        // The source's own format, as a hardware tap would deliver it.
        if (options_.sampleRate <= 0)
            flags |= PA_STREAM_FIX_RATE;
        if (options_.channels <= 0)
            flags |= PA_STREAM_FIX_CHANNELS;
        const QByteArray device = options_.source.toUtf8();
        if (pa_stream_connect_record(stream_, device.isEmpty() ? nullptr : device.constData(), &attr,
                                     pa_stream_flags_t(flags)) < 0) {
            const QString error = c.lastErrorLocked();
            const int status = c.lastErrnoLocked();
            teardownLocked();
            throw PulseError(QStringLiteral("%1: %2").arg(what, error), status);
        }
    }

    const bool ready = c.waitFor(c.deadline(), [&] {
        const int s = state_.load();
        return s == PA_STREAM_READY || s == PA_STREAM_FAILED || s == PA_STREAM_TERMINATED;
    });
    PulseConnection::Lock lock(c);
    if (ready && state_.load() == PA_STREAM_READY)
        return;
    const QString error = ready || c.failed() ? c.lastErrorLocked() : QString();
    const int status = c.lastErrnoLocked();
    teardownLocked();
    if (error.isEmpty())
        c.throwNoAnswer(what);
    throw PulseError(QStringLiteral("%1: %2").arg(what, error), status);
}

void PulseRecordStream::teardownLocked()
{
    stopping_ = true;
    connection_->notify();
    if (!stream_)
        return;
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    pa_stream_set_read_callback(stream_, nullptr, nullptr);
    pa_stream_set_moved_callback(stream_, nullptr, nullptr);
    for (pa_operation** op : {&timingUpdate_, &defaultSinkQuery_}) {
        if (*op) {
            pa_operation_cancel(*op);
            pa_operation_unref(*op);
            *op = nullptr;
        }
    }
    if (connection_->state.load() == PA_CONTEXT_READY)
        pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
    stream_ = nullptr;
}

void PulseRecordStream::moveLocked(const QString& source)
{
    // A move to where the stream is would still be a move on PipeWire, with its gap.
    if (!stream_ || state_.load() != PA_STREAM_READY || source == sourceName_)
        return;
    pa_operation* op = pa_context_move_source_output_by_name(connection_->context, pa_stream_get_index(stream_),
                                                              source.toUtf8().constData(), nullptr, nullptr);
    if (op)
        pa_operation_unref(op);
}

void PulseRecordStream::move(const QString& source)
{
    PulseConnection::Lock lock(*connection_);
    moveLocked(source);
}

void PulseRecordStream::followDefaultMonitorLocked()
{
    if (!stream_ || state_.load() != PA_STREAM_READY)
        return;
    // A query still running answers with the default as it is then, which is what a newer change
    // asks for too.
    if (defaultSinkQuery_ && pa_operation_get_state(defaultSinkQuery_) == PA_OPERATION_RUNNING)
        return;
    if (defaultSinkQuery_)
        pa_operation_unref(defaultSinkQuery_);
    defaultSinkQuery_ = pa_context_get_server_info(connection_->context, defaultSinkCallback, this);
}

void PulseRecordStream::followDefaultMonitor()
{
    PulseConnection::Lock lock(*connection_);
    followDefaultMonitorLocked();
}

void PulseRecordStream::defaultSinkCallback(pa_context*, const pa_server_info* info, void* userdata)
{
    auto* self = static_cast<PulseRecordStream*>(userdata);
    if (self->defaultSinkQuery_) {
        pa_operation_unref(self->defaultSinkQuery_);
        self->defaultSinkQuery_ = nullptr;
    }
    if (!info || !info->default_sink_name || !*info->default_sink_name)
        return;
    // Both servers name a sink's monitor after the sink so.
    self->moveLocked(QString::fromUtf8(info->default_sink_name) + QStringLiteral(".monitor"));
}

void PulseRecordStream::stop()
{
    PulseConnection::Lock lock(*connection_);
    teardownLocked();
}

void PulseRecordStream::setCorked(bool corked)
{
    PulseConnection& c = *connection_;
    const QString what = corked ? QStringLiteral("Could not pause the recording") : QStringLiteral("Could not resume the recording");
    c.checkNotEventThread(what);
    CorkRequest request;
    request.c = &c;
    pa_operation* op = nullptr;
    {
        PulseConnection::Lock lock(c);
        if (!stream_ || state_.load() != PA_STREAM_READY)
            throw PulseError(QStringLiteral("%1: the stream is not running").arg(what), PA_ERR_BADSTATE);
        op = pa_stream_cork(stream_, corked ? 1 : 0, corkCallback, &request);
    }
    c.await(op, request.done, what);
    if (!request.ok)
        throw PulseError(QStringLiteral("%1: the server refused").arg(what), PA_ERR_UNKNOWN);
}

bool PulseRecordStream::waitUntilDelivering()
{
    PulseConnection& c = *connection_;
    c.checkNotEventThread(QStringLiteral("Could not wait for the recording"));
    return c.waitFor(c.deadline(), [&] {
        const int s = state_.load();
        return delivering_.load() || stopping_.load() || s == PA_STREAM_FAILED || s == PA_STREAM_TERMINATED;
    }) && delivering_.load();
}

bool PulseRecordStream::isRunning() const
{
    return !stopping_.load() && state_.load() == PA_STREAM_READY && connection_->state.load() == PA_CONTEXT_READY;
}

QString PulseRecordStream::sourceName() const
{
    PulseConnection::Lock lock(*connection_);
    return sourceName_;
}

void PulseRecordStream::stateCallback(pa_stream* stream, void* userdata)
{
    auto* self = static_cast<PulseRecordStream*>(userdata);
    const pa_stream_state_t s = pa_stream_get_state(stream);
    if (s == PA_STREAM_READY) {
        // Set here, before the first data arrives, rather than by the thread waiting in start().
        const pa_sample_spec* actual = pa_stream_get_sample_spec(stream);
        self->sampleRate_ = int(actual->rate);
        self->channels_ = int(actual->channels);
        self->sourceName_ = QString::fromUtf8(pa_stream_get_device_name(stream));
    }
    const bool wasReady = self->state_.exchange(s) == PA_STREAM_READY;
    self->connection_->notify();
    if (wasReady && (s == PA_STREAM_FAILED || s == PA_STREAM_TERMINATED) && !self->stopping_ && self->options_.onEvent)
        self->options_.onEvent(PulseStreamEvent::Ended, self->connection_->lastErrorLocked());
}

void PulseRecordStream::movedCallback(pa_stream* stream, void* userdata)
{
    auto* self = static_cast<PulseRecordStream*>(userdata);
    // The stream keeps its sample format across a move; only the source changes, and what was
    // heard during the switch is nowhere.
    self->sourceName_ = QString::fromUtf8(pa_stream_get_device_name(stream));
    self->gapBeforeNext_ = true;
    if (self->options_.onEvent)
        self->options_.onEvent(PulseStreamEvent::Moved, self->sourceName_);
}

void PulseRecordStream::readCallback(pa_stream* stream, size_t readable, void* userdata)
{
    auto* self = static_cast<PulseRecordStream*>(userdata);
    const int channels = self->channels_.load();
    const size_t frameBytes = sizeof(float) * size_t(std::max(1, channels));
    // Every call into the library costs a system call of its own (its check for a fork), and the
    // reads ran a dozen of them each: what the queue holds is known from the handler's own count
    // less what was dropped, and the timing, which a drop keeps up to date in place, is looked up
    // once. Nothing reaches the queue while this handler runs.
    const pa_timing_info* timing = pa_stream_get_timing_info(stream);
    while (readable > 0 && readable != size_t(-1)) {
        const void* data = nullptr;
        size_t bytes = 0;
        if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0)
            return;
        // A hole (data missing at the server) has no samples to pass on: the next buffer says so.
        if (!data)
            self->gapBeforeNext_ = true;
        if (data && self->options_.onData && channels > 0) {
            const size_t frames = bytes / frameBytes;
            // Copied so that the samples are aligned floats whatever the server's block holds.
            self->scratch_.resize(frames * size_t(channels));
            std::memcpy(self->scratch_.data(), data, frames * frameBytes);
            if (frames > 0) {
                AudioBuffer buffer;
                buffer.format = AudioFormat{double(self->sampleRate_.load()), channels};
                buffer.data = self->scratch_.data();
                buffer.frameCount = qint64(frames);
                buffer.paced = true;
                // What has reached us behind this buffer, or what the server last said it held
                // for us beyond it, whichever is more: after a stall a server may hand on its
                // backlog at its usual pace, each buffer heard that much before it comes.
                int64_t queued = int64_t(readable > bytes ? readable - bytes : 0);
                if (timing && !timing->write_index_corrupt && !timing->read_index_corrupt)
                    queued = std::max(queued, std::min(timing->write_index - timing->read_index - int64_t(bytes),
                                                       int64_t(maxServerBacklogSeconds * self->sampleRate_.load()) * int64_t(frameBytes)));
                buffer.queuedFrames = qint64(queued) / qint64(frameBytes);
                if (timing && !timing->write_index_corrupt && timing->write_index >= 0) {
                    buffer.serverWrittenFrames = qint64(timing->write_index) / qint64(frameBytes);
                    buffer.serverAnsweredMicrosAgo = qint64(pa_timeval_age(&timing->timestamp));
                    buffer.serverLatencyMicros = qint64(timing->sink_usec) - qint64(timing->source_usec);
                }
                // Kept up to date by each drop: where this buffer begins.
                if (timing && !timing->read_index_corrupt && timing->read_index >= 0)
                    buffer.serverIndexFrames = qint64(timing->read_index) / qint64(frameBytes);
                buffer.afterGap = std::exchange(self->gapBeforeNext_, false);
                self->options_.onData(buffer);
            }
        }
        // Only once the first samples have been handed on: a start that waits for delivery must
        // find them already with the tap when it returns.
        if (!self->delivering_.exchange(true))
            self->connection_->notify();
        pa_stream_drop(stream);
        readable = readable > bytes ? readable - bytes : 0;
    }
    // The server's count of what it holds for us comes with its answer, asked once a read at most:
    // asked only ten times a second, the system audio's first samples on PulseAudio lay a block
    // (85 ms) early against the microphone in 3 of 8 runs of the click test under load.
    if (self->timingUpdate_ && pa_operation_get_state(self->timingUpdate_) != PA_OPERATION_RUNNING) {
        pa_operation_unref(self->timingUpdate_);
        self->timingUpdate_ = nullptr;
    }
    if (!self->timingUpdate_)
        self->timingUpdate_ = pa_stream_update_timing_info(stream, nullptr, nullptr);
}

} // namespace kelvara
