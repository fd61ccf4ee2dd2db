#pragma once

#include <QString>

#include <vector>

namespace kelvara::test {

// Speech made at test time with festival's cmu_us_slt_arctic_hts voice, which the recogniser
// hears well (espeak-ng's voice it does not).
namespace Spoken {
// The text said, as mono float samples at rate. Throws std::runtime_error when festival fails.
std::vector<float> say(const QString& text, double rate);
// Mono samples as interleaved stereo.
std::vector<float> stereo(const std::vector<float>& mono);
} // namespace Spoken

} // namespace kelvara::test
