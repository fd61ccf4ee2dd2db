#include "platform/audio/PulseSystemAudioStream.h"

namespace kelvara {

// Placeholder until the PulseAudio client lands: system audio is unavailable.
void PulseSystemAudioStream::start(BufferHandler, StopHandler)
{
    throw AudioPlatformError(QStringLiteral("System audio is not available."));
}

void PulseSystemAudioStream::stop() {}

} // namespace kelvara
