#pragma once

#include "platform/audio/SystemAudioStream.h"

namespace kelvara {

// The default sink's monitor on PulseAudio (see SystemAudioStream for the contract).
class PulseSystemAudioStream : public SystemAudioStream {
public:
    void start(BufferHandler onBuffer, StopHandler onUnexpectedStop) override;
    void stop() override;
};

} // namespace kelvara
