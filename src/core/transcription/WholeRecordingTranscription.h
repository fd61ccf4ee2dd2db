#pragma once

#include "core/capture/TranscriptionPhase.h"

#include <QString>
#include <QStringList>
#include <QUuid>

#include <functional>
#include <optional>
#include <vector>

namespace kelvara {

class CalendarService;
class DatabaseManager;
class PipelineSpeech;

// Transcribes a meeting from its audio folder as one recording: joins the microphone chunks,
// builds a system-audio track that lines up with them chunk by chunk, mixes the two when both carry
// sound, recognises the result once and stores the labelled transcript. Runs inside a
// transcription's worker thread; holds no state between runs.
class WholeRecordingTranscription {
public:
    using Progress = std::function<void(TranscriptionPhase, double)>;

    WholeRecordingTranscription(PipelineSpeech& speech, DatabaseManager& database, CalendarService& calendar);

    // The whole path: returns the stored transcript's text. Throws TranscriptionError (noAudioFound
    // when there is nothing to hear), the speech back end's errors, audio-file errors, and
    // DatabaseError(notInitialized) when no database is open to store the text in.
    QString fullTranscribe(const QUuid& meetingId, const QString& audioDir, const Progress& progress);

    // Microphone chunks of the folder ("chunk_*.wav" without "_sys", "_mixed" or "_resampled"),
    // by file name. Throws AudioPlatformError when the folder cannot be listed.
    static QStringList findAudioChunks(const QString& audioDir);
    // Frames each chunk occupies on both joined 16 kHz tracks, in order. A chunk followed by
    // another ends where the next rotation began: after the microphone's chunk, and never before
    // the rotation beat (30 s, more when a rotation could not open its file), so a microphone that
    // fell silent or short leaves a gap and later chunks stay on the beat. The last chunk runs to
    // the end of its longer side: a quit or a crash while paused leaves the system audio longer.
    static std::vector<qint64> chunkSlots(const QStringList& chunks);
    // "_sys_resampled.wav": per microphone chunk, its system chunk at 16 kHz mono padded or cut to
    // the chunk's slot, or silence of that length. Nothing when no system chunk was usable or the
    // file cannot be written. Never throws.
    static std::optional<QString> resampleSystemChunks(const QStringList& chunks, const QString& audioDir);
    // "_combined" + suffix + ".wav": the chunks end to end, each padded to its slot (an empty or
    // unreadable one as silence); a single chunk is returned as it is. Throws noAudioChunks for no
    // chunks, noAudioFound when no chunk holds a frame.
    static QString concatenateChunks(const QStringList& chunks, const QString& audioDir, const QString& suffix);
    // Seconds of audio in the file; 0 when it cannot be read.
    static double audioDurationSeconds(const QString& path);

    // Recognises mic and/or sys (mixed when both are there and sys carries sound), stores and
    // returns the text.
    QString fullTranscribeWithSpeechAnalyzer(const QUuid& meetingId, const QString& audioDir,
                                             const std::optional<QString>& combinedMic,
                                             const std::optional<QString>& combinedSys, const Progress& progress);

    static constexpr qint64 kBeatFrames = 480'000; // the 30-s rotation beat at 16 kHz

private:
    QStringList contextStrings(const QUuid& meetingId);

    PipelineSpeech& speech_;
    DatabaseManager& database_;
    CalendarService& calendar_;
};

} // namespace kelvara
