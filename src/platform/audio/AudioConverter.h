#pragma once

#include "platform/audio/AudioFormat.h"

#include <cstdint>
#include <memory>
#include <vector>

typedef struct soxr* soxr_t;

namespace kelvara {

// Converts interleaved float audio to another rate (soxr, high quality) and to mono by the mean of
// the channels. Streaming: state carries across calls, so consecutive buffers join without clicks;
// flush() returns the tail the resampler still holds. Not thread-safe: one thread at a time.
class AudioConverter {
public:
    // A converter from input to output, or nullptr when it cannot be made (formats outside
    // AudioFileLimits, an
    // output with neither one channel nor the input's channel count, a resampler error).
    static std::unique_ptr<AudioConverter> make(AudioFormat input, AudioFormat output);
    ~AudioConverter();

    AudioFormat inputFormat() const { return input_; }
    AudioFormat outputFormat() const { return output_; }

    // Output frames that frameCount input frames make, truncated: the rest stays with the resampler
    // until the next convert() or flush().
    qint64 expectedOutputFrames(qint64 frameCount) const;
    // Room a single converted buffer needs: expectedOutputFrames + 1.
    qint64 outputCapacity(qint64 frameCount) const { return expectedOutputFrames(frameCount) + 1; }

    // Converts frameCount interleaved input frames and appends the frames that are ready to out
    // (16-bit: rounded and clipped). Returns false, with error set, when the resampler fails.
    bool convert(const float* input, qint64 frameCount, std::vector<int16_t>& out, QString* error = nullptr);
    bool convert(const float* input, qint64 frameCount, std::vector<float>& out, QString* error = nullptr);
    // Appends what the resampler still holds; the converter then starts afresh.
    void flush(std::vector<int16_t>& out);
    void flush(std::vector<float>& out);

private:
    AudioConverter(AudioFormat input, AudioFormat output, soxr_t resampler);
    bool process(const float* mono, qint64 frames, std::vector<float>& out, QString* error);
    const float* downmix(const float* input, qint64 frameCount);

    AudioFormat input_;
    AudioFormat output_;
    soxr_t resampler_ = nullptr; // none when the rate stays the same
    std::vector<float> mixed_;
    std::vector<float> scratch_;
};

// Float samples to 16-bit, rounded and clipped.
void floatToInt16(const float* input, qint64 count, int16_t* output);

} // namespace kelvara
