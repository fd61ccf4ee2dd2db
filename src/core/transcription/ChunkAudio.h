#pragma once

#include "core/common/AppError.h"
#include "core/transcription/TranscriptFormat.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

namespace kelvara {

class AudioFileStream;

// One channel of 32-bit float samples.
struct MonoBuffer {
    std::vector<float> samples;
    double sampleRate = 16000;
    qsizetype frames() const { return qsizetype(samples.size()); }
};

// A file as a 16 kHz mono track read a block at a time, so a whole meeting's track is never held
// in memory; a file in another format is converted whole, as loadAsMono16k does. The samples are
// those loadAsMono16k gives. Throws like loadAsMono16k. One owner at a time.
class MonoTrackReader {
public:
    explicit MonoTrackReader(const QString& path);
    ~MonoTrackReader();
    qint64 frames() const { return frames_; }
    // The samples [from, from + count) that lie inside the track, into out; returns how many.
    qint64 read(qint64 from, qint64 count, std::vector<float>& out);

private:
    std::unique_ptr<AudioFileStream> stream_;
    std::vector<float> converted_; // when the file is not 16 kHz mono
    qint64 frames_ = 0;
    qint64 position_ = 0;
};

// What to transcribe for one chunk.
struct ChunkPlan {
    enum class Kind { mixed, micOnly, sysOnly, skip };
    Kind kind = Kind::skip;
    QString mic;    // mixed, micOnly
    QString sys;    // mixed, sysOnly
    QString reason; // skip

    static ChunkPlan mixed(const QString& mic, const QString& sys) { return {Kind::mixed, mic, sys, {}}; }
    static ChunkPlan micOnly(const QString& mic) { return {Kind::micOnly, mic, {}, {}}; }
    static ChunkPlan sysOnly(const QString& sys) { return {Kind::sysOnly, {}, sys, {}}; }
    static ChunkPlan skip(const QString& reason) { return {Kind::skip, {}, {}, reason}; }
    bool operator==(const ChunkPlan&) const = default;
};
QString toString(ChunkPlan::Kind kind);

inline const QString kSkipReasonNoAudio = QStringLiteral("mic chunk empty/missing and no system-audio signal");

// Loading or mixing failed.
class AudioMixError : public AppError {
public:
    enum class Kind { bufferCreationFailed, converterCreationFailed };
    explicit AudioMixError(Kind kind) : kind_(kind) {}
    Kind kind() const { return kind_; }
    QString description() const override;
    bool operator==(const AudioMixError& other) const { return kind_ == other.kind_; }

private:
    Kind kind_;
};

// The audio rules applied to each chunk and to whole recordings. Stateless, any thread; they touch
// no file other than those named in their arguments.
namespace ChunkAudio {

// Signal thresholds, as 32-bit floats: a sample above the peak, or a one-second window whose level
// (over all channels) is above the level threshold, means the file carries sound.
constexpr float kPeakThreshold = 0.005f;
constexpr float kLevelThreshold = 0.0003f;

// mixed when the microphone file has frames and the system file carries sound; micOnly / sysOnly
// when only one side does; skip otherwise. Never fails.
ChunkPlan chunkPlan(const QString& micPath, const QString& sysPath);
// The chunk files (chunk_*.wav) in audioDir that hold bytes beyond a header but cannot be opened
// within the readers' limits or read to their last frame, by file name: their audio has not been
// heard. Never fails.
QStringList unreadableChunks(const QString& audioDir);
// Whether the file carries any sound; any problem answers false.
bool audioHasSignal(const QString& path);
// The whole file as 16 kHz mono (channel mean, then resampled). Throws AudioPlatformError or
// AudioMixError.
MonoBuffer loadAsMono16k(const QString& path);
// Writes (mic + sys) / 2 sample by sample, as long as the longer buffer, to a 32-bit float WAV at
// the microphone buffer's rate, replacing an existing file. Throws AudioPlatformError.
void mixAndWrite(const MonoBuffer& mic, const MonoBuffer& sys, const QString& target);
// mixAndWrite of the two files loaded as 16 kHz mono, read and written a block at a time.
void mixFilesAndWrite(const QString& micPath, const QString& sysPath, const QString& target);
// Labels segments recognised in the mix: "Them" when the system side is strictly louder over the
// segment, else "Me". Texts trimmed, empty ones dropped.
std::vector<SpeakerLine> attributeSpeakers(const std::vector<RecognizedSegment>& segments, const MonoBuffer& mic,
                                           const MonoBuffer& sys, double sampleRate);
// "Me" or "Them" for one segment by the same loudness rule.
QString speakerByRMS(qint64 startMs, qint64 endMs, const MonoBuffer& mic, const MonoBuffer& sys, double sampleRate);
// The same rule over two tracks read from their files; the same answer as over loaded buffers.
QString speakerByRMS(qint64 startMs, qint64 endMs, MonoTrackReader& mic, MonoTrackReader& sys, double sampleRate);
// Root mean square of samples [from, to), clipped to the buffer; 0 for an empty range.
float rmsInRange(const float* data, qsizetype count, qsizetype from, qsizetype to);

} // namespace ChunkAudio

} // namespace kelvara
