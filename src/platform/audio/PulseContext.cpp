/*
 * Blocking and asynchronous access to a PulseAudio server through a threaded main loop.
 * PulseContext owns a PulseConnection that it shares with its record streams. Each blocking query
 * sends its request under the loop's lock, then waits on the connection's own mutex and condition
 * variable with a deadline. PulseAudio's thread runs the callbacks: they set a done flag under
 * that mutex and wake the waiter, track the connection state, turn server subscription events into
 * PulseEvents, and chain the capture-state read from server info to sources to source outputs.
 */
#include "platform/audio/PulseContext.h"

#include "core/common/Clock.h"
#include "platform/audio/PulseConnection.h"
#include "platform/audio/PulseRecordStream.h"

#include <QLoggingCategory>

#include <algorithm>

namespace kelvara {

Q_LOGGING_CATEGORY(lcPulse, "com.kelvara.PulseAudio")

QString toString(PulseEvent event)
{
    // A value outside the listed ones falls through to "unknown".
    switch (event) {
    case PulseEvent::SourcesChanged: return QStringLiteral("sourcesChanged");
    case PulseEvent::SinksChanged: return QStringLiteral("sinksChanged");
    case PulseEvent::DefaultsChanged: return QStringLiteral("defaultsChanged");
    case PulseEvent::ConnectionLost: return QStringLiteral("connectionLost");
    case PulseEvent::SourceOutputsChanged: return QStringLiteral("sourceOutputsChanged");
    }
    return QStringLiteral("unknown");
}

QString toString(PulseStreamEvent event)
{
    switch (event) {
    case PulseStreamEvent::Moved: return QStringLiteral("moved");
    case PulseStreamEvent::Ended: return QStringLiteral("ended");
    }
    return QStringLiteral("unknown");
}

PulseError::PulseError(QString text, int status) : AudioPlatformError(std::move(text), status)
{
    // A refused, dropped or timed-out connection marks the error as the server being unreachable;
    // other codes do not.
    serverUnreachable_ =
        status == PA_ERR_CONNECTIONREFUSED || status == PA_ERR_CONNECTIONTERMINATED || status == PA_ERR_TIMEOUT;
}

// --- PulseConnection ---------------------------------------------------------------------------

PulseConnection::~PulseConnection()
{
    // A connection whose main loop was never created, as when the constructor threw first, has
    // nothing to tear down.
    if (!mainloop)
        return;
    // Destroyed on PulseAudio's own thread (a handler dropped the last owner) the thread cannot be
    // joined; leaking it beats a deadlock.
    if (pa_threaded_mainloop_in_thread(mainloop)) {
        qCCritical(lcPulse) << "PulseAudio connection released on its own thread; leaking it";
        return;
    }
    {
        Lock lock(*this);
        if (context) {
            // Callbacks are detached under the lock before the disconnect, so none of them reaches
            // this object while it is destroyed.
            pa_context_set_state_callback(context, nullptr, nullptr);
            pa_context_set_subscribe_callback(context, nullptr, nullptr);
            pa_context_disconnect(context);
            pa_context_unref(context);
            context = nullptr;
        }
    }
    // The loop is stopped after the lock is released, because stopping joins the event thread.
    pa_threaded_mainloop_stop(mainloop);
    pa_threaded_mainloop_free(mainloop);
}

bool PulseConnection::waitFor(qint64 deadlineMs, const std::function<bool()>& pred)
{
    std::unique_lock lock(mutex);
    // The wait also ends when the connection fails. The result is pred() itself, so a failure
    // reports false unless the answer arrived as well.
    clock->waitUntil(lock, cv, deadlineMs, [&] { return pred() || failed(); });
    return pred();
}

void PulseConnection::notify()
{
    { std::lock_guard lock(mutex); }
    cv.notify_all();
}

// Example: elapsed 12000 ms with a 5000 ms time-out gives 17000, unless the overall deadline is
// 15000, which then wins.
qint64 PulseConnection::deadline() const { return std::min(clock->elapsedMs() + timeoutMs, overallDeadline.load()); }

// With no context the error reads as connection refused, which PulseError treats as the server
// being unreachable.
int PulseConnection::lastErrnoLocked() const { return context ? pa_context_errno(context) : PA_ERR_CONNECTIONREFUSED; }

void PulseConnection::checkNotEventThread(const QString& what) const
{
    // A wait on PulseAudio's thread would block the very thread that delivers the answer.
    if (mainloop && pa_threaded_mainloop_in_thread(mainloop))
        throw PulseError(QStringLiteral("%1: called on PulseAudio's own thread").arg(what), PA_ERR_BADSTATE);
}

bool PulseConnection::failed() const
{
    const pa_context_state_t s = state.load();
    // FAILED and TERMINATED are the terminal states; waits end on either.
    return s == PA_CONTEXT_FAILED || s == PA_CONTEXT_TERMINATED;
}

QString PulseConnection::lastErrorLocked() const
{
    return context ? QString::fromUtf8(pa_strerror(pa_context_errno(context))) : QStringLiteral("no connection");
}

void PulseConnection::throwNoAnswer(const QString& what) const
{
    throw PulseError(QStringLiteral("%1: the sound server (%2) did not answer within %3 s")
                         .arg(what, serverLabel)
                         .arg(double(timeoutMs) / 1000.0),
                     PA_ERR_TIMEOUT);
}

void PulseConnection::await(pa_operation* op, const bool& done, const QString& what)
{
    // A null operation means the request was never sent; the context's error text and number are
    // read under the lock and thrown.
    if (!op) {
        QString error;
        int status = -1;
        {
            Lock lock(*this);
            error = lastErrorLocked();
            status = lastErrnoLocked();
        }
        throw PulseError(QStringLiteral("%1: %2").arg(what, error), status);
    }
    const bool answered = waitFor(deadline(), [&] { return done; });
    {
        Lock lock(*this);
        // The request structures live on the caller's stack, so an unanswered operation is
        // cancelled before the caller returns; after that its callback can no longer write into
        // them.
        if (!answered)
            pa_operation_cancel(op);
        pa_operation_unref(op);
    }
    if (answered)
        return;
    // A lost connection and silence are told apart: CONNECTIONTERMINATED for the first, TIMEOUT
    // for the second. PulseError counts both as unreachable.
    if (failed())
        throw PulseError(QStringLiteral("%1: the connection to the sound server (%2) was lost").arg(what, serverLabel),
                         PA_ERR_CONNECTIONTERMINATED);
    throwNoAnswer(what);
}

// --- callbacks ---------------------------------------------------------------------------------

namespace {

void contextStateCallback(pa_context* context, void* userdata)
{
    auto* c = static_cast<PulseConnection*>(userdata);
    const pa_context_state_t s = pa_context_get_state(context);
    // The exchange yields the previous state. ConnectionLost fires only when a ready connection
    // turns FAILED or TERMINATED; a failure while connecting is reported by the constructor's
    // throw instead.
    const bool wasReady = c->state.exchange(s) == PA_CONTEXT_READY;
    // Waiters are woken before the handler runs, so blocked calls end even if the handler takes
    // long.
    c->notify();
    if (wasReady && (s == PA_CONTEXT_FAILED || s == PA_CONTEXT_TERMINATED) && c->handler)
        c->handler(PulseEvent::ConnectionLost);
}

void subscribeCallback(pa_context*, pa_subscription_event_type_t type, uint32_t, void* userdata)
{
    auto* c = static_cast<PulseConnection*>(userdata);
    // Without a handler every event is dropped; the handler is read here on PulseAudio's thread,
    // which holds the lock it is written under.
    if (!c->handler)
        return;
    const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    const auto kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
    // A record stream's "change" is its corking: that is what microphone use is made of.
    if (facility == PA_SUBSCRIPTION_EVENT_SOURCE_OUTPUT) {
        if (c->followSourceOutputs)
            c->handler(PulseEvent::SourceOutputsChanged);
        return;
    }
    // A source's "change" fires for every volume or state change (also when we start recording):
    // only arrivals and departures change the lists.
    if (facility == PA_SUBSCRIPTION_EVENT_SERVER)
        c->handler(PulseEvent::DefaultsChanged);
    else if (kind == PA_SUBSCRIPTION_EVENT_CHANGE)
        return;
    else if (facility == PA_SUBSCRIPTION_EVENT_SOURCE)
        c->handler(PulseEvent::SourcesChanged);
    else if (facility == PA_SUBSCRIPTION_EVENT_SINK)
        c->handler(PulseEvent::SinksChanged);
}

// Lives on the caller's stack during one await(); `done` is written under c->mutex and read by
// await's predicate.
struct ServerInfoRequest {
    PulseConnection* c = nullptr;
    bool done = false;
    PulseServerInfo info;
};

void serverInfoCallback(pa_context*, const pa_server_info* i, void* userdata)
{
    auto* r = static_cast<ServerInfoRequest*>(userdata);
    // A null answer leaves the fields empty but still sets done, so the caller gets an empty
    // PulseServerInfo rather than a time-out.
    if (i) {
        r->info.serverName = QString::fromUtf8(i->server_name);
        r->info.serverVersion = QString::fromUtf8(i->server_version);
        r->info.defaultSinkName = QString::fromUtf8(i->default_sink_name);
        r->info.defaultSourceName = QString::fromUtf8(i->default_source_name);
    }
    {
        std::lock_guard lock(r->c->mutex);
        r->done = true;
    }
    r->c->cv.notify_all();
}

struct SourceListRequest {
    PulseConnection* c = nullptr;
    bool done = false;
    bool failed = false;
    std::vector<PulseSourceInfo> sources;
};

PulseSourceInfo sourceInfo(const pa_source_info* i)
{
    PulseSourceInfo s;
    s.name = QString::fromUtf8(i->name);
    s.description = QString::fromUtf8(i->description);
    s.isMonitor = i->monitor_of_sink != PA_INVALID_INDEX;
    s.index = i->index;
    s.sampleRate = int(i->sample_spec.rate);
    s.channels = int(i->sample_spec.channels);
    return s;
}

void sourceListCallback(pa_context*, const pa_source_info* i, int eol, void* userdata)
{
    auto* r = static_cast<SourceListRequest*>(userdata);
    // List callbacks come once per entry with eol 0, then once more to end the list: eol above 0
    // on success, below 0 on error.
    if (eol == 0 && i) {
        r->sources.push_back(sourceInfo(i));
        return;
    }
    {
        std::lock_guard lock(r->c->mutex);
        // An error end is kept apart from a normal one so sources() can throw instead of returning
        // a partial list.
        r->failed = eol < 0;
        r->done = true;
    }
    r->c->cv.notify_all();
}

struct SinkRequest {
    PulseConnection* c = nullptr;
    bool done = false;
    std::optional<PulseSinkInfo> sink;
};

void sinkCallback(pa_context*, const pa_sink_info* i, int eol, void* userdata)
{
    auto* r = static_cast<SinkRequest*>(userdata);
    if (eol == 0 && i) {
        r->sink = PulseSinkInfo{QString::fromUtf8(i->name), QString::fromUtf8(i->description),
                                QString::fromUtf8(i->monitor_source_name)};
        return;
    }
    // An unknown name ends with an error (eol < 0) and no entry: that is the "none" answer.
    {
        std::lock_guard lock(r->c->mutex);
        r->done = true;
    }
    r->c->cv.notify_all();
}

QString serverLabelFor(const QString& server)
{
    // Label used only in messages: the server given, else PULSE_SERVER, else "default server".
    if (!server.isEmpty())
        return server;
    const QString env = qEnvironmentVariable("PULSE_SERVER");
    return env.isEmpty() ? QStringLiteral("default server") : env;
}

} // namespace

// --- PulseContext ------------------------------------------------------------------------------

PulseContext::PulseContext(Options options) : connection_(std::make_shared<PulseConnection>())
{
    PulseConnection& c = *connection_;
    c.clock = options.clock ? options.clock : &Clock::system();
    c.timeoutMs = options.timeoutMs;
    c.serverLabel = serverLabelFor(options.server);

    // Members are built before this body, so on any throw below connection_ is released and
    // PulseConnection's destructor frees whatever was created.
    c.mainloop = pa_threaded_mainloop_new();
    if (!c.mainloop)
        throw PulseError(QStringLiteral("Could not create the PulseAudio event loop"));
    pa_proplist* props = pa_proplist_new();
    pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, options.clientName.toUtf8().constData());
    pa_proplist_sets(props, PA_PROP_APPLICATION_ID, options.applicationId.toUtf8().constData());
    c.context = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(c.mainloop),
                                             options.clientName.toUtf8().constData(), props);
    pa_proplist_free(props);
    if (!c.context)
        throw PulseError(QStringLiteral("Could not create a PulseAudio context"));
    // The callbacks get the connection's address, and shared ownership with the streams keeps it
    // alive while they use it.
    pa_context_set_state_callback(c.context, contextStateCallback, &c);
    pa_context_set_subscribe_callback(c.context, subscribeCallback, &c);

    const QByteArray server = options.server.toUtf8();
    // With NOAUTOSPAWN an absent server is not started; the connect fails or the state goes to
    // FAILED.
    if (pa_context_connect(c.context, server.isEmpty() ? nullptr : server.constData(), PA_CONTEXT_NOAUTOSPAWN,
                           nullptr) < 0) {
        // The event thread has not started yet, so nothing else touches the context while its
        // error is read here.
        throw PulseError(QStringLiteral("Could not connect to the sound server (%1): %2")
                             .arg(c.serverLabel, c.lastErrorLocked()),
                         c.lastErrnoLocked());
    }
    if (pa_threaded_mainloop_start(c.mainloop) < 0)
        throw PulseError(QStringLiteral("Could not start the PulseAudio event thread"));

    // The wait for READY is bounded by the time-out, or by the overall deadline when that is
    // sooner.
    const bool ready = c.waitFor(c.deadline(), [&] { return c.state.load() == PA_CONTEXT_READY; });
    if (ready)
        return;
    if (c.failed()) {
        QString error;
        int status = -1;
        {
            PulseConnection::Lock lock(c);
            error = c.lastErrorLocked();
            status = c.lastErrnoLocked();
        }
        throw PulseError(QStringLiteral("Could not connect to the sound server (%1): %2").arg(c.serverLabel, error),
                         status);
    }
    // Neither ready nor failed by the deadline: reported as a time-out, which counts as
    // unreachable.
    c.throwNoAnswer(QStringLiteral("Could not connect"));
}

PulseContext::~PulseContext() = default;

bool PulseContext::isConnected() const { return connection_->state.load() == PA_CONTEXT_READY; }

qint64 PulseContext::timeoutMs() const { return connection_->timeoutMs; }

// Clamps every later wait, because deadline() takes the sooner of this and now plus the time-out.
void PulseContext::setDeadline(qint64 clockMs) { connection_->overallDeadline = clockMs; }

bool PulseContext::onEventThread() const { return pa_threaded_mainloop_in_thread(connection_->mainloop); }

PulseServerInfo PulseContext::serverInfo()
{
    PulseConnection& c = *connection_;
    c.checkNotEventThread(QStringLiteral("Could not read the sound server's defaults"));
    ServerInfoRequest request;
    request.c = &c;
    pa_operation* op = nullptr;
    {
        PulseConnection::Lock lock(c);
        // The request is sent under the loop's lock; await() then waits without it, so the
        // callback can run on the event thread.
        op = pa_context_get_server_info(c.context, serverInfoCallback, &request);
    }
    c.await(op, request.done, QStringLiteral("Could not read the sound server's defaults"));
    return request.info;
}

std::vector<PulseSourceInfo> PulseContext::sources()
{
    PulseConnection& c = *connection_;
    c.checkNotEventThread(QStringLiteral("Could not list the audio sources"));
    SourceListRequest request;
    request.c = &c;
    pa_operation* op = nullptr;
    {
        PulseConnection::Lock lock(c);
        op = pa_context_get_source_info_list(c.context, sourceListCallback, &request);
    }
    c.await(op, request.done, QStringLiteral("Could not list the audio sources"));
    // The list ended in an error; a normal end reaches the return below, empty or not.
    if (request.failed)
        throw PulseError(QStringLiteral("Could not list the audio sources: the server refused"), PA_ERR_UNKNOWN);
    return request.sources;
}

std::optional<PulseSinkInfo> PulseContext::sink(const QString& name)
{
    PulseConnection& c = *connection_;
    c.checkNotEventThread(QStringLiteral("Could not read a sink"));
    SinkRequest request;
    request.c = &c;
    const QByteArray utf8 = name.toUtf8();
    pa_operation* op = nullptr;
    {
        PulseConnection::Lock lock(c);
        op = pa_context_get_sink_info_by_name(c.context, utf8.constData(), sinkCallback, &request);
    }
    c.await(op, request.done, QStringLiteral("Could not read the sink %1").arg(name));
    // Empty when the server has no sink of that name.
    return request.sink;
}

void PulseContext::subscribe(std::function<void(PulseEvent)> handler, bool sourceOutputs)
{
    PulseConnection& c = *connection_;
    pa_operation* op = nullptr;
    {
        PulseConnection::Lock lock(c);
        // Set under the lock, because subscribeCallback reads both fields on PulseAudio's thread.
        c.handler = std::move(handler);
        c.followSourceOutputs = sourceOutputs;
        auto mask = pa_subscription_mask_t(PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SINK
                                           | PA_SUBSCRIPTION_MASK_SERVER);
        if (sourceOutputs)
            mask = pa_subscription_mask_t(mask | PA_SUBSCRIPTION_MASK_SOURCE_OUTPUT);
        // The answer is not waited for: only a request that could not be sent throws, after the
        // lock is released.
        op = pa_context_subscribe(c.context, mask, nullptr, nullptr);
        if (op)
            pa_operation_unref(op);
    }
    if (!op)
        throw PulseError(QStringLiteral("Could not follow audio device changes (%1)").arg(c.serverLabel),
                         PA_ERR_CONNECTIONTERMINATED);
}

namespace {

// One chained read of the capture state, living on PulseAudio's thread until done has run.
struct CaptureStateRequest {
    std::function<void(std::optional<PulseCaptureState>)> done;
    PulseCaptureState state;
    bool failed = false;

    void finish(bool ok)
    {
        // The callback is moved out and the request deleted before the call, so `done` runs with
        // no request left and may start a new read.
        auto callback = std::move(done);
        std::optional<PulseCaptureState> result;
        if (ok)
            result = std::move(state);
        delete this;
        if (callback)
            callback(std::move(result));
    }
};

qint64 streamPid(const pa_proplist* props)
{
    // pipewire.sec.pid is tried first, then application.process.id; a value must parse to a
    // positive integer. "1234" gives 1234, while "abc" or "0" moves on to the next key; 0 means no
    // process is named.
    for (const char* key : {"pipewire.sec.pid", PA_PROP_APPLICATION_PROCESS_ID}) {
        const char* value = props ? pa_proplist_gets(props, key) : nullptr;
        if (!value)
            continue;
        bool ok = false;
        const qint64 pid = QByteArray(value).toLongLong(&ok);
        if (ok && pid > 0)
            return pid;
    }
    return 0;
}

void captureOutputsCallback(pa_context*, const pa_source_output_info* i, int eol, void* userdata)
{
    auto* r = static_cast<CaptureStateRequest*>(userdata);
    if (eol == 0 && i) {
        // One entry per record stream: its index, the source's index, whether it is corked, and
        // its process.
        r->state.sourceOutputs.push_back({i->index, i->source, i->corked != 0, streamPid(i->proplist)});
        return;
    }
    // A normal end (eol above 0) completes the state; an error end gives no state.
    r->finish(eol > 0);
}

void captureSourcesCallback(pa_context* context, const pa_source_info* i, int eol, void* userdata)
{
    auto* r = static_cast<CaptureStateRequest*>(userdata);
    if (eol == 0 && i) {
        r->state.sources.push_back(sourceInfo(i));
        return;
    }
    if (eol < 0) {
        r->finish(false);
        return;
    }
    // Second link of the chain, sent from this callback on the event thread, which already holds
    // the loop's lock; a request that cannot be sent ends the read with no state.
    pa_operation* op = pa_context_get_source_output_info_list(context, captureOutputsCallback, r);
    if (!op)
        r->finish(false);
    else
        pa_operation_unref(op);
}

void captureServerCallback(pa_context* context, const pa_server_info* i, void* userdata)
{
    auto* r = static_cast<CaptureStateRequest*>(userdata);
    // No server info ends the read with no state before any list is asked for.
    if (!i) {
        r->finish(false);
        return;
    }
    r->state.defaultSourceName = QString::fromUtf8(i->default_source_name);
    pa_operation* op = pa_context_get_source_info_list(context, captureSourcesCallback, r);
    if (!op)
        r->finish(false);
    else
        pa_operation_unref(op);
}

} // namespace

void PulseContext::requestCaptureState(std::function<void(std::optional<PulseCaptureState>)> done)
{
    PulseConnection& c = *connection_;
    auto* request = new CaptureStateRequest{std::move(done), {}, false};
    // On PulseAudio's thread, as from an event handler, the loop already holds its lock, so it is
    // taken only from other threads.
    const bool onThread = pa_threaded_mainloop_in_thread(c.mainloop);
    if (!onThread)
        pa_threaded_mainloop_lock(c.mainloop);
    // A request is sent only on a ready connection; otherwise op stays null and the read ends
    // below.
    pa_operation* op = c.context && c.state.load() == PA_CONTEXT_READY
        ? pa_context_get_server_info(c.context, captureServerCallback, request)
        : nullptr;
    if (op)
        pa_operation_unref(op);
    if (!onThread)
        pa_threaded_mainloop_unlock(c.mainloop);
    // Without a request nothing will call back: answer now, outside PulseAudio's lock where we can.
    if (!op)
        request->finish(false);
}

std::unique_ptr<PulseRecordStream> PulseContext::record(const RecordOptions& options)
{
    connection_->checkNotEventThread(QStringLiteral("Could not record"));
    // PipeWire takes a stream for a source it does not have and lets its session manager link it
    // to another one: a recording of some other device, reported as the one asked for. PulseAudio
    // refuses; so does this, on either server. Special names ("@DEFAULT_SOURCE@") are the server's.
    if (!options.source.isEmpty() && !options.source.startsWith(QLatin1Char('@'))) {
        // A blocking sources() query; it throws when the server cannot be reached, before any
        // stream exists.
        const std::vector<PulseSourceInfo> known = sources();
        if (std::none_of(known.begin(), known.end(), [&](const PulseSourceInfo& s) { return s.name == options.source; }))
            throw PulseError(QStringLiteral("Could not record from %1: %2")
                                 .arg(options.source, QString::fromUtf8(pa_strerror(PA_ERR_NOENTITY))),
                             PA_ERR_NOENTITY);
    }
    // The stream shares connection_, so the connection lives on while the stream does; if start()
    // throws, unique_ptr destroys the stream.
    std::unique_ptr<PulseRecordStream> stream(new PulseRecordStream(connection_, options));
    stream->start();
    return stream;
}

} // namespace kelvara
