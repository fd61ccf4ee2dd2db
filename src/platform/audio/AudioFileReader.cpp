#include "platform/audio/AudioFileReader.h"

#include "platform/audio/AudioPlatformError.h"

#include <QFile>
#include <sndfile.h>

#include <memory>

namespace kelvara::AudioFileReader {

namespace {
struct Closer {
    void operator()(SNDFILE* f) const { sf_close(f); }
};

std::unique_ptr<SNDFILE, Closer> open(const QString& path, SF_INFO& info)
{
    info = {};
    SNDFILE* file = sf_open(QFile::encodeName(path).constData(), SFM_READ, &info);
    if (!file)
        throw AudioPlatformError(QStringLiteral("Cannot open %1: %2").arg(path, QString::fromUtf8(sf_strerror(nullptr))),
                                 sf_error(nullptr));
    return std::unique_ptr<SNDFILE, Closer>(file);
}
} // namespace

AudioFileContents readInfo(const QString& path)
{
    SF_INFO info;
    auto file = open(path, info);
    AudioFileContents contents;
    contents.format = AudioFormat{double(info.samplerate), info.channels};
    contents.frameCount = info.frames;
    return contents;
}

AudioFileContents readAll(const QString& path)
{
    SF_INFO info;
    auto file = open(path, info);
    AudioFileContents contents;
    contents.format = AudioFormat{double(info.samplerate), info.channels};
    if (info.channels < 1 || info.frames < 0)
        throw AudioPlatformError(QStringLiteral("Cannot read %1: no audio channels").arg(path));
    contents.samples.resize(size_t(info.frames) * size_t(info.channels));
    const sf_count_t read = sf_readf_float(file.get(), contents.samples.data(), info.frames);
    if (read < 0)
        throw AudioPlatformError(QStringLiteral("Cannot read %1: %2").arg(path, QString::fromUtf8(sf_strerror(file.get()))));
    contents.frameCount = read;
    contents.samples.resize(size_t(read) * size_t(info.channels));
    return contents;
}

} // namespace kelvara::AudioFileReader
