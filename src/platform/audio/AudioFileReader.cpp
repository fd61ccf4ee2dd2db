/*
 * Reads audio files whole through libsndfile, either just the header's format and frame count or
 * every sample as interleaved float.
 */
#include "platform/audio/AudioFileReader.h"

#include "platform/audio/AudioPlatformError.h"
#include "platform/audio/SoundFileHandle.h"

#include <QFile>
#include <sndfile.h>

#include <memory>

namespace kelvara::AudioFileReader {

AudioFileContents readInfo(const QString& path)
{
    auto file = SoundFileHandle::openChecked(path);
    AudioFileContents contents;
    contents.format = file->format();
    contents.frameCount = file->frames();
    return contents;
}

AudioFileContents readAll(const QString& path)
{
    auto file = SoundFileHandle::openChecked(path);
    AudioFileContents contents;
    contents.format = file->format();
    const int channels = contents.format.channelCount;
    // Room for the frames the header announces; a shorter read trims samples and frameCount to
    // what was actually read, so frameCount can be less than readInfo reports.
    contents.samples.resize(size_t(file->frames()) * size_t(channels));
    const sf_count_t read = sf_readf_float(file->get(), contents.samples.data(), file->frames());
    if (read < 0)
        throw AudioPlatformError(QStringLiteral("Cannot read %1: %2").arg(path, QString::fromUtf8(sf_strerror(file->get()))));
    contents.frameCount = read;
    contents.samples.resize(size_t(read) * size_t(channels));
    return contents;
}

} // namespace kelvara::AudioFileReader
