/*
 * A transcript is built from all the chunk files in a recording folder. The microphone chunks are
 * concatenated onto one 16 kHz mono track, and the matching system-audio chunks are laid onto a
 * second track. On both tracks each chunk fills the same slot length from chunkSlots, so sample n
 * means the same moment on both. The tracks are then mixed, or whichever one has audio is used
 * alone. The speech recognizer runs with context from the meeting title, calendar and vocabulary,
 * each segment gets a speaker label, and the meeting's stored transcript is replaced. Progress is
 * reported as preparing, then transcribing, then finalizing.
 */
#include "core/transcription/WholeRecordingTranscription.h"

#include "core/capture/TranscriptionProgressModel.h"
#include "core/common/CalendarService.h"
#include "core/store/DatabaseError.h"
#include "core/store/DatabaseManager.h"
#include "core/transcription/ChunkAudio.h"
#include "core/transcription/PipelineSpeech.h"
#include "core/transcription/TranscriptionError.h"
#include "core/transcription/TranscriptionRules.h"
#include "core/transcription/TranscriptionStore.h"
#include "platform/audio/AudioFileReader.h"
#include "platform/audio/AudioFileWriter.h"
#include "platform/audio/AudioPlatformError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>

#include <algorithm>
#include <cmath>
#include <memory>

// These steps belong to the transcription service and log under its name.
Q_LOGGING_CATEGORY(lcWholeRecording, "com.kelvara.TranscriptionService")

namespace kelvara {

namespace {

// Every track written here is mono float at this rate, and chunkSlots measures all files in frames
// of it.
constexpr double kRate = 16000;

// The samples fitted to exactly frames: cut, or padded with silence.
void fitTo(std::vector<float>& samples, qint64 frames) { samples.resize(size_t(std::max<qint64>(frames, 0)), 0.0f); }

// completeBaseName drops only the last suffix, so "chunk_001.wav" gives "chunk_001".
QString baseName(const QString& path) { return QFileInfo(path).completeBaseName(); }

// "chunk_%03d_sys.wav" beside the microphone chunk of the same number.
QString systemChunkPath(const QString& micChunk)
{
    return QFileInfo(micChunk).dir().filePath(baseName(micChunk) + QStringLiteral("_sys.wav"));
}

// The file's length as 16 kHz frames; 0 when it is missing, empty or unreadable.
qint64 framesAt16k(const QString& path)
{
    try {
        // A missing file returns 0 before readInfo runs, so an absent system chunk is not an
        // error.
        if (!QFileInfo::exists(path))
            return 0;
        const AudioFileContents info = AudioFileReader::readInfo(path);
        if (info.frameCount <= 0 || !info.format.isValid())
            return 0;
        if (info.format.sampleRate == kRate)
            return info.frameCount;
        // Other rates are scaled and truncated; for example, 96000 frames at 48 kHz give 32000
        // frames at 16 kHz.
        return qint64(double(info.frameCount) * kRate / info.format.sampleRate);
    } catch (const std::exception&) {
        return 0;
    }
}

// Removes a working file on every way out of the analysis.
struct RemoveOnExit {
    QString path;
    ~RemoveOnExit()
    {
        // An empty path means no working file was created, so nothing is removed.
        if (!path.isEmpty())
            QFile::remove(path);
    }
};

} // namespace

// Only references are held, so the three collaborators must outlive this object.
WholeRecordingTranscription::WholeRecordingTranscription(PipelineSpeech& speech, DatabaseManager& database,
                                                         CalendarService& calendar)
    : speech_(speech), database_(database), calendar_(calendar)
{
}

QString WholeRecordingTranscription::fullTranscribe(const QUuid& meetingId, const QString& audioDir,
                                                    const Progress& progress)
{
    // Only microphone chunk names come back; the system chunks are found from them by name.
    const QStringList chunks = findAudioChunks(audioDir);
    if (chunks.isEmpty())
        throw TranscriptionError::noAudioFound();
    progress(TranscriptionPhase::preparing, 0.2);

    // The system track reports failure as nullopt and never throws, so system audio alone cannot
    // stop a transcription.
    const std::optional<QString> combinedSys = resampleSystemChunks(chunks, audioDir);
    progress(TranscriptionPhase::preparing, 0.5);

    std::optional<QString> combinedMic;
    // Only a noAudioFound error is absorbed, and only when a system track exists. The mic track
    // then stays empty and the transcription goes on with system audio alone.
    try {
        combinedMic = concatenateChunks(chunks, audioDir, QStringLiteral("_mic"));
    } catch (const TranscriptionError& e) {
        if (e.kind() != TranscriptionError::Kind::noAudioFound)
            throw;
        qCCritical(lcWholeRecording) << "⚠️ All mic chunks empty — attempting system-audio-only transcription";
        if (!combinedSys)
            throw;
    }
    progress(TranscriptionPhase::preparing, 0.9);
    return fullTranscribeWithSpeechAnalyzer(meetingId, audioDir, combinedMic, combinedSys, progress);
}

QStringList WholeRecordingTranscription::findAudioChunks(const QString& audioDir)
{
    QDir dir(audioDir);
    // A missing or unreadable folder throws here, and fullTranscribe passes that error to its
    // caller unchanged.
    if (!dir.exists() || !QFileInfo(audioDir).isReadable())
        throw AudioPlatformError(QStringLiteral("The folder %1 couldn’t be listed.").arg(audioDir));
    // Hidden files are included too. The listing is left unsorted here and sorted after filtering.
    QStringList names = dir.entryList(QDir::Files | QDir::Hidden, QDir::NoSort);
    QStringList chunks;
    for (const QString& name : names) {
        if (QFileInfo(name).suffix() != QLatin1String("wav") || !name.startsWith(QLatin1String("chunk_")))
            continue;
        // Working files written by this code either fail the chunk_ prefix test or carry one of
        // these markers, so only microphone chunks remain.
        if (name.contains(QLatin1String("_sys")) || name.contains(QLatin1String("_mixed"))
            || name.contains(QLatin1String("_resampled")))
            continue;
        chunks << name;
    }
    // Lexical order matches recording order because the chunk numbers are zero-padded.
    std::stable_sort(chunks.begin(), chunks.end());
    for (QString& name : chunks)
        name = dir.filePath(name);
    return chunks;
}

// Returns one slot length per chunk, in 16 kHz frames, shared by the mic and system tracks so both
// come out the same length. Every slot but the last ends at the later of two points: the end of
// the mic chunk's own audio, and the rotation beat. The beat advances by the chunk's longer side
// rounded to whole kBeatFrames, with at least one beat per chunk.
std::vector<qint64> WholeRecordingTranscription::chunkSlots(const QStringList& chunks)
{
    std::vector<qint64> sizes;
    sizes.reserve(size_t(chunks.size()));
    qint64 at = 0;   // where the chunk starts on the joined tracks
    qint64 beat = 0; // where the rotations' beat has got to by its end
    for (qsizetype i = 0; i < chunks.size(); ++i) {
        const qint64 mic = framesAt16k(chunks[i]);
        const qint64 longest = std::max(mic, framesAt16k(systemChunkPath(chunks[i])));
        // The last chunk has no following rotation, so its slot is just its longer side.
        if (i + 1 == chunks.size()) {
            sizes.push_back(longest);
            break;
        }
        // A rotation whose next file could not be opened left the chunk a beat longer; one side
        // running a little past the beat is the streams' delivery slack at the rotation, which
        // must not push the later chunks off the beat.
        beat += std::max<qint64>(1, std::llround(double(longest) / double(kBeatFrames))) * kBeatFrames;
        // A slot is never shorter than the mic chunk's measured length. For example, with at = 0,
        // a beat at B and mic = 1.1·B, the slot is 1.1·B, and the next chunk starts at 1.1·B.
        const qint64 next = std::max(at + mic, beat);
        sizes.push_back(next - at);
        at = next;
    }
    return sizes;
}

std::optional<QString> WholeRecordingTranscription::resampleSystemChunks(const QStringList& chunks,
                                                                         const QString& audioDir)
{
    if (chunks.isEmpty())
        return std::nullopt;
    // The file has a fixed name in the audio folder, and an earlier copy is removed first so a
    // rerun rewrites it.
    const QString out = QDir(audioDir).filePath(QStringLiteral("_sys_resampled.wav"));
    try {
        if (QFileInfo::exists(out) && !QFile::remove(out))
            throw AudioPlatformError(QStringLiteral("Cannot replace %1").arg(out));
        AudioFileWriter writer(out, AudioFormat{kRate, 1}, SampleEncoding::float32);
        // These are the same slots concatenateChunks uses, which keeps the system track aligned
        // with the mic track.
        const std::vector<qint64> sizes = chunkSlots(chunks);
        bool wroteAny = false;
        for (qsizetype i = 0; i < chunks.size(); ++i) {
            const QString& chunk = chunks[i];
            const QString name = baseName(chunk);
            const QString sysPath = QDir(audioDir).filePath(name + QStringLiteral("_sys.wav"));
            const qint64 slot = sizes[size_t(i)];
            std::vector<float> samples;
            bool present = false;
            try {
                // A system chunk counts as present only when it exists and readInfo reports at
                // least one frame; a read error counts as absent.
                present = QFileInfo::exists(sysPath) && AudioFileReader::readInfo(sysPath).frameCount >= 1;
            } catch (const std::exception&) {
                present = false;
            }
            bool converted = false;
            if (present) {
                try {
                    samples = ChunkAudio::loadAsMono16k(sysPath).samples;
                    converted = true;
                } catch (const std::exception&) {
                    // An unreadable or unconvertible system chunk costs only its own stretch.
                    converted = false;
                }
            }
            if (!converted) {
                // A missing or unconvertible chunk becomes silence of exactly its slot length, so
                // later chunks stay aligned; only the missing ones are logged.
                samples.assign(size_t(slot), 0.0f);
                if (!present)
                    qCInfo(lcWholeRecording, "Inserted silence for missing %s_sys (%u frames)", qUtf8Printable(name),
                           unsigned(slot));
            } else {
                qCInfo(lcWholeRecording, "Resampled %s_sys: %u frames (mic: %u, delta: %ld)", qUtf8Printable(name),
                       unsigned(samples.size()), unsigned(slot), long(qint64(samples.size()) - slot));
                // Each stretch fills exactly its chunk's slot, so the tracks stay aligned.
                fitTo(samples, slot);
                // Only a converted chunk sets wroteAny. A track made entirely of inserted silence
                // is still written to disk but reported as nullopt.
                wroteAny = true;
            }
            writer.write(samples.data(), qint64(samples.size()));
        }
        writer.close();
        if (!wroteAny)
            return std::nullopt;
        return out;
    } catch (const std::exception& e) {
        qCCritical(lcWholeRecording, "Failed to build resampled sys audio: %s", qUtf8Printable(errorDescription(e)));
        return std::nullopt;
    }
}

QString WholeRecordingTranscription::concatenateChunks(const QStringList& chunks, const QString& audioDir,
                                                       const QString& suffix)
{
    if (chunks.isEmpty())
        throw TranscriptionError::noAudioChunks();
    // A single chunk is returned as its own path, so no combined file is written.
    if (chunks.size() == 1)
        return chunks.first();
    // The output name is _combined plus the suffix; for example, the call in fullTranscribe writes
    // _combined_mic.wav.
    const QString out = QDir(audioDir).filePath(QStringLiteral("_combined") + suffix + QStringLiteral(".wav"));
    if (QFileInfo::exists(out) && !QFile::remove(out))
        throw AudioPlatformError(QStringLiteral("Cannot replace %1").arg(out));
    AudioFileWriter writer(out, AudioFormat{kRate, 1}, SampleEncoding::float32);
    const std::vector<qint64> sizes = chunkSlots(chunks);
    qint64 heard = 0;
    for (qsizetype i = 0; i < chunks.size(); ++i) {
        const qint64 slot = sizes[size_t(i)];
        std::vector<float> samples;
        try {
            samples = ChunkAudio::loadAsMono16k(chunks[i]).samples;
            if (samples.empty())
                qCCritical(lcWholeRecording, "Chunk %ld empty or buffer creation failed, skipping", long(i));
        } catch (const std::exception& e) {
            qCCritical(lcWholeRecording, "Skipping chunk %ld: %s", long(i), qUtf8Printable(errorDescription(e)));
            samples.clear();
        }
        // heard counts real samples before the fitting, so padding alone cannot make the track
        // pass the check below.
        heard += qint64(samples.size());
        // A chunk that could not be heard still takes its place, as silence.
        fitTo(samples, slot);
        writer.write(samples.data(), qint64(samples.size()));
    }
    writer.close();
    // This throws only when every chunk failed or was empty; the written file stays in the folder.
    if (heard < 1)
        throw TranscriptionError::noAudioFound();
    qCInfo(lcWholeRecording, "Combined %ld chunks (%lld frames) into %s", long(chunks.size()),
           static_cast<long long>(heard), qUtf8Printable(QFileInfo(out).fileName()));
    return out;
}

double WholeRecordingTranscription::audioDurationSeconds(const QString& path)
{
    try {
        const AudioFileContents info = AudioFileReader::readInfo(path);
        // A zero sample rate is caught before the division, and any read error also gives 0.
        if (info.format.sampleRate <= 0)
            return 0;
        return double(info.frameCount) / info.format.sampleRate;
    } catch (const std::exception&) {
        return 0;
    }
}

QStringList WholeRecordingTranscription::contextStrings(const QUuid& meetingId)
{
    std::optional<QString> title;
    // Without an open database or a matching row, the title is simply left out of the context.
    if (auto db = database_.databaseIfOpen()) {
        if (auto meeting = TranscriptionStore::readMeeting(*db, meetingId))
            title = meeting->title;
    }
    return transcriptionContextStrings(title, calendarContextStrings(calendar_.currentOrNextEvent()),
                                       speech_.vocabularyTerms());
}

QString WholeRecordingTranscription::fullTranscribeWithSpeechAnalyzer(const QUuid& meetingId, const QString& audioDir,
                                                                      const std::optional<QString>& combinedMic,
                                                                      const std::optional<QString>& combinedSys,
                                                                      const Progress& progress)
{
    const QStringList context = contextStrings(meetingId);
    // The system track counts only when its file exists and has signal; a track built entirely of
    // inserted silence is treated as absent.
    const bool sysHasSignal = combinedSys && QFileInfo::exists(*combinedSys) && ChunkAudio::audioHasSignal(*combinedSys);

    enum class Labels { byLoudness, allMe, allThem } labels;
    QString analysed;
    RemoveOnExit mixedFile;
    // Labels are chosen by which tracks are usable. Both tracks give a mixed file labelled by
    // loudness; mic only labels every segment Me; system only labels every segment Them; neither
    // throws noAudioFound.
    if (combinedMic && sysHasSignal) {
        analysed = QDir(audioDir).filePath(QStringLiteral("_combined_mixed.wav"));
        // The path is set before mixing, so the mixed file is removed on every way out, including
        // a throw from the mix or from the recognizer.
        mixedFile.path = analysed;
        // Streamed: an hour of meeting is 230 MB per track at 16 kHz float.
        ChunkAudio::mixFilesAndWrite(*combinedMic, *combinedSys, analysed);
        labels = Labels::byLoudness;
    } else if (combinedMic) {
        analysed = *combinedMic;
        labels = Labels::allMe;
    } else if (sysHasSignal) {
        qCCritical(lcWholeRecording)
            << "⚠️ Transcribing system audio only — mic track was empty all meeting (labels will show Them)";
        analysed = *combinedSys;
        labels = Labels::allThem;
    } else {
        throw TranscriptionError::noAudioFound();
    }

    // The duration turns the recognizer's processed seconds into the transcribing progress
    // fraction.
    const double duration = audioDurationSeconds(analysed);
    const auto recognized = speech_.transcribe(analysed, TranscriptionTexts::locale, context, [&](double processed) {
        progress(TranscriptionPhase::transcribing, TranscriptionProgressModel::audioTimeFraction(processed, duration));
    });

    // Each segment's levels are read from the two tracks' files, so neither track is held whole.
    std::unique_ptr<MonoTrackReader> micTrack, sysTrack;
    // Readers are opened only for loudness labelling; in the other cases they stay null and are
    // never dereferenced.
    if (labels == Labels::byLoudness) {
        micTrack = std::make_unique<MonoTrackReader>(*combinedMic);
        sysTrack = std::make_unique<MonoTrackReader>(*combinedSys);
    }
    std::vector<DetailedSegment> segments;
    for (const auto& segment : recognized) {
        const QString text = trimWhitespaceAndNewlines(segment.text);
        // Segments that are only whitespace are dropped before labelling and storage.
        if (text.isEmpty())
            continue;
        QString speaker = kSpeakerMe;
        if (labels == Labels::allThem)
            speaker = kSpeakerThem;
        else if (labels == Labels::byLoudness)
            speaker = ChunkAudio::speakerByRMS(segment.startMs, segment.endMs, *micTrack, *sysTrack, kRate);
        segments.push_back(DetailedSegment{text, segment.startMs, segment.endMs, speaker});
    }
    // stable_sort keeps the recognizer's order among segments with equal start times.
    std::stable_sort(segments.begin(), segments.end(),
                     [](const DetailedSegment& a, const DetailedSegment& b) { return a.startMs < b.startMs; });
    const QString text = formatSpeakerText(segments);

    // Text that is not stored must not let the after-processing delete the audio behind it.
    auto db = database_.databaseIfOpen();
    // Throwing here also means progress never reaches finalizing and no text is returned.
    if (!db)
        throw DatabaseError(DatabaseError::Kind::notInitialized);
    // Any earlier transcript for the meeting is replaced in this single write.
    TranscriptionStore::replaceTranscript(*db, meetingId, text, TranscriptionTexts::storedLanguage, segments);

    // Finalizing at 1.0 is reported only after the transcript has been stored.
    progress(TranscriptionPhase::finalizing, 1.0);
    return text;
}

} // namespace kelvara
