#include "platform/audio/PulseInputEngine.h"

#include "platform/audio/AudioPlatformError.h"

namespace kelvara {

// Placeholder until the PulseAudio client lands: reports the microphone as unavailable.
int PulseInputEngine::setInputDevice(AudioDeviceId) { return -1; }
AudioFormat PulseInputEngine::inputFormat() { return {}; }
void PulseInputEngine::installTap(int, BufferHandler) {}
void PulseInputEngine::removeTap() {}
void PulseInputEngine::start() { throw AudioPlatformError(QStringLiteral("Audio input is not available.")); }
void PulseInputEngine::pause() {}
void PulseInputEngine::stop() {}
bool PulseInputEngine::isRunning() const { return false; }
void PulseInputEngine::setConfigurationChangeHandler(ChangeHandler) {}

} // namespace kelvara
