/*
 * Prepares a chunk's microphone and system sides for transcription and speaker attribution.
 * chunkPlan decides from file presence, length and signal whether to use both sides, one side or
 * neither. loadAsMono16k and MonoTrackReader bring a file to 16 kHz mono, either buffered whole or
 * streamed from disk. The mix functions average the two sides into one float file block by block,
 * and speakerByRMS and attributeSpeakers label each recognized segment by which side is louder
 * over its time range.
 */
#include "core/transcription/ChunkAudio.h"

#include "platform/audio/AudioConverter.h"
#include "platform/audio/AudioFileReader.h"
#include "platform/audio/AudioFileStream.h"
#include "platform/audio/AudioFileWriter.h"
#include "platform/audio/AudioPlatformError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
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

namespace {

// Frames handled at once when a file is streamed.
constexpr qint64 kBlockFrames = 1 << 16;

// sum plus the squares of count samples, added in order in single precision, so a level measured
// a block at a time equals the level of the whole range.
float addSquares(const float* data, qsizetype count, float sum)
{
    for (qsizetype i = 0; i < count; ++i)
        sum += data[i] * data[i];
    return sum;
}

bool isMono16k(AudioFormat format) { return format.sampleRate == 16000 && format.channelCount == 1; }

} // namespace

MonoTrackReader::MonoTrackReader(const QString& path)
{
    auto stream = std::make_unique<AudioFileStream>(path);
    // A file already at 16 kHz mono is streamed from disk; any other format is converted whole
    // into memory here, so frames_ counts 16 kHz frames either way.
    if (isMono16k(stream->format())) {
        stream_ = std::move(stream);
        frames_ = stream_->frameCount();
    } else {
        stream.reset();
        converted_ = ChunkAudio::loadAsMono16k(path).samples;
        frames_ = qint64(converted_.size());
    }
}

MonoTrackReader::~MonoTrackReader() = default;

qint64 MonoTrackReader::read(qint64 from, qint64 count, std::vector<float>& out)
{
    // The requested range is clamped to the track: from -5 with count 10 reads frames 0 to 5, and
    // a negative count reads nothing.
    const qint64 lo = std::clamp<qint64>(from, 0, frames_);
    const qint64 hi = std::clamp<qint64>(from + std::max<qint64>(count, 0), lo, frames_);
    if (!stream_) {
        out.assign(converted_.begin() + lo, converted_.begin() + hi);
        return hi - lo;
    }
    // Seeks only when the request does not continue from the previous read, so sequential block
    // reads never seek.
    if (position_ != lo)
        stream_->seek(lo);
    const qint64 got = stream_->read(out, hi - lo);
    position_ = lo + got;
    return got;
}

namespace ChunkAudio {

ChunkPlan chunkPlan(const QString& micPath, const QString& sysPath)
{
    // System audio counts only when the file exists and has signal. The microphone only needs to
    // exist and hold frames, so a silent mic still gives a mixed plan.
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

QStringList unreadableChunks(const QString& audioDir)
{
    // The smallest WAV header is 44 bytes: a file no longer than that holds no sample.
    constexpr qint64 kHeaderBytes = 44;
    QStringList unreadable;
    const QDir dir(audioDir);
    for (const QString& name : dir.entryList({QStringLiteral("chunk_*.wav")}, QDir::Files | QDir::Hidden, QDir::Name)) {
        const QString path = dir.filePath(name);
        if (QFileInfo(path).size() <= kHeaderBytes)
            continue;
        // Opened within the limits and readable to its last frame: the readers take every frame.
        try {
            AudioFileStream file(path);
            // Reads only the last 4096 frames at most: if the stream reaches the end, the file
            // counts as readable. A 1000-frame file is read whole from frame 0.
            const qint64 tail = std::min<qint64>(file.frameCount(), 4096);
            file.seek(file.frameCount() - tail);
            std::vector<float> block;
            // A short read of the tail marks the file unreadable, as does any exception from
            // opening, seeking or reading.
            if (file.read(block, tail) != tail)
                unreadable << name;
        } catch (const std::exception&) {
            unreadable << name;
        }
    }
    return unreadable;
}

bool audioHasSignal(const QString& path)
{
    // One pass over one-second windows, read a window at a time: a sample above the peak threshold
    // or a window above the level threshold anywhere means sound, whichever the file shows first.
    try {
        AudioFileStream file(path);
        const qint64 frames = file.frameCount();
        const int channels = file.format().channelCount;
        if (frames <= 0 || channels <= 0)
            return false;
        // Windows are one second of frames, capped at the file length and at least one frame: a
        // 0.5 s file at 48 kHz has a 24000-frame window.
        const qint64 window = std::max<qint64>(1, std::min<qint64>(frames, qint64(file.format().sampleRate)));
        std::vector<float> block;
        for (;;) {
            const qint64 got = file.read(block, window);
            if (got <= 0)
                return false;
            for (float s : block) {
                if (std::fabs(s) > kPeakThreshold)
                    return true;
            }
            const float sum = addSquares(block.data(), qsizetype(block.size()), 0.0f);
            // The level is the RMS over every interleaved sample of the window, that is, channels
            // times frames read.
            if (std::sqrt(sum / float(qint64(channels) * got)) > kLevelThreshold)
                return true;
        }
    } catch (const std::exception&) {
        // Any failure to open or read counts as no signal, so chunkPlan treats that side as
        // silent.
        return false;
    }
}

MonoBuffer loadAsMono16k(const QString& path)
{
    AudioFileStream file(path);
    const AudioFormat format = file.format();
    MonoBuffer out;
    out.sampleRate = 16000;
    if (isMono16k(format)) {
        file.read(out.samples, file.frameCount());
        return out;
    }
    // Converted a block at a time: a system chunk is never held at its own rate and width.
    auto converter = AudioConverter::make(format, AudioFormat{16000, 1});
    if (!converter)
        throw AudioMixError(AudioMixError::Kind::converterCreationFailed);
    // Room for the output, the converter's slack and the tail it flushes, so it is never regrown.
    out.samples.reserve(size_t(16000.0 / format.sampleRate * double(file.frameCount())) + 256 + 8192);
    std::vector<float> block;
    QString error;
    while (const qint64 got = file.read(block, kBlockFrames)) {
        if (!converter->convert(block.data(), got, out.samples, &error))
            throw AudioPlatformError(QStringLiteral("Audio conversion failed: %1").arg(error));
    }
    // Flushing drains the samples the converter still holds; without it, the end of the chunk
    // would be lost.
    converter->flush(out.samples);
    return out;
}

void mixAndWrite(const MonoBuffer& mic, const MonoBuffer& sys, const QString& target)
{
    // An existing target is removed first; if removal fails, the mix stops before anything is
    // written.
    if (QFileInfo::exists(target) && !QFile::remove(target))
        throw AudioPlatformError(QStringLiteral("Cannot replace %1").arg(target));
    // Samples are paired by index, so both buffers need the microphone's rate, which the output
    // file also uses.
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

void mixFilesAndWrite(const QString& micPath, const QString& sysPath, const QString& target)
{
    // Both tracks are opened before the target is removed, so an unreadable side leaves any
    // existing target in place.
    MonoTrackReader mic(micPath);
    MonoTrackReader sys(sysPath);
    if (QFileInfo::exists(target) && !QFile::remove(target))
        throw AudioPlatformError(QStringLiteral("Cannot replace %1").arg(target));
    AudioFileWriter writer(target, AudioFormat{16000, 1}, SampleEncoding::float32);
    const qint64 frames = std::max(mic.frames(), sys.frames());
    std::vector<float> m, s, mix;
    for (qint64 begin = 0; begin < frames; begin += kBlockFrames) {
        const qint64 n = std::min(kBlockFrames, frames - begin);
        mic.read(begin, n, m);
        sys.read(begin, n, s);
        mix.resize(size_t(n));
        for (size_t k = 0; k < size_t(n); ++k) {
            const float mv = k < m.size() ? m[k] : 0.0f;
            const float sv = k < s.size() ? s[k] : 0.0f;
            mix[k] = (mv + sv) * 0.5f;
        }
        writer.write(mix.data(), n);
    }
    writer.close();
}

float rmsInRange(const float* data, qsizetype count, qsizetype from, qsizetype to)
{
    // Both bounds are clamped to count, so a range past the end measures only the part that
    // exists, or returns 0.
    const qsizetype lo = std::min(from, count);
    const qsizetype hi = std::min(to, count);
    if (lo >= hi)
        return 0;
    return std::sqrt(addSquares(data + lo, hi - lo, 0.0f) / float(hi - lo));
}

namespace {
float rmsInTrack(MonoTrackReader& track, qint64 from, qint64 to)
{
    const qint64 lo = std::min(from, track.frames());
    const qint64 hi = std::min(to, track.frames());
    if (lo >= hi)
        return 0;
    float sum = 0;
    std::vector<float> block;
    for (qint64 at = lo; at < hi; at += kBlockFrames) {
        const qint64 got = track.read(at, std::min(kBlockFrames, hi - at), block);
        // A read returning nothing adds nothing and ends the loop. The sum is still divided by the
        // full range length, so missing frames count as silence.
        sum = addSquares(block.data(), qsizetype(got), sum);
        if (got <= 0)
            break;
    }
    return std::sqrt(sum / float(hi - lo));
}
} // namespace

QString speakerByRMS(qint64 startMs, qint64 endMs, MonoTrackReader& mic, MonoTrackReader& sys, double sampleRate)
{
    // Milliseconds become frame indices at sampleRate, and the end is kept at least one past the
    // start, so a zero-length segment still measures one frame. At 16000 Hz, 1500 to 1500 ms gives
    // frames 24000 to 24001.
    const qint64 start = std::max<qint64>(qint64(double(startMs) / 1000.0 * sampleRate), 0);
    const qint64 end = std::max<qint64>(qint64(double(endMs) / 1000.0 * sampleRate), start + 1);
    // Ties, including two silent ranges, go to Me.
    return rmsInTrack(sys, start, end) > rmsInTrack(mic, start, end) ? kSpeakerThem : kSpeakerMe;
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
        // Segments that are empty after trimming are dropped; the rest keep their trimmed text,
        // with times converted to seconds.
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
