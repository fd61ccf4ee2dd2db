#include "platform/audio/PulseInputEngine.h"

#include "core/common/Clock.h"
#include "platform/audio/PulseContext.h"
#include "platform/audio/PulseRecordStream.h"

#include <pulse/def.h>

#include <QLoggingCategory>

namespace kelvara {

Q_LOGGING_CATEGORY(lcPulseInput, "com.kelvara.PulseInputEngine")

PulseInputEngine::PulseInputEngine(Options options) : options_(std::move(options)) {}

PulseInputEngine::~PulseInputEngine() { stop(); }

PulseContext& PulseInputEngine::contextLocked()
{
    // A connection the server dropped is replaced, so a later start can succeed again.
    if (context_ && !context_->isConnected()) {
        dropStreamLocked();
        context_.reset();
    }
    if (!context_) {
        PulseContext::Options o;
        o.server = options_.server;
        o.timeoutMs = options_.timeoutMs;
        o.clock = options_.clock;
        o.clientName = options_.clientName;
        o.applicationId = options_.applicationId;
        context_ = std::make_unique<PulseContext>(o);
    }
    return *context_;
}

void PulseInputEngine::dropStreamLocked()
{
    keptInPlace_ = nullptr;
    stream_.reset();
}

int PulseInputEngine::setInputDevice(AudioDeviceId id)
{
    std::lock_guard lock(mutex_);
    try {
        for (const PulseSourceInfo& source : contextLocked().sources()) {
            if (source.index == id) {
                sourceName_ = source.name;
                return 0;
            }
        }
        qCWarning(lcPulseInput) << "No source with index" << id;
        return PA_ERR_NOENTITY;
    } catch (const PulseError& e) {
        qCWarning(lcPulseInput).noquote() << e.description();
        if (e.isServerUnreachable())
            throw;
        return e.status() > 0 ? e.status() : PA_ERR_UNKNOWN;
    }
}

AudioFormat PulseInputEngine::inputFormat()
{
    std::lock_guard lock(mutex_);
    // While recording, the format is the stream's: it stays fixed even if the source changes.
    if (stream_ && stream_->isRunning())
        return AudioFormat{double(stream_->sampleRate()), stream_->channels()};
    try {
        PulseContext& context = contextLocked();
        const QString name = sourceName_.isEmpty() ? context.serverInfo().defaultSourceName : sourceName_;
        for (const PulseSourceInfo& source : context.sources()) {
            if (source.name == name)
                return AudioFormat{double(source.sampleRate), source.channels};
        }
    } catch (const PulseError& e) {
        qCWarning(lcPulseInput).noquote() << e.description();
        if (e.isServerUnreachable())
            throw;
    }
    return {};
}

void PulseInputEngine::installTap(int framesPerBuffer, BufferHandler handler)
{
    std::lock_guard lock(tapMutex_);
    framesPerBuffer_ = framesPerBuffer > 0 ? framesPerBuffer : 4096;
    tap_ = std::move(handler);
}

void PulseInputEngine::removeTap()
{
    std::lock_guard lock(tapMutex_);
    tap_ = nullptr;
}

void PulseInputEngine::start()
{
    std::lock_guard lock(mutex_);
    if (stream_ && stream_->isRunning()) {
        if (paused_)
            stream_->setCorked(false);
        paused_ = false;
        std::lock_guard tapLock(tapMutex_);
        delivering_ = true;
        return;
    }
    // A stream the server ended (while paused, or a device that went away) is opened anew.
    dropStreamLocked();
    paused_ = false;
    PulseContext& context = contextLocked();
    const bool followsDefault = sourceName_.isEmpty();
    // Where the stream belongs, whatever the server does with it meanwhile.
    const QString place = followsDefault ? QStringLiteral("@DEFAULT_SOURCE@") : sourceName_;
    PulseContext::RecordOptions options;
    options.source = followsDefault ? context.serverInfo().defaultSourceName : sourceName_;
    options.streamName = QStringLiteral("Microphone");
    {
        std::lock_guard tapLock(tapMutex_);
        options.fragmentFrames = framesPerBuffer_;
        delivering_ = true;
    }
    options.onData = [this](const AudioBuffer& buffer) { deliver(buffer); };
    movesBack_.clear();
    options.onEvent = [this, followsDefault, place](PulseStreamEvent event, const QString& detail) {
        qCWarning(lcPulseInput).noquote() << "Microphone stream" << toString(event) << detail;
        // A chosen microphone is left by the server on its own account (PipeWire's session
        // manager moves a stream opened on the then default source to the next default, and may
        // restore a route it saved): moved back. One that went away cannot be moved back to, and
        // the change is handled as such.
        if (event == PulseStreamEvent::Moved && !followsDefault && detail != place)
            moveBack(place, detail);
        configurationChanged();
    };
    try {
        // A move to where the stream already is is left out by the stream itself, so any change of
        // the defaults (the sink's too) is passed on as it comes.
        context.subscribe([this, place](PulseEvent event) {
            if (event != PulseEvent::DefaultsChanged)
                return;
            if (PulseRecordStream* stream = keptInPlace_.load())
                stream->moveLocked(place);
        });
        stream_ = context.record(options);
        keptInPlace_ = stream_.get();
        // A default that changed, or a move the server made, between the look-up and now is caught
        // up with.
        if (followsDefault || stream_->sourceName() != place)
            stream_->move(place);
    } catch (...) {
        std::lock_guard tapLock(tapMutex_);
        delivering_ = false;
        throw;
    }
    // Started means delivering, so that a recording's sides can begin together; a source that
    // stays silent longer than the time-out still records whatever comes later.
    if (!stream_->waitUntilDelivering())
        qCWarning(lcPulseInput).noquote() << "The microphone" << stream_->sourceName() << "has delivered nothing yet";
}

void PulseInputEngine::pause()
{
    std::lock_guard lock(mutex_);
    {
        std::lock_guard tapLock(tapMutex_);
        delivering_ = false;
    }
    if (!stream_ || paused_)
        return;
    paused_ = true;
    // Delivery has already stopped at our side; corking also stops the server's work. A server
    // that did not answer is told to the caller: the next start() will most likely fail too.
    try {
        stream_->setCorked(true);
    } catch (const PulseError& e) {
        qCWarning(lcPulseInput).noquote() << e.description();
        if (e.isServerUnreachable())
            throw;
    }
}

void PulseInputEngine::stop()
{
    std::lock_guard lock(mutex_);
    {
        std::lock_guard tapLock(tapMutex_);
        delivering_ = false;
    }
    dropStreamLocked();
    context_.reset();
    paused_ = false;
}

bool PulseInputEngine::isRunning() const
{
    std::lock_guard lock(mutex_);
    return stream_ && !paused_ && stream_->isRunning();
}

void PulseInputEngine::setConfigurationChangeHandler(ChangeHandler handler)
{
    std::lock_guard lock(changeMutex_);
    changeHandler_ = std::move(handler);
}

bool PulseInputEngine::lostServer() const
{
    std::lock_guard lock(mutex_);
    return context_ && !context_->isConnected();
}

QString PulseInputEngine::sourceName() const
{
    std::lock_guard lock(mutex_);
    return stream_ ? stream_->sourceName() : sourceName_;
}

void PulseInputEngine::moveBack(const QString& place, const QString& movedTo)
{
    PulseRecordStream* stream = keptInPlace_.load();
    if (!stream)
        return;
    // A server that insists (a policy that moves the stream as often as it is moved back) is left
    // to have its way rather than fought in a loop that would leave nothing recorded.
    Clock& clock = options_.clock ? *options_.clock : Clock::system();
    const qint64 now = clock.elapsedMs();
    while (!movesBack_.empty() && now - movesBack_.front() > moveBackWindowMs)
        movesBack_.pop_front();
    if (movesBack_.size() >= maxMovesBackInWindow) {
        if (movesBack_.size() == maxMovesBackInWindow) {
            qCWarning(lcPulseInput).noquote() << "The server keeps moving the microphone stream off" << place << "— it stays on" << movedTo;
            movesBack_.push_back(now);
        }
        return;
    }
    movesBack_.push_back(now);
    qCInfo(lcPulseInput).noquote() << "The server moved the microphone stream to" << movedTo << "— moving it back to" << place;
    stream->moveLocked(place);
}

void PulseInputEngine::deliver(const AudioBuffer& buffer)
{
    std::lock_guard lock(tapMutex_);
    if (delivering_ && tap_)
        tap_(buffer);
}

void PulseInputEngine::configurationChanged()
{
    std::lock_guard lock(changeMutex_);
    if (changeHandler_)
        changeHandler_();
}

} // namespace kelvara
