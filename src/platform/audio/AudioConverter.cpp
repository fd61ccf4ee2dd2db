/*
 * Turns float audio into another rate and channel layout in two stages: downmix averages the
 * channels into mixed_ when mono is wanted, then process feeds the result through a soxr resampler
 * that exists only when the rates differ. The 16-bit overloads convert into scratch_ first and
 * then round the floats into the caller's buffer, so mixed_ and scratch_ are reused across calls.
 * flush drains and resets the resampler, after which the next convert starts a new stream.
 */
#include "platform/audio/AudioConverter.h"

#include "platform/audio/SoundFileHandle.h"

#include <soxr.h>

#include <algorithm>
#include <cmath>
#if defined(__SSE__)
#include <xmmintrin.h>
#endif

namespace kelvara {

void floatToInt16(const float* input, qint64 count, int16_t* output)
{
    for (qint64 i = 0; i < count; ++i) {
        // Scaling by 32768 and clipping to [-32768, 32767] maps 1.0 to 32767, -1.0 to -32768 and
        // 0.25 to 8192.
        const float v = std::min(std::max(input[i] * 32768.0f, -32768.0f), 32767.0f);
#if defined(__SSE__)
        // Round to nearest in one instruction; lrintf would be a library call per sample.
        output[i] = int16_t(_mm_cvtss_si32(_mm_set_ss(v)));
#else
        output[i] = int16_t(std::lrintf(v));
#endif
    }
}

std::unique_ptr<AudioConverter> AudioConverter::make(AudioFormat input, AudioFormat output)
{
    // Checked before soxr sizes anything from them: a damaged header can claim any rate.
    if (!AudioFileLimits::formatWithin(input) || !AudioFileLimits::formatWithin(output))
        return nullptr;
    // Mono output is made by downmix; any other channel change has no conversion, so it is
    // refused.
    if (output.channelCount != 1 && output.channelCount != input.channelCount)
        return nullptr;
    soxr_t resampler = nullptr;
    if (input.sampleRate != output.sampleRate) {
        soxr_error_t error = nullptr;
        const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
        const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
        // The resampler is built for the output channel count because downmix runs first and hands
        // it that many channels.
        resampler = soxr_create(input.sampleRate, output.sampleRate, unsigned(output.channelCount), &error, &io,
                                &quality, nullptr);
        if (error || !resampler) {
            if (resampler)
                soxr_delete(resampler);
            return nullptr;
        }
    }
    return std::unique_ptr<AudioConverter>(new AudioConverter(input, output, resampler));
}

AudioConverter::AudioConverter(AudioFormat input, AudioFormat output, soxr_t resampler)
    : input_(input), output_(output), resampler_(resampler)
{
}

AudioConverter::~AudioConverter()
{
    if (resampler_)
        soxr_delete(resampler_);
}

qint64 AudioConverter::expectedOutputFrames(qint64 frameCount) const
{
    if (frameCount <= 0)
        return 0;
    // For example 1000 frames from 44100 Hz to 16000 Hz give 362.8, truncated to 362.
    return qint64(output_.sampleRate / input_.sampleRate * double(frameCount));
}

const float* AudioConverter::downmix(const float* input, qint64 frameCount)
{
    const int channels = input_.channelCount;
    // Returns the caller's buffer untouched when no mixing is needed; otherwise the result lives
    // in mixed_ until the next call.
    if (output_.channelCount != 1 || channels == 1)
        return input;
    mixed_.resize(size_t(frameCount));
    const float scale = 1.0f / float(channels);
    if (channels == 2) {
        for (qint64 i = 0; i < frameCount; ++i)
            mixed_[size_t(i)] = (input[2 * i] + input[2 * i + 1]) * 0.5f;
    } else {
        for (qint64 i = 0; i < frameCount; ++i) {
            float sum = 0;
            for (int c = 0; c < channels; ++c)
                sum += input[i * channels + c];
            mixed_[size_t(i)] = sum * scale;
        }
    }
    return mixed_.data();
}

bool AudioConverter::process(const float* samples, qint64 frames, std::vector<float>& out, QString* error)
{
    const int channels = output_.channelCount;
    if (!resampler_) {
        out.insert(out.end(), samples, samples + frames * channels);
        return true;
    }
    // Room for this call's share plus the resampler's own buffering; loop until all input is taken.
    size_t consumed = 0;
    const size_t total = size_t(frames);
    do {
        // Each pass reserves the expected output for the input still left plus 64 frames for what
        // soxr held back, then trims out to the frames actually produced.
        const size_t room = size_t(outputCapacity(qint64(total - consumed))) + 64;
        const size_t start = out.size();
        out.resize(start + room * size_t(channels));
        size_t idone = 0;
        size_t odone = 0;
        const soxr_error_t e = soxr_process(resampler_, samples ? samples + consumed * size_t(channels) : nullptr,
                                            total - consumed, &idone, out.data() + start, room, &odone);
        out.resize(start + odone * size_t(channels));
        if (e) {
            if (error)
                *error = QStringLiteral("Resampler failed: %1").arg(QString::fromUtf8(e));
            return false;
        }
        consumed += idone;
        // A pass that takes no input and gives no output would loop forever, so it ends the loop.
        if (idone == 0 && odone == 0)
            break;
    } while (consumed < total);
    return true;
}

bool AudioConverter::convert(const float* input, qint64 frameCount, std::vector<float>& out, QString* error)
{
    if (frameCount <= 0)
        return true;
    return process(downmix(input, frameCount), frameCount, out, error);
}

bool AudioConverter::convert(const float* input, qint64 frameCount, std::vector<int16_t>& out, QString* error)
{
    // scratch_ is cleared so only this call's frames are rounded into out; on failure out stays as
    // it was.
    scratch_.clear();
    if (!convert(input, frameCount, scratch_, error))
        return false;
    const size_t start = out.size();
    out.resize(start + scratch_.size());
    floatToInt16(scratch_.data(), qint64(scratch_.size()), out.data() + start);
    return true;
}

void AudioConverter::flush(std::vector<float>& out)
{
    if (!resampler_)
        return;
    const int channels = output_.channelCount;
    for (;;) {
        const size_t room = 4096;
        const size_t start = out.size();
        out.resize(start + room * size_t(channels));
        size_t odone = 0;
        // Null input tells soxr the stream has ended; it is drained in 4096-frame blocks until a
        // block comes back short or fails, and soxr_clear then readies it for a new stream.
        const soxr_error_t e = soxr_process(resampler_, nullptr, 0, nullptr, out.data() + start, room, &odone);
        out.resize(start + odone * size_t(channels));
        if (e || odone < room)
            break;
    }
    soxr_clear(resampler_);
}

void AudioConverter::flush(std::vector<int16_t>& out)
{
    scratch_.clear();
    flush(scratch_);
    const size_t start = out.size();
    out.resize(start + scratch_.size());
    floatToInt16(scratch_.data(), qint64(scratch_.size()), out.data() + start);
}

} // namespace kelvara
