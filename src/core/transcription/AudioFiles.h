#pragma once

#include <QString>
#include <QtGlobal>

#include <memory>
#include <optional>
#include <vector>

namespace kelvara {

// Reading and writing the WAV files of a meeting's audio folder. Every failure throws
// AudioFileError with the library's text.
namespace AudioFiles {

struct Info {
    qint64 frames = 0;
    int channels = 0;
    int sampleRate = 0;
};

// The file's format; nothing when it cannot be opened as audio.
std::optional<Info> info(const QString& path);

struct Interleaved {
    Info info;
    std::vector<float> samples; // frames * channels, scaled to [-1, 1]
};
// All frames of the file, as float.
Interleaved readAll(const QString& path);

// Channel mean of interleaved samples.
std::vector<float> downmix(const std::vector<float>& interleaved, int channels);
// Resamples one channel; output length is what the resampler produced for the whole input.
std::vector<float> resample(const std::vector<float>& samples, double fromRate, double toRate);

// A 32-bit float mono WAV file written in pieces.
class FloatWavWriter {
public:
    // Creates (truncates) the file. Throws AudioFileError.
    FloatWavWriter(const QString& path, int sampleRate);
    ~FloatWavWriter();
    FloatWavWriter(const FloatWavWriter&) = delete;
    FloatWavWriter& operator=(const FloatWavWriter&) = delete;

    void write(const float* samples, qint64 frames);
    void writeSilence(qint64 frames);
    qint64 framesWritten() const { return written_; }
    // Flushes and closes; later writes throw.
    void close();

private:
    struct Handle;
    std::unique_ptr<Handle> handle_;
    QString path_;
    qint64 written_ = 0;
};

// Writes one buffer as a 32-bit float mono WAV file.
void writeMonoFloat(const QString& path, const std::vector<float>& samples, int sampleRate);

} // namespace AudioFiles

} // namespace kelvara
