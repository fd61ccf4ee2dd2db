#include "platform/audio/AudioFileStream.h"

#include "platform/audio/AudioPlatformError.h"

#include <QFile>
#include <sndfile.h>

#include <algorithm>

namespace kelvara {

AudioFileStream::AudioFileStream(const QString& path) : path_(path)
{
    SF_INFO info{};
    file_ = sf_open(QFile::encodeName(path).constData(), SFM_READ, &info);
    if (!file_)
        throw AudioPlatformError(QStringLiteral("Cannot open %1: %2").arg(path, QString::fromUtf8(sf_strerror(nullptr))),
                                 sf_error(nullptr));
    if (info.channels < 1 || info.frames < 0) {
        sf_close(file_);
        file_ = nullptr;
        throw AudioPlatformError(QStringLiteral("Cannot read %1: no audio channels").arg(path));
    }
    format_ = AudioFormat{double(info.samplerate), info.channels};
    frameCount_ = info.frames;
}

AudioFileStream::~AudioFileStream()
{
    if (file_)
        sf_close(file_);
}

qint64 AudioFileStream::read(std::vector<float>& out, qint64 frames)
{
    out.resize(size_t(std::max<qint64>(frames, 0)) * size_t(format_.channelCount));
    if (frames <= 0)
        return 0;
    const sf_count_t got = sf_readf_float(file_, out.data(), frames);
    if (got < 0 || (got < frames && sf_error(file_) != SF_ERR_NO_ERROR))
        throw AudioPlatformError(QStringLiteral("Cannot read %1: %2").arg(path_, QString::fromUtf8(sf_strerror(file_))),
                                 sf_error(file_));
    out.resize(size_t(got) * size_t(format_.channelCount));
    return got;
}

void AudioFileStream::seek(qint64 frame)
{
    if (sf_seek(file_, frame, SEEK_SET) < 0)
        throw AudioPlatformError(QStringLiteral("Cannot seek to frame %1 in %2").arg(frame).arg(path_));
}

} // namespace kelvara
