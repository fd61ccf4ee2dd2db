#pragma once

#include "core/capture/TranscriptionPhase.h"

#include <QString>
#include <QStringList>
#include <QUuid>

#include <functional>
#include <optional>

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
    // Frames a microphone chunk occupies on the joined 16 kHz track: its own length, or 30 seconds
    // when it is empty or unreadable, so everything after it stays aligned.
    static qint64 slotFrames(const QString& micChunk);
    // "_sys_resampled.wav": per microphone chunk, its system chunk at 16 kHz mono padded or cut to
    // the chunk's slot, or silence of that length. Nothing when no system chunk was usable or the
    // file cannot be written. Never throws.
    static std::optional<QString> resampleSystemChunks(const QStringList& chunks, const QString& audioDir);
    // "_combined" + suffix + ".wav": the chunks end to end, each in its slot (an empty or unreadable
    // one as silence); a single chunk is returned as it is. Throws noAudioChunks for no chunks,
    // noAudioFound when no chunk holds a frame.
    static QString concatenateChunks(const QStringList& chunks, const QString& audioDir, const QString& suffix);
    // Seconds of audio in the file; 0 when it cannot be read.
    static double audioDurationSeconds(const QString& path);

    // Recognises mic and/or sys (mixed when both are there and sys carries sound), stores and
    // returns the text.
    QString fullTranscribeWithSpeechAnalyzer(const QUuid& meetingId, const QString& audioDir,
                                             const std::optional<QString>& combinedMic,
                                             const std::optional<QString>& combinedSys, const Progress& progress);

    static constexpr qint64 kSilentChunkFrames = 480'000; // 30 s at 16 kHz

private:
    QStringList contextStrings(const QUuid& meetingId);

    PipelineSpeech& speech_;
    DatabaseManager& database_;
    CalendarService& calendar_;
};

} // namespace kelvara
