#pragma once

#include "platform/audio/AudioFormat.h"

#include <vector>

namespace kelvara {

// Generated test and benchmark signals, interleaved float in the given format.
namespace AudioSignal {
// A sine of frequencyHz at amplitude (0..1 of full scale), the same in every channel.
std::vector<float> tone(AudioFormat format, double frequencyHz, double amplitude, double seconds);
std::vector<float> silence(AudioFormat format, double seconds);
} // namespace AudioSignal

} // namespace kelvara
