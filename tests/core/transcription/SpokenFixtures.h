#pragma once

#include <QString>

#include <vector>

namespace kelvara::test {

// Speech made at test time with festival's cmu_us_slt_arctic_hts voice, which the recogniser
// hears well (espeak-ng's voice it does not), or a second, male voice for the other side of a call.
namespace Spoken {
inline const QString kFirstVoice = QStringLiteral("cmu_us_slt_arctic_hts");
inline const QString kSecondVoice = QStringLiteral("kal_diphone"); // package festvox-kallpc16k
// The text said, as mono float samples at rate. Throws std::runtime_error when festival fails.
std::vector<float> say(const QString& text, double rate, const QString& voice = kFirstVoice);
// The samples without festival's quiet lead-in and tail, so gaps placed between turns are the
// gaps heard.
std::vector<float> trimmed(const std::vector<float>& mono);
// Mono samples as interleaved stereo.
std::vector<float> stereo(const std::vector<float>& mono);
} // namespace Spoken

} // namespace kelvara::test
