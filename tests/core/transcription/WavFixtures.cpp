/*
 * Test helpers that build float sample buffers and store them as WAV files through libsndfile. The
 * tone, silence and concat functions produce samples. The write functions store them as 16 kHz
 * mono 16-bit chunks, 48 kHz stereo float chunks, or float at any rate. readMono reads a file back
 * as the mean of its channels, along with its rate.
 */
#include "WavFixtures.h"

#include <QFile>

#include <sndfile.h>

#include <cmath>
#include <stdexcept>

namespace kelvara::test::Wav {

namespace {
void write(const QString& path, const std::vector<float>& interleaved, int rate, int channels, int format)
{
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    SNDFILE* f = sf_open(QFile::encodeName(path).constData(), SFM_WRITE, &info);
    if (!f)
        throw std::runtime_error("cannot create " + path.toStdString());
    // The frame count is the sample count divided by channels; for example, 96000 stereo samples
    // give 48000 frames.
    sf_writef_float(f, interleaved.data(), sf_count_t(interleaved.size() / size_t(channels)));
    sf_close(f);
}
} // namespace

void writeMic(const QString& path, const std::vector<float>& samples)
{
    write(path, samples, 16000, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
}

void writeSys(const QString& path, const std::vector<float>& samples48k)
{
    // Each input sample is written to both channels, so the stereo buffer is twice the input
    // length.
    std::vector<float> stereo;
    stereo.reserve(samples48k.size() * 2);
    for (float s : samples48k) {
        stereo.push_back(s);
        stereo.push_back(s);
    }
    write(path, stereo, 48000, 2, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
}

void writeFloat(const QString& path, const std::vector<float>& interleaved, int sampleRate, int channels)
{
    write(path, interleaved, sampleRate, channels, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
}

std::vector<float> tone(double seconds, double rate, float amplitude, double hz)
{
    // The length is truncated; for example, 29.5 s at 48000 Hz gives 1,416,000 samples.
    std::vector<float> out(size_t(seconds * rate));
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = amplitude * float(std::sin(2 * M_PI * hz * double(i) / rate));
    return out;
}

std::vector<float> silence(double seconds, double rate) { return std::vector<float>(size_t(seconds * rate), 0.0f); }

std::vector<float> concat(std::vector<float> a, const std::vector<float>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::vector<float> readMono(const QString& path, int* rate)
{
    SF_INFO info{};
    SNDFILE* f = sf_open(QFile::encodeName(path).constData(), SFM_READ, &info);
    if (!f)
        throw std::runtime_error("cannot open " + path.toStdString());
    std::vector<float> all(size_t(info.frames) * size_t(info.channels));
    sf_readf_float(f, all.data(), info.frames);
    sf_close(f);
    // The rate is reported only when a pointer is given.
    if (rate)
        *rate = info.samplerate;
    std::vector<float> mono(size_t(info.frames));
    for (size_t i = 0; i < mono.size(); ++i) {
        float sum = 0;
        for (int c = 0; c < info.channels; ++c)
            sum += all[i * size_t(info.channels) + size_t(c)];
        // Averages each frame; for example, a stereo pair of 0.2 and 0.4 gives 0.3.
        mono[i] = sum / float(info.channels);
    }
    return mono;
}

} // namespace kelvara::test::Wav
