#pragma once

#include <QString>

#include <vector>

namespace kelvara::test {

// Writes WAV files in the formats the capture produces, for the pipeline's tests.
namespace Wav {
// A 16 kHz mono 16-bit microphone chunk.
void writeMic(const QString& path, const std::vector<float>& samples);
// A 48 kHz stereo system-audio chunk (both channels the same), 32-bit float.
void writeSys(const QString& path, const std::vector<float>& samples48k);
// Any rate and channel count, 32-bit float, interleaved samples.
void writeFloat(const QString& path, const std::vector<float>& interleaved, int sampleRate, int channels);

std::vector<float> tone(double seconds, double rate, float amplitude, double hz = 440.0);
std::vector<float> silence(double seconds, double rate);
std::vector<float> concat(std::vector<float> a, const std::vector<float>& b);
// All samples of a file as mono float (channel mean), and its rate.
std::vector<float> readMono(const QString& path, int* rate = nullptr);
} // namespace Wav

} // namespace kelvara::test
