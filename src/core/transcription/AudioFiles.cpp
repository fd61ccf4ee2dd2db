/*
 * Wraps libsndfile and libsoxr for meeting audio files. info and readAll open a file for reading,
 * and downmix and resample turn interleaved float data into one channel at another rate.
 * FloatWavWriter appends mono 32-bit float WAV data through a handle it owns until close or
 * destruction, and writeMonoFloat is its one-shot use. Failing library calls become an
 * AudioFileError carrying the library's message and, where available, its error code.
 */
#include "core/transcription/AudioFiles.h"

#include "core/transcription/TranscriptionError.h"

#include <QFile>

#include <sndfile.h>
#include <soxr.h>

#include <cmath>

namespace kelvara::AudioFiles {

namespace {

// Deleter for unique_ptr, so every opened SNDFILE is closed on each exit path, exceptions
// included.
struct SndCloser {
    void operator()(SNDFILE* f) const
    {
        if (f)
            sf_close(f);
    }
};
using SndPtr = std::unique_ptr<SNDFILE, SndCloser>;

SndPtr openRead(const QString& path, SF_INFO& sfInfo)
{
    sfInfo = SF_INFO{};
    SNDFILE* f = sf_open(QFile::encodeName(path).constData(), SFM_READ, &sfInfo);
    if (!f)
        throw AudioFileError(QStringLiteral("The audio file “%1” couldn’t be opened: %2")
                                 .arg(path, QString::fromUtf8(sf_strerror(nullptr))),
                             sf_error(nullptr));
    return SndPtr(f);
}

} // namespace

std::optional<Info> info(const QString& path)
{
    SF_INFO sfInfo{};
    // Opened only to read the header and closed at once; an open failure yields nothing, never an
    // exception.
    SNDFILE* f = sf_open(QFile::encodeName(path).constData(), SFM_READ, &sfInfo);
    if (!f)
        return std::nullopt;
    sf_close(f);
    return Info{qint64(sfInfo.frames), sfInfo.channels, sfInfo.samplerate};
}

Interleaved readAll(const QString& path)
{
    SF_INFO sfInfo{};
    SndPtr file = openRead(path, sfInfo);
    Interleaved out;
    out.info = Info{qint64(sfInfo.frames), sfInfo.channels, sfInfo.samplerate};
    // Checked before the buffer is sized, so zero channels or a negative frame count never reach
    // resize.
    if (sfInfo.channels <= 0 || sfInfo.frames < 0)
        throw AudioFileError(QStringLiteral("The audio file “%1” has no usable format.").arg(path));
    out.samples.resize(size_t(sfInfo.frames) * size_t(sfInfo.channels));
    // An empty buffer (zero frames) skips the read, so the data pointer of an empty vector is
    // never passed to libsndfile.
    const sf_count_t got = out.samples.empty() ? 0 : sf_readf_float(file.get(), out.samples.data(), sfInfo.frames);
    if (got < sfInfo.frames) {
        // A file cut short reads as what it holds; a real read error is reported.
        if (sf_error(file.get()) != SF_ERR_NO_ERROR)
            throw AudioFileError(QStringLiteral("The audio file “%1” couldn’t be read: %2")
                                     .arg(path, QString::fromUtf8(sf_strerror(file.get()))),
                                 sf_error(file.get()));
        // Shrinks to the frames actually read: a stereo file claiming 1000 frames that yields 600
        // ends with 1200 samples and info.frames 600.
        out.samples.resize(size_t(got) * size_t(sfInfo.channels));
        out.info.frames = got;
    }
    return out;
}

std::vector<float> downmix(const std::vector<float>& interleaved, int channels)
{
    // Mono input, and zero or negative channel counts, pass through unchanged.
    if (channels <= 1)
        return interleaved;
    // A trailing partial frame is dropped: 7 stereo samples give 3 mono frames.
    const size_t frames = interleaved.size() / size_t(channels);
    std::vector<float> mono(frames);
    const float scale = 1.0f / float(channels);
    for (size_t i = 0; i < frames; ++i) {
        float sum = 0;
        for (int c = 0; c < channels; ++c)
            sum += interleaved[i * size_t(channels) + size_t(c)];
        mono[i] = sum * scale;
    }
    return mono;
}

std::vector<float> resample(const std::vector<float>& samples, double fromRate, double toRate)
{
    if (fromRate == toRate || samples.empty())
        return samples;
    // Output room is the scaled length plus 256 samples of slack: 48000 samples going from 48000
    // to 16000 Hz allow 16256.
    const size_t capacity = size_t(std::floor(toRate / fromRate * double(samples.size()))) + 256;
    std::vector<float> out(capacity);
    size_t produced = 0;
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    // One channel in, one channel out; produced receives the count actually written, which then
    // trims the buffer.
    const soxr_error_t error = soxr_oneshot(fromRate, toRate, 1, samples.data(), samples.size(), nullptr, out.data(),
                                            out.size(), &produced, &io, &quality, nullptr);
    if (error)
        throw AudioFileError(QStringLiteral("Audio conversion failed: %1").arg(QString::fromUtf8(error)));
    out.resize(produced);
    return out;
}

struct FloatWavWriter::Handle {
    SndPtr file;
};

FloatWavWriter::FloatWavWriter(const QString& path, int sampleRate) : handle_(std::make_unique<Handle>()), path_(path)
{
    SF_INFO sfInfo{};
    sfInfo.samplerate = sampleRate;
    sfInfo.channels = 1;
    sfInfo.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* f = sf_open(QFile::encodeName(path).constData(), SFM_WRITE, &sfInfo);
    if (!f)
        throw AudioFileError(QStringLiteral("The audio file “%1” couldn’t be created: %2")
                                 .arg(path, QString::fromUtf8(sf_strerror(nullptr))),
                             sf_error(nullptr));
    handle_->file.reset(f);
}

FloatWavWriter::~FloatWavWriter() = default;

void FloatWavWriter::write(const float* samples, qint64 frames)
{
    // Zero or negative counts return before the closed check, so they never throw.
    if (frames <= 0)
        return;
    if (!handle_->file)
        throw AudioFileError(QStringLiteral("The audio file “%1” is closed.").arg(path_));
    const sf_count_t done = sf_writef_float(handle_->file.get(), samples, frames);
    if (done != frames)
        throw AudioFileError(QStringLiteral("The audio file “%1” couldn’t be written: %2")
                                 .arg(path_, QString::fromUtf8(sf_strerror(handle_->file.get()))),
                             sf_error(handle_->file.get()));
    written_ += frames;
}

void FloatWavWriter::writeSilence(qint64 frames)
{
    // Silence is written in pieces of at most 16000 frames from one shared zero buffer: 40000
    // frames become 16000, 16000 and 8000.
    static const std::vector<float> zeros(16000, 0.0f);
    while (frames > 0) {
        const qint64 n = std::min<qint64>(frames, qint64(zeros.size()));
        write(zeros.data(), n);
        frames -= n;
    }
}

// Resetting the handle closes the file; a later write finds no handle and throws.
void FloatWavWriter::close() { handle_->file.reset(); }

void writeMonoFloat(const QString& path, const std::vector<float>& samples, int sampleRate)
{
    FloatWavWriter writer(path, sampleRate);
    writer.write(samples.data(), qint64(samples.size()));
    writer.close();
}

} // namespace kelvara::AudioFiles
