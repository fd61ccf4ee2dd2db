#include "core/transcription/ChunkAudio.h"

#include "core/transcription/AudioFiles.h"
#include "core/transcription/TranscriptionError.h"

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
        const auto info = AudioFiles::info(micPath);
        micUsable = info && info->frames > 0;
    }
    if (micUsable)
        return sysSignal ? ChunkPlan::mixed(micPath, sysPath) : ChunkPlan::micOnly(micPath);
    return sysSignal ? ChunkPlan::sysOnly(sysPath) : ChunkPlan::skip(kSkipReasonNoAudio);
}

bool audioHasSignal(const QString& path)
{
    AudioFiles::Interleaved audio;
    try {
        audio = AudioFiles::readAll(path);
    } catch (const std::exception&) {
        return false;
    }
    const qint64 frames = audio.info.frames;
    const int channels = audio.info.channels;
    if (frames <= 0 || channels <= 0)
        return false;
    for (float s : audio.samples) {
        if (std::fabs(s) > kPeakThreshold)
            return true;
    }
    const qint64 window = std::max<qint64>(1, std::min<qint64>(frames, qint64(audio.info.sampleRate)));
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

MonoBuffer loadAsMono16k(const QString& path)
{
    AudioFiles::Interleaved audio = AudioFiles::readAll(path);
    if (audio.info.channels <= 0 || audio.info.sampleRate <= 0)
        throw AudioMixError(AudioMixError::Kind::converterCreationFailed);
    MonoBuffer out;
    out.sampleRate = 16000;
    if (audio.info.sampleRate == 16000 && audio.info.channels == 1) {
        out.samples = std::move(audio.samples);
        return out;
    }
    const std::vector<float> mono = AudioFiles::downmix(audio.samples, audio.info.channels);
    out.samples = AudioFiles::resample(mono, double(audio.info.sampleRate), 16000.0);
    return out;
}

void mixAndWrite(const MonoBuffer& mic, const MonoBuffer& sys, const QString& target)
{
    const size_t frames = std::max(mic.samples.size(), sys.samples.size());
    std::vector<float> mix(frames);
    for (size_t k = 0; k < frames; ++k) {
        const float m = k < mic.samples.size() ? mic.samples[k] : 0.0f;
        const float s = k < sys.samples.size() ? sys.samples[k] : 0.0f;
        mix[k] = (m + s) * 0.5f;
    }
    if (QFileInfo::exists(target) && !QFile::remove(target))
        throw AudioFileError(QStringLiteral("“%1” couldn’t be removed.").arg(QFileInfo(target).fileName()));
    AudioFiles::writeMonoFloat(target, mix, int(mic.sampleRate));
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
