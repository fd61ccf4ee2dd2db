/*
 * Lists the sound server's non-monitor sources as input devices and reports device changes to one
 * handler. Each of the three public calls takes mutex_ and gets a live connection from
 * contextLocked, which replaces a dropped connection and subscribes to its events. After mutex_ is
 * released, the call runs changed() if an earlier connection was replaced. Every event except
 * SinksChanged also reaches changed(), which runs the handler under handlerMutex_ with
 * inChangeHandler set, so a list call from inside the handler returns at once.
 */
#include "platform/audio/PulseDeviceList.h"

#include "platform/audio/PulseContext.h"

#include <QLoggingCategory>

namespace kelvara {

Q_LOGGING_CATEGORY(lcPulseDevices, "com.kelvara.PulseDeviceList")

namespace {
// Set while a change handler runs on PulseAudio's thread: a request from there could never be
// answered, since that thread would be the one to answer it.
thread_local bool inChangeHandler = false;
} // namespace

PulseDeviceList::PulseDeviceList(Options options) : options_(std::move(options)) {}

PulseDeviceList::~PulseDeviceList()
{
    // The context's thread calls the change handler: it ends before the handler goes.
    std::lock_guard lock(mutex_);
    context_.reset();
}

PulseContext* PulseDeviceList::contextLocked(bool& reconnected)
{
    if (context_ && context_->isConnected())
        return context_.get();
    // Only replacing an earlier context counts as reconnecting; the first connection is not
    // reported as a change.
    const bool reconnecting = context_ != nullptr;
    context_.reset();
    try {
        PulseContext::Options o;
        o.server = options_.server;
        o.timeoutMs = options_.timeoutMs;
        o.clock = options_.clock;
        o.clientName = QStringLiteral("Kelvara devices");
        auto context = std::make_unique<PulseContext>(o);
        // Capturing this holds because the destructor resets context_ before the other members go.
        context->subscribe([this](PulseEvent event) {
            if (event != PulseEvent::SinksChanged)
                changed();
        });
        context_ = std::move(context);
    } catch (const PulseError& e) {
        qCWarning(lcPulseDevices).noquote() << e.description();
        return nullptr;
    }
    // The server came back: what was listed while it was gone is stale.
    reconnected = reconnecting;
    return context_.get();
}

std::vector<AudioDeviceInfo> PulseDeviceList::inputDevices()
{
    if (inChangeHandler) {
        qCWarning(lcPulseDevices) << "Device list asked from inside its change handler; answering empty";
        return {};
    }
    bool reconnected = false;
    // listLocked's lock ends on return, so changed() runs without mutex_ held.
    std::vector<AudioDeviceInfo> devices = listLocked(reconnected);
    if (reconnected)
        changed();
    return devices;
}

std::vector<AudioDeviceInfo> PulseDeviceList::listLocked(bool& reconnected)
{
    std::lock_guard lock(mutex_);
    PulseContext* context = contextLocked(reconnected);
    if (!context)
        return {};
    std::vector<AudioDeviceInfo> devices;
    try {
        for (const PulseSourceInfo& source : context->sources()) {
            if (source.isMonitor)
                continue;
            AudioDeviceInfo info;
            // The server index is only valid while the server runs; uid carries the persistent
            // name.
            info.id = source.index;
            // An empty description or name leaves AudioDeviceInfo's own default in place.
            if (!source.description.isEmpty())
                info.name = source.description;
            if (!source.name.isEmpty())
                info.uid = source.name;
            info.inputChannels = source.channels;
            devices.push_back(std::move(info));
        }
    } catch (const PulseError& e) {
        qCWarning(lcPulseDevices).noquote() << e.description();
        // A failed request drops the sources gathered so far rather than returning a partial list.
        return {};
    }
    return devices;
}

std::optional<AudioDeviceId> PulseDeviceList::defaultInputDevice()
{
    if (inChangeHandler)
        return std::nullopt;
    bool reconnected = false;
    std::optional<AudioDeviceId> id;
    {
        std::lock_guard lock(mutex_);
        if (PulseContext* context = contextLocked(reconnected)) {
            try {
                const QString name = context->serverInfo().defaultSourceName;
                for (const PulseSourceInfo& source : context->sources()) {
                    // A default source that is a monitor matches nothing, so the result is empty.
                    if (source.name == name && !source.isMonitor)
                        id = source.index;
                }
            } catch (const PulseError& e) {
                // id stays empty, and a reconnect is still reported below.
                qCWarning(lcPulseDevices).noquote() << e.description();
            }
        }
    }
    if (reconnected)
        changed();
    return id;
}

void PulseDeviceList::setChangeHandler(ChangeHandler handler)
{
    {
        std::lock_guard lock(handlerMutex_);
        handler_ = std::move(handler);
    }
    // Changes are followed from now on, when a server answers.
    bool reconnected = false;
    {
        std::lock_guard lock(mutex_);
        contextLocked(reconnected);
    }
    if (reconnected)
        changed();
}

void PulseDeviceList::changed()
{
    std::lock_guard lock(handlerMutex_);
    if (!handler_)
        return;
    // The flag is thread_local, so only calls made on the thread running the handler answer empty.
    inChangeHandler = true;
    handler_();
    inChangeHandler = false;
}

} // namespace kelvara
