#include "core/transcription/ChunkAudio.h"

#include "platform/audio/AudioConverter.h"
#include "platform/audio/AudioFileReader.h"
#include "platform/audio/AudioFileWriter.h"
#include "platform/audio/AudioPlatformError.h"

#include <QFile>
#include <QFileInfo>

#include <cmath>

namespace kelvara {

QString toString(ChunkPlan::Kind kind)
{
    switch (kind) {
    case ChunkPlan::Kind::mixed: return QStringLiteral("mixed");
    case ChunkPlan::Kind::micOnly: return QStringLiteral("micOnly");
    case ChunkPlan::Kind::sysOnly: return QStringLiteral("sysOnly");
    case ChunkPlan::Kind::skip: return QStringLiteral("skip");
    }
    return {};
}

QString AudioMixError::description() const
{
    // The cases carry no text of their own; this is what such an error reads as.
    switch (kind_) {
    case Kind::bufferCreationFailed:
        return QStringLiteral("The operation couldn’t be completed. (Kelvara.AudioMixError error 0.)");
    case Kind::converterCreationFailed:
        return QStringLiteral("The operation couldn’t be completed. (Kelvara.AudioMixError error 1.)");
    }
    return {};
}

namespace ChunkAudio {

ChunkPlan chunkPlan(const QString& micPath, const QString& sysPath)
{
    const bool sysSignal = QFileInfo::exists(sysPath) && audioHasSignal(sysPath);
    bool micUsable = false;
    if (QFileInfo::exists(micPath)) {
        try {
            micUsable = AudioFileReader::readInfo(micPath).frameCount > 0;
        } catch (const std::exception&) {
            micUsable = false;
        }
    }
    if (micUsable)
        return sysSignal ? ChunkPlan::mixed(micPath, sysPath) : ChunkPlan::micOnly(micPath);
    return sysSignal ? ChunkPlan::sysOnly(sysPath) : ChunkPlan::skip(kSkipReasonNoAudio);
}

bool audioHasSignal(const QString& path)
{
    AudioFileContents audio;
    try {
        audio = AudioFileReader::readAll(path);
    } catch (const std::exception&) {
        return false;
    }
    const qint64 frames = audio.frameCount;
    const int channels = audio.format.channelCount;
    if (frames <= 0 || channels <= 0)
        return false;
    for (float s : audio.samples) {
        if (std::fabs(s) > kPeakThreshold)
            return true;
    }
    const qint64 window = std::max<qint64>(1, std::min<qint64>(frames, qint64(audio.format.sampleRate)));
    for (qint64 begin = 0; begin < frames; begin += window) {
        const qint64 end = std::min(frames, begin + window);
        float sum = 0;
        for (qint64 i = begin * channels; i < end * channels; ++i)
            sum += audio.samples[size_t(i)] * audio.samples[size_t(i)];
        const float level = std::sqrt(sum / float(qint64(channels) * (end - begin)));
        if (level > kLevelThreshold)
            return true;
    }
    return false;
}

std::vector<float> toMono16k(const std::vector<float>& interleaved, double sampleRate, int channels)
{
    if (sampleRate == 16000 && channels == 1)
        return interleaved;
    auto converter = AudioConverter::make(AudioFormat{sampleRate, channels}, AudioFormat{16000, 1});
    if (!converter)
        throw AudioMixError(AudioMixError::Kind::converterCreationFailed);
    const qint64 frames = qint64(interleaved.size()) / channels;
    std::vector<float> out;
    out.reserve(size_t(16000.0 / sampleRate * double(frames)) + 256);
    QString error;
    if (!converter->convert(interleaved.data(), frames, out, &error))
        throw AudioPlatformError(QStringLiteral("Audio conversion failed: %1").arg(error));
    converter->flush(out);
    return out;
}

MonoBuffer loadAsMono16k(const QString& path)
{
    AudioFileContents audio = AudioFileReader::readAll(path);
    MonoBuffer out;
    out.sampleRate = 16000;
    if (audio.format.sampleRate == 16000 && audio.format.channelCount == 1)
        out.samples = std::move(audio.samples);
    else
        out.samples = toMono16k(audio.samples, audio.format.sampleRate, audio.format.channelCount);
    return out;
}

void mixAndWrite(const MonoBuffer& mic, const MonoBuffer& sys, const QString& target)
{
    if (QFileInfo::exists(target) && !QFile::remove(target))
        throw AudioPlatformError(QStringLiteral("Cannot replace %1").arg(target));
    AudioFileWriter writer(target, AudioFormat{mic.sampleRate, 1}, SampleEncoding::float32);
    // Written a block at a time: a whole meeting's mix never sits in memory beside its two sides.
    const size_t frames = std::max(mic.samples.size(), sys.samples.size());
    constexpr size_t kBlock = 1 << 18;
    std::vector<float> mix(std::min(frames, kBlock));
    for (size_t begin = 0; begin < frames; begin += kBlock) {
        const size_t end = std::min(frames, begin + kBlock);
        for (size_t k = begin; k < end; ++k) {
            const float m = k < mic.samples.size() ? mic.samples[k] : 0.0f;
            const float s = k < sys.samples.size() ? sys.samples[k] : 0.0f;
            mix[k - begin] = (m + s) * 0.5f;
        }
        writer.write(mix.data(), qint64(end - begin));
    }
    writer.close();
}

float rmsInRange(const float* data, qsizetype count, qsizetype from, qsizetype to)
{
    const qsizetype lo = std::min(from, count);
    const qsizetype hi = std::min(to, count);
    if (lo >= hi)
        return 0;
    float sum = 0;
    for (qsizetype i = lo; i < hi; ++i)
        sum += data[i] * data[i];
    return std::sqrt(sum / float(hi - lo));
}

QString speakerByRMS(qint64 startMs, qint64 endMs, const MonoBuffer& mic, const MonoBuffer& sys, double sampleRate)
{
    const qsizetype start = std::max<qsizetype>(qsizetype(double(startMs) / 1000.0 * sampleRate), 0);
    const qsizetype end = std::max<qsizetype>(qsizetype(double(endMs) / 1000.0 * sampleRate), start + 1);
    const float micLevel = rmsInRange(mic.samples.data(), mic.frames(), start, end);
    const float sysLevel = rmsInRange(sys.samples.data(), sys.frames(), start, end);
    return sysLevel > micLevel ? kSpeakerThem : kSpeakerMe;
}

std::vector<SpeakerLine> attributeSpeakers(const std::vector<RecognizedSegment>& segments, const MonoBuffer& mic,
                                           const MonoBuffer& sys, double sampleRate)
{
    std::vector<SpeakerLine> lines;
    for (const auto& segment : segments) {
        const QString text = trimWhitespaceAndNewlines(segment.text);
        if (text.isEmpty())
            continue;
        lines.push_back(SpeakerLine{speakerByRMS(segment.startMs, segment.endMs, mic, sys, sampleRate),
                                    float(segment.startMs) / 1000.0f, float(segment.endMs) / 1000.0f, text});
    }
    return lines;
}

} // namespace ChunkAudio

} // namespace kelvara
