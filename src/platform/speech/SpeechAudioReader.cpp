/*
 * Opens the file in the constructor and keeps its rate, channel count and frame count, but sets up
 * the conversion only when read() first needs it, so an unsupported format is reported when
 * reading starts, not when the file is opened. read() copies from pending_, a buffer of converted
 * samples with a read position. When pending_ runs dry, refill() reads one block, turns
 * non-numbers into silence and converts the block into pending_. At the end of the source,
 * refill() flushes the converter once, so its last samples still come out before read() returns
 * short.
 */
#include "platform/speech/SpeechAudioReader.h"

#include "platform/audio/AudioConverter.h"
#include "platform/audio/AudioPlatformError.h"
#include "platform/audio/SoundFileHandle.h"
#include "platform/speech/SpeechEngineError.h"

#include <QFile>
#include <QFileInfo>

#include <sndfile.h>

#include <cmath>

namespace kelvara {

namespace {
constexpr sf_count_t kBlockFrames = 8192;
}

SpeechAudioReader::SpeechAudioReader(const QString& path) : path_(path)
{
    // The handle owns the libsndfile file; file_ below only borrows its pointer, so it stays valid
    // as long as handle_ lives.
    handle_ = std::make_unique<SoundFileHandle>(path);
    if (!handle_->isOpen()) {
        const int status = handle_->status();
        throw AudioPlatformError(QStringLiteral("The audio file “%1” couldn’t be opened: %2")
                                     .arg(QFileInfo(path).fileName(), QString::fromUtf8(sf_error_number(status))),
                                 status);
    }
    file_ = handle_->get();
    rate_ = int(handle_->format().sampleRate);
    channels_ = handle_->format().channelCount;
    frames_ = handle_->frames();
}

SpeechAudioReader::~SpeechAudioReader() = default;

void SpeechAudioReader::prepare()
{
    if (rate_ >= kMinSourceRate && rate_ <= kMaxSourceRate && channels_ >= 1 && channels_ <= kMaxChannels)
        converter_ = AudioConverter::make(AudioFormat{double(rate_), channels_}, AudioFormat{double(kTargetRate), 1});
    if (!converter_) {
        throw SpeechEngineError(SpeechEngineError::Kind::audioFormatUnsupported,
                                QStringLiteral("The audio format of “%1” can’t be analysed (%2 Hz, %3 channels).")
                                    .arg(QFileInfo(path_).fileName())
                                    .arg(rate_)
                                    .arg(channels_));
    }
}

void SpeechAudioReader::refill()
{
    pending_.clear();
    pendingPos_ = 0;
    if (sourceDone_)
        return;
    // Interleaved frames: 8192 frames of stereo take 16384 floats.
    block_.resize(size_t(kBlockFrames) * size_t(channels_));
    const sf_count_t got = sf_readf_float(file_, block_.data(), kBlockFrames);
    // A read error ends the stream just as the end of the file does. sourceDone_ makes later calls
    // return before this point, so the flush happens only once.
    if (got <= 0) {
        sourceDone_ = true;
        converter_->flush(pending_);
        return;
    }
    // A float file may hold anything; what isn't a number is heard as silence.
    const size_t samples = size_t(got) * size_t(channels_);
    for (size_t i = 0; i < samples; ++i)
        if (!std::isfinite(block_[i]))
            block_[i] = 0.0f;
    QString error;
    if (!converter_->convert(block_.data(), qint64(got), pending_, &error))
        throw SpeechEngineError(SpeechEngineError::Kind::audioFormatUnsupported,
                                QStringLiteral("The audio of “%1” can’t be converted: %2").arg(QFileInfo(path_).fileName(), error));
}

std::size_t SpeechAudioReader::read(std::vector<int16_t>& out, std::size_t maxSamples)
{
    if (!converter_)
        prepare();
    std::size_t written = 0;
    while (written < maxSamples) {
        // A block may convert to no samples at all, so the loop keeps refilling until samples
        // arrive or the source is done.
        if (pendingPos_ >= pending_.size()) {
            if (sourceDone_)
                break;
            refill();
            continue;
        }
        // With maxSamples 4000, nothing written yet, and 2500 pending at position 1000, this gives
        // 1500.
        const std::size_t n = std::min(maxSamples - written, pending_.size() - pendingPos_);
        out.insert(out.end(), pending_.begin() + std::ptrdiff_t(pendingPos_), pending_.begin() + std::ptrdiff_t(pendingPos_ + n));
        pendingPos_ += n;
        written += n;
    }
    return written;
}

} // namespace kelvara
