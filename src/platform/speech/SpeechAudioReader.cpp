#include "platform/speech/SpeechAudioReader.h"

#include "platform/speech/SpeechEngineError.h"

#include <QFileInfo>

#include <sndfile.h>
#include <soxr.h>

#include <algorithm>
#include <cmath>

namespace kelvara {

namespace {
constexpr sf_count_t kBlockFrames = 8192;

int16_t toSample(float v)
{
    const float scaled = std::round(v * 32767.0f);
    return int16_t(std::clamp(scaled, -32768.0f, 32767.0f));
}
} // namespace

SpeechAudioReader::SpeechAudioReader(const QString& path) : path_(path)
{
    const QString name = QFileInfo(path).fileName();
    SF_INFO info{};
    file_ = sf_open(QFile::encodeName(path).constData(), SFM_READ, &info);
    if (!file_) {
        const QString reason = QString::fromUtf8(sf_strerror(nullptr));
        throw SpeechEngineError(SpeechEngineError::Kind::audioFileUnreadable,
                                QStringLiteral("The audio file “%1” couldn’t be opened: %2").arg(name, reason));
    }
    rate_ = info.samplerate;
    channels_ = info.channels;
    frames_ = qint64(info.frames);
}

SpeechAudioReader::~SpeechAudioReader()
{
    if (resampler_)
        soxr_delete(resampler_);
    if (file_)
        sf_close(file_);
}

void SpeechAudioReader::prepare()
{
    if (rate_ < kMinSourceRate || rate_ > kMaxSourceRate || channels_ < 1 || channels_ > kMaxChannels) {
        throw SpeechEngineError(SpeechEngineError::Kind::audioFormatUnsupported,
                                QStringLiteral("The audio format of “%1” can’t be analysed (%2 Hz, %3 channels).")
                                    .arg(QFileInfo(path_).fileName())
                                    .arg(rate_)
                                    .arg(channels_));
    }
    if (rate_ != kTargetRate) {
        soxr_error_t error = nullptr;
        const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
        const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
        resampler_ = soxr_create(double(rate_), double(kTargetRate), 1, &error, &io, &quality, nullptr);
        if (!resampler_ || error) {
            throw SpeechEngineError(SpeechEngineError::Kind::audioFormatUnsupported,
                                    QStringLiteral("The audio of “%1” can’t be resampled: %2")
                                        .arg(QFileInfo(path_).fileName(), QString::fromUtf8(error ? error : "unknown error")));
        }
    }
    prepared_ = true;
}

void SpeechAudioReader::fillFromSource()
{
    converted_.clear();
    convertedPos_ = 0;
    float buffer[4096];
    if (sourceDone_) {
        // The resampler holds the last few milliseconds until it is told the input has ended.
        if (resampler_ && !flushed_) {
            flushed_ = true;
            for (int guard = 0; guard < 1024; ++guard) {
                size_t done = 0;
                soxr_process(resampler_, nullptr, 0, nullptr, buffer, std::size(buffer), &done);
                converted_.insert(converted_.end(), buffer, buffer + done);
                if (done == 0)
                    break;
            }
        }
        return;
    }
    interleaved_.resize(size_t(kBlockFrames) * size_t(channels_));
    const sf_count_t got = sf_readf_float(file_, interleaved_.data(), kBlockFrames);
    if (got <= 0) {
        sourceDone_ = true;
        fillFromSource();
        return;
    }
    mono_.resize(size_t(got));
    for (sf_count_t i = 0; i < got; ++i) {
        float sum = 0;
        for (int c = 0; c < channels_; ++c)
            sum += interleaved_[size_t(i) * size_t(channels_) + size_t(c)];
        const float v = sum / float(channels_);
        mono_[size_t(i)] = std::isfinite(v) ? v : 0.0f;
    }
    if (!resampler_) {
        converted_.assign(mono_.begin(), mono_.end());
        return;
    }
    size_t consumed = 0;
    while (consumed < mono_.size()) {
        size_t used = 0;
        size_t done = 0;
        soxr_process(resampler_, mono_.data() + consumed, mono_.size() - consumed, &used, buffer, std::size(buffer), &done);
        converted_.insert(converted_.end(), buffer, buffer + done);
        consumed += used;
        if (used == 0 && done == 0)
            break;
    }
}

std::size_t SpeechAudioReader::read(std::vector<int16_t>& out, std::size_t maxSamples)
{
    if (!prepared_)
        prepare();
    std::size_t written = 0;
    while (written < maxSamples) {
        if (convertedPos_ >= converted_.size()) {
            if (sourceDone_ && (flushed_ || !resampler_))
                break;
            fillFromSource();
            continue;
        }
        const std::size_t n = std::min(maxSamples - written, converted_.size() - convertedPos_);
        for (std::size_t i = 0; i < n; ++i)
            out.push_back(toSample(converted_[convertedPos_ + i]));
        convertedPos_ += n;
        written += n;
    }
    return written;
}

} // namespace kelvara
