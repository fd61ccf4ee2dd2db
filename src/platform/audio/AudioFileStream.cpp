/*
 * Wraps a libsndfile handle opened by SoundFileHandle::openChecked, keeping the format and
 * announced frame count from construction and reading or seeking from the handle's current
 * position.
 */
#include "platform/audio/AudioFileStream.h"

#include "platform/audio/AudioPlatformError.h"
#include "platform/audio/SoundFileHandle.h"

#include <QFile>
#include <sndfile.h>

#include <algorithm>

namespace kelvara {

AudioFileStream::AudioFileStream(const QString& path) : path_(path), file_(SoundFileHandle::openChecked(path))
{
    format_ = file_->format();
    frameCount_ = file_->frames();
}

AudioFileStream::~AudioFileStream() = default;

qint64 AudioFileStream::read(std::vector<float>& out, qint64 frames)
{
    // out is sized for the request before reading; a count of zero or less leaves it empty.
    out.resize(size_t(std::max<qint64>(frames, 0)) * size_t(format_.channelCount));
    if (frames <= 0)
        return 0;
    const sf_count_t got = sf_readf_float(file_->get(), out.data(), frames);
    // A short read is the end of the file unless libsndfile also reports an error.
    if (got < 0 || (got < frames && sf_error(file_->get()) != SF_ERR_NO_ERROR))
        throw AudioPlatformError(QStringLiteral("Cannot read %1: %2").arg(path_, QString::fromUtf8(sf_strerror(file_->get()))),
                                 sf_error(file_->get()));
    out.resize(size_t(got) * size_t(format_.channelCount));
    return got;
}

void AudioFileStream::seek(qint64 frame)
{
    if (sf_seek(file_->get(), frame, SEEK_SET) < 0)
        throw AudioPlatformError(QStringLiteral("Cannot seek to frame %1 in %2").arg(frame).arg(path_));
}

} // namespace kelvara
