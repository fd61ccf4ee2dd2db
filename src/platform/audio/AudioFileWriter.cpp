#include "platform/audio/AudioFileWriter.h"

#include "core/common/PrivateFiles.h"
#include "platform/audio/AudioPlatformError.h"

#include <QFile>
#include <algorithm>
#include <cerrno>
#include <vector>
#include <sndfile.h>

namespace kelvara {

QString toString(SampleEncoding value)
{
    switch (value) {
    case SampleEncoding::pcm16: return QStringLiteral("pcm16");
    case SampleEncoding::float32: return QStringLiteral("float32");
    }
    return QStringLiteral("unknown");
}

QString toString(AudioContainer value)
{
    switch (value) {
    case AudioContainer::wav: return QStringLiteral("wav");
    case AudioContainer::caf: return QStringLiteral("caf");
    }
    return QStringLiteral("unknown");
}

AudioFileWriter::AudioFileWriter(const QString& path, AudioFormat format, SampleEncoding encoding, AudioContainer container)
    : path_(path), format_(format), encoding_(encoding)
{
    if (!format.isValid())
        throw AudioPlatformError(QStringLiteral("Cannot create %1: invalid audio format (%2)").arg(path, format.description()));
    SF_INFO info{};
    info.samplerate = int(format.sampleRate);
    info.channels = format.channelCount;
    info.format = (container == AudioContainer::caf ? SF_FORMAT_CAF : SF_FORMAT_WAV)
        | (encoding == SampleEncoding::pcm16 ? SF_FORMAT_PCM_16 : SF_FORMAT_FLOAT);
    // Recorded speech is the user's alone: libsndfile would create the file with the umask's mode,
    // and it keeps the mode of a file that is already there. A failure here is sf_open's to report.
    PrivateFiles::prepareFile(path);
    errno = 0;
    file_ = sf_open(QFile::encodeName(path).constData(), SFM_WRITE, &info);
    if (!file_) {
        const int systemError = errno;
        const int code = sf_error(nullptr);
        throw AudioPlatformError(QStringLiteral("Cannot create %1: %2").arg(path, QString::fromUtf8(sf_strerror(nullptr))), code,
                                 code == SF_ERR_SYSTEM ? systemError : 0);
    }
    // No PEAK chunk in float files: it would scan every sample written and grow the header.
    if (encoding == SampleEncoding::float32)
        sf_command(file_, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
    // The header follows every write, so a killed process still leaves a readable file.
    sf_command(file_, SFC_SET_UPDATE_HEADER_AUTO, nullptr, SF_TRUE);
    // Float input is clipped instead of wrapping around when it exceeds full scale.
    sf_command(file_, SFC_SET_CLIPPING, nullptr, SF_TRUE);
}

AudioFileWriter::~AudioFileWriter() { close(); }

void AudioFileWriter::write(const int16_t* frames, qint64 frameCount)
{
    if (!file_)
        throw AudioPlatformError(QStringLiteral("Write to closed file %1").arg(path_));
    if (frameCount <= 0)
        return;
    errno = 0;
    checkWritten(frameCount, sf_writef_short(file_, frames, frameCount));
}

void AudioFileWriter::write(const float* frames, qint64 frameCount)
{
    if (!file_)
        throw AudioPlatformError(QStringLiteral("Write to closed file %1").arg(path_));
    if (frameCount <= 0)
        return;
    errno = 0;
    checkWritten(frameCount, sf_writef_float(file_, frames, frameCount));
}

void AudioFileWriter::writeSilence(qint64 frameCount)
{
    const qint64 second = std::max<qint64>(1, qint64(format_.sampleRate));
    const std::vector<float> silence(size_t(std::clamp<qint64>(frameCount, 0, second) * format_.channelCount), 0.0f);
    for (qint64 left = frameCount; left > 0; left -= second)
        write(silence.data(), std::min(left, second));
}

void AudioFileWriter::checkWritten(qint64 wanted, qint64 written)
{
    const int systemError = errno;
    if (written > 0)
        framesWritten_ += written;
    if (written != wanted)
        throw AudioPlatformError(QStringLiteral("Write to %1 failed: %2").arg(path_, QString::fromUtf8(sf_strerror(file_))),
                                 sf_error(file_), systemError);
}

void AudioFileWriter::close()
{
    if (!file_)
        return;
    sf_close(file_);
    file_ = nullptr;
}

} // namespace kelvara
