/*
 * Answers permission questions for PulseAudio. The microphone always counts as authorized, and a
 * request is granted at once. The system-audio probe connects to the server and checks that a
 * default sink exists and can be looked up, all within timeoutMs.
 */
#include "platform/audio/PulsePermissionProbe.h"

#include "core/common/Clock.h"
#include "platform/audio/PulseContext.h"

#include <QLoggingCategory>

namespace kelvara {

Q_LOGGING_CATEGORY(lcPulsePermission, "com.kelvara.PulsePermissionProbe")

// PulseAudio has no permission model: any client may record any source.
MicrophoneAuthorization PulsePermissionProbe::microphoneStatus() { return MicrophoneAuthorization::authorized; }

void PulsePermissionProbe::requestMicrophoneAccess(std::function<void(bool)> done)
{
    // A null callback is accepted, and then nothing is called.
    if (done)
        done(true);
}

bool PulsePermissionProbe::probeSystemAudio()
{
    // One deadline covers the connection and both queries, so the whole probe stays within
    // timeoutMs.
    Clock& clock = options_.clock ? *options_.clock : Clock::system();
    const qint64 deadline = clock.elapsedMs() + options_.timeoutMs;
    try {
        PulseContext::Options o;
        o.server = options_.server;
        o.timeoutMs = options_.timeoutMs;
        o.clock = &clock;
        o.clientName = QStringLiteral("Kelvara permission probe");
        PulseContext context(o);
        context.setDeadline(deadline);
        const QString sinkName = context.serverInfo().defaultSinkName;
        // An empty default sink name, or a sink that cannot be found, means there is no system
        // audio.
        return !sinkName.isEmpty() && context.sink(sinkName).has_value();
    } catch (const PulseError& e) {
        // A PulseError from connecting or from either query ends in false; other exceptions pass
        // through.
        qCInfo(lcPulsePermission).noquote() << "System audio not available:" << e.description();
        return false;
    }
}

} // namespace kelvara
