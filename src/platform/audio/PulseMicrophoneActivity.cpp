/*
 * Watches the sound server for recording streams and turns each answer into a snapshot of whether
 * the default source is recording and which processes capture audio. start() connects on a
 * background task, then adopt() takes the context on the main thread, subscribes to server events
 * and asks for a first capture state. Each later event calls refresh(), whose answer passes
 * through snapshotFrom() to apply(). A generation counter, bumped by start, stop and each loss,
 * makes apply() drop answers from an older connection. With no server, serverAway() is published
 * and connecting is tried again after reconnectDelayMs.
 */
#include "platform/audio/PulseMicrophoneActivity.h"

#include "core/common/Clock.h"
#include "core/common/MainThread.h"
#include "core/common/TaskPool.h"

#include <QLoggingCategory>
#include <QPointer>

#include <algorithm>
#include <map>
#include <set>

Q_LOGGING_CATEGORY(lcMicActivity, "com.kelvara.MicrophoneActivity")

namespace kelvara {

MicrophoneActivity& MicrophoneActivity::system()
{
    // Made on first use with the system clock and never deleted, so it lasts for the whole
    // program.
    static auto* activity = new PulseMicrophoneActivity(Clock::system());
    return *activity;
}

MicrophoneActivitySnapshot PulseMicrophoneActivity::snapshotFrom(const PulseCaptureState& state)
{
    MicrophoneActivitySnapshot snapshot;
    std::set<quint32> monitors;
    std::optional<quint32> defaultIndex;
    // Monitor sources are collected so that capturing played-back audio is not counted as capture.
    // The default source is found by name; if no source matches, hasInputDevice stays false and
    // nothing can mark inUse.
    for (const auto& source : state.sources) {
        if (source.isMonitor)
            monitors.insert(source.index);
        else if (source.name == state.defaultSourceName)
            defaultIndex = source.index;
    }
    snapshot.hasInputDevice = defaultIndex.has_value();
    std::map<quint32, qint64> clientPids;
    // Only clients with a positive pid are kept, to stand in for streams that carry no pid of
    // their own.
    for (const auto& client : state.clients) {
        if (client.pid > 0)
            clientPids.emplace(client.index, client.pid);
    }
    for (const auto& output : state.sourceOutputs) {
        // A corked stream records nothing, so it counts neither for inUse nor for the capturing
        // pids.
        if (output.corked)
            continue;
        // inUse looks only at the default source, while the pids below come from streams on any
        // source that is not a monitor.
        if (defaultIndex && output.sourceIndex == *defaultIndex)
            snapshot.inUse = true;
        if (monitors.count(output.sourceIndex))
            continue;
        qint64 pid = output.pid;
        if (pid <= 0) {
            const auto client = clientPids.find(output.client);
            pid = client == clientPids.end() ? 0 : client->second;
        }
        // A stream whose process cannot be told, neither by its own pid nor by its client's, is
        // left out.
        if (pid <= 0)
            continue;
        // The server numbers streams in the order they were made: the first of a process's
        // streams tells when its capture began.
        const auto [order, added] = snapshot.captureOrder.emplace(pid, output.index);
        // For example, a process with streams 12 and 7 keeps 7, whichever of the two comes first.
        if (!added)
            order->second = std::min<quint64>(order->second, output.index);
    }
    // capturingPids lists each pid once, in captureOrder's order.
    for (const auto& [pid, order] : snapshot.captureOrder)
        snapshot.capturingPids.push_back(pid);
    return snapshot;
}

MicrophoneActivitySnapshot PulseMicrophoneActivity::serverAway()
{
    MicrophoneActivitySnapshot snapshot;
    snapshot.soundServerAway = true;
    return snapshot;
}

PulseMicrophoneActivity::PulseMicrophoneActivity(Clock& clock, QString server, QObject* parent)
    : MicrophoneActivity(parent), clock_(clock), server_(std::move(server))
{
}

PulseMicrophoneActivity::~PulseMicrophoneActivity() { stop(); }

MicrophoneActivitySnapshot PulseMicrophoneActivity::snapshot() const
{
    std::lock_guard lock(mutex_);
    return snapshot_;
}

bool PulseMicrophoneActivity::isConnected() const { return context_ && context_->isConnected(); }

void PulseMicrophoneActivity::start()
{
    // A second start while already watching does nothing.
    if (started_)
        return;
    started_ = true;
    ++generation_;
    connectInBackground();
}

void PulseMicrophoneActivity::stop()
{
    if (!started_)
        return;
    started_ = false;
    ++generation_;
    // Cancelling the pending retry keeps a reconnect from firing after the stop.
    if (retryTimer_) {
        clock_.cancel(*retryTimer_);
        retryTimer_.reset();
    }
    context_.reset();
    // An empty snapshot under the new generation tells listeners that nothing is known, and
    // answers of the old connection are dropped from now on.
    apply(MicrophoneActivitySnapshot{}, generation_);
}

void PulseMicrophoneActivity::connectInBackground()
{
    // Only one attempt runs at a time; adopt() clears connecting_ and starts another attempt if
    // the generation moved in the meantime.
    if (connecting_ || !started_)
        return;
    connecting_ = true;
    // Captured now, so that adopt() can tell whether a start, stop or loss happened while
    // connecting.
    const quint64 generation = generation_;
    QPointer<PulseMicrophoneActivity> self(this);
    PulseContext::Options options;
    options.server = server_;
    options.clientName = QStringLiteral("Kelvara microphone watch");
    options.timeoutMs = connectTimeoutMs;
    options.clock = &clock_;
    // Connecting waits on the server; the main thread never does.
    runTask([self, options, generation] {
        std::shared_ptr<PulseContext> context;
        // A failed connection reaches adopt() as a null context, which it treats as no server.
        try {
            context = std::make_shared<PulseContext>(options);
        } catch (const std::exception&) {
        }
        onMain([self, context, generation] {
            if (self)
                self->adopt(context, generation);
        });
    });
}

void PulseMicrophoneActivity::adopt(std::shared_ptr<PulseContext> context, quint64 generation)
{
    connecting_ = false;
    // If watching stopped while connecting, the new context is dropped here.
    if (!started_)
        return;
    if (generation != generation_) {
        connectInBackground(); // the connection was lost again while this one was being made
        return;
    }
    if (!context) {
        // No server now: try again later, for as long as we are watching.
        apply(serverAway(), generation);
        // The handle is kept so that stop() can cancel the retry.
        retryTimer_ = clock_.after(reconnectDelayMs, [this] {
            retryTimer_.reset();
            connectInBackground();
        });
        return;
    }
    context_ = context;
    QPointer<PulseMicrophoneActivity> self(this);
    // The handler holds only a weak pointer, so the subscription does not by itself keep the
    // context alive.
    std::weak_ptr<PulseContext> weak = context;
    try {
        context->subscribe(
            [this, weak, generation](PulseEvent event) {
                // PulseAudio's thread: start a read, or hand the loss to the main thread.
                if (event == PulseEvent::ConnectionLost) {
                    // The loss goes to the main thread because connectionLost() changes context_
                    // and starts reconnecting there.
                    QPointer<PulseMicrophoneActivity> guard(this);
                    onMain([guard, generation] {
                        if (guard)
                            guard->connectionLost(generation);
                    });
                    return;
                }
                if (auto c = weak.lock())
                    refresh(c);
            },
            true);
    } catch (const std::exception& error) {
        qCInfo(lcMicActivity) << "Could not follow microphone use:" << error.what();
        // A subscription that fails is handled as a lost connection, which leads to a new attempt.
        connectionLost(generation);
        return;
    }
    // The first read, so the snapshot does not wait for the first server event.
    refresh(context);
    qCInfo(lcMicActivity) << "Following microphone use on the sound server";
}

void PulseMicrophoneActivity::refresh(const std::shared_ptr<PulseContext>& context)
{
    // The generation is read when the request is made, so an answer that arrives after a start,
    // stop or loss is dropped. An empty answer leaves the snapshot as it was.
    const quint64 generation = generation_;
    context->requestCaptureState([this, generation](std::optional<PulseCaptureState> state) {
        if (state)
            apply(snapshotFrom(*state), generation);
    });
}

// May run on PulseAudio's thread, through refresh(), or on the main thread; the mutex guards
// snapshot_, and the signals are always posted to the main thread.
void PulseMicrophoneActivity::apply(const MicrophoneActivitySnapshot& next, quint64 generation)
{
    if (generation != generation_)
        return;
    MicrophoneActivitySnapshot previous;
    {
        std::lock_guard lock(mutex_);
        previous = snapshot_;
        snapshot_ = next;
    }
    // For example, a second process that starts recording while the default source is already in
    // use changes only the pid list, so only capturingChanged is emitted.
    const bool activity = previous.inUse != next.inUse || previous.soundServerAway != next.soundServerAway;
    const bool capturing = previous.capturingPids != next.capturingPids;
    if (!activity && !capturing)
        return;
    QPointer<PulseMicrophoneActivity> self(this);
    const bool inUse = next.inUse;
    const bool away = next.soundServerAway;
    onMain([self, activity, capturing, inUse, away] {
        if (!self)
            return;
        if (activity) {
            // Says in the log whether a call that was not offered was heard at all.
            qCInfo(lcMicActivity) << (away    ? "Microphone use is unknown without a sound server"
                                      : inUse ? "The microphone is in use"
                                              : "The microphone is no longer in use");
            emit self->activityChanged(inUse);
        }
        if (capturing)
            emit self->capturingChanged();
    });
}

void PulseMicrophoneActivity::connectionLost(quint64 generation)
{
    // Only the first loss report for a connection acts; later ones carry an old generation.
    if (generation != generation_ || !started_)
        return;
    qCInfo(lcMicActivity) << "Lost the sound server; watching again when it returns";
    // Bumped before apply() so that late answers of the lost connection are dropped while
    // serverAway() still passes.
    ++generation_;
    context_.reset();
    apply(serverAway(), generation_);
    connectInBackground();
}

} // namespace kelvara
