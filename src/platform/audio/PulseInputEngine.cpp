#include "platform/audio/PulseInputEngine.h"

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
    followingDefault_ = nullptr;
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
    PulseContext::RecordOptions options;
    options.source = followsDefault ? context.serverInfo().defaultSourceName : sourceName_;
    options.streamName = QStringLiteral("Microphone");
    {
        std::lock_guard tapLock(tapMutex_);
        options.fragmentFrames = framesPerBuffer_;
        delivering_ = true;
    }
    options.onData = [this](const AudioBuffer& buffer) { deliver(buffer); };
    options.onEvent = [this](PulseStreamEvent event, const QString& detail) {
        qCWarning(lcPulseInput).noquote() << "Microphone stream" << toString(event) << detail;
        configurationChanged();
    };
    try {
        if (followsDefault) {
            // Moving to where the stream already is does nothing, so any change of the defaults
            // (the sink's too) is passed on without comparing names first.
            context.subscribe([this](PulseEvent event) {
                if (event != PulseEvent::DefaultsChanged)
                    return;
                if (PulseRecordStream* stream = followingDefault_.load())
                    stream->moveLocked(QStringLiteral("@DEFAULT_SOURCE@"));
            });
        }
        stream_ = context.record(options);
        if (followsDefault) {
            followingDefault_ = stream_.get();
            // A default that changed between the look-up and now is caught up with.
            stream_->move(QStringLiteral("@DEFAULT_SOURCE@"));
        }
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
