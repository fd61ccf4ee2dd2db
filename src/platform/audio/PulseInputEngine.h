#pragma once

#include "platform/audio/AudioInputEngine.h"

namespace kelvara {

// The microphone on PulseAudio (see AudioInputEngine for the contract).
class PulseInputEngine : public AudioInputEngine {
public:
    int setInputDevice(AudioDeviceId id) override;
    AudioFormat inputFormat() override;
    void installTap(int framesPerBuffer, BufferHandler handler) override;
    void removeTap() override;
    void start() override;
    void pause() override;
    void stop() override;
    bool isRunning() const override;
    void setConfigurationChangeHandler(ChangeHandler handler) override;
};

} // namespace kelvara
