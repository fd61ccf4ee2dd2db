#include "PipelineFakes.h"
#include "WavFixtures.h"

#include "core/common/CalendarService.h"
#include "core/transcription/ChunkAudio.h"
#include "core/transcription/TranscriptionError.h"
#include "core/transcription/WholeRecordingTranscription.h"
#include "platform/audio/AudioPlatformError.h"
#include "support/DamagedWav.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <cmath>

using namespace kelvara;
using namespace kelvara::test;

namespace {

class WholeRecordingTest : public ::testing::Test {
protected:
    TestDatabase database;
    ScriptedSpeech speech;
    CalendarService calendar;
    WholeRecordingTranscription whole{speech, database.manager(), calendar};
    QString dir = makeTempDir(QStringLiteral("meeting"));
    std::vector<std::pair<TranscriptionPhase, double>> reports;
    WholeRecordingTranscription::Progress progress = [this](TranscriptionPhase p, double f) { reports.push_back({p, f}); };

    QString file(const QString& name) const { return QDir(dir).filePath(name); }
    QString mic(int i) const { return file(QString::asprintf("chunk_%03d.wav", i)); }
    QString sys(int i) const { return file(QString::asprintf("chunk_%03d_sys.wav", i)); }
    void touch(const QString& name) const
    {
        QFile f(file(name));
        f.open(QIODevice::WriteOnly);
    }
    static float level(const std::vector<float>& s, size_t from, size_t to)
    {
        return ChunkAudio::rmsInRange(s.data(), qsizetype(s.size()), qsizetype(from), qsizetype(to));
    }
};

} // namespace

TEST_F(WholeRecordingTest, OnlyMicrophoneChunksAreListedInNameOrder)
{
    for (const char* name : {"chunk_001.wav", "chunk_000.wav", "chunk_1000.wav", "chunk_000_sys.wav", "chunk_000_mixed.wav",
                             "_combined_mic.wav", "_sys_resampled.wav", "chunk_x_resampled.wav", "chunk_002.WAV",
                             "chunk_003.txt", "notes.wav"})
        touch(QString::fromLatin1(name));
    QStringList names;
    for (const QString& path : WholeRecordingTranscription::findAudioChunks(dir))
        names << QFileInfo(path).fileName();
    EXPECT_EQ(names, (QStringList{"chunk_000.wav", "chunk_001.wav", "chunk_1000.wav"}));
    EXPECT_THROW(WholeRecordingTranscription::findAudioChunks(dir + QStringLiteral("/missing")), AudioPlatformError);
}

// An empty or unreadable microphone chunk used to be skipped, shifting everything after it against
// the system track (and the speaker labels with it).
TEST_F(WholeRecordingTest, TracksStayAlignedChunkByChunk)
{
    // 0: speech on both sides, the system chunk half a second short. 1: an empty microphone chunk
    // with a silent system chunk. 2: a missing system chunk. 3: an unreadable microphone chunk with
    // a system chunk a little long.
    Wav::writeMic(mic(0), Wav::tone(30.0, 16000, 0.3f));
    Wav::writeSys(sys(0), Wav::tone(29.5, 48000, 0.3f));
    Wav::writeMic(mic(1), {});
    Wav::writeSys(sys(1), Wav::silence(30.0, 48000));
    Wav::writeMic(mic(2), Wav::tone(20.0, 16000, 0.3f));
    QFile junk(mic(3));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write("RIFF....garbage");
    junk.close();
    Wav::writeSys(sys(3), Wav::tone(30.2, 48000, 0.3f));
    const QStringList chunks = WholeRecordingTranscription::findAudioChunks(dir);
    ASSERT_EQ(chunks.size(), 4);

    // Chunk 2's microphone fell silent early: its slot still ends on the beat. Chunk 3, the last,
    // runs to the end of its longer side.
    EXPECT_EQ(WholeRecordingTranscription::chunkSlots(chunks), (std::vector<qint64>{480000, 480000, 480000, 483200}));

    const auto combinedSys = WholeRecordingTranscription::resampleSystemChunks(chunks, dir);
    ASSERT_EQ(combinedSys, file(QStringLiteral("_sys_resampled.wav")));
    const QString combinedMic = WholeRecordingTranscription::concatenateChunks(chunks, dir, QStringLiteral("_mic"));
    ASSERT_EQ(combinedMic, file(QStringLiteral("_combined_mic.wav")));

    int rate = 0;
    const auto micTrack = Wav::readMono(combinedMic, &rate);
    EXPECT_EQ(rate, 16000);
    const auto sysTrack = Wav::readMono(*combinedSys, &rate);
    EXPECT_EQ(rate, 16000);
    ASSERT_EQ(micTrack.size(), 480000u + 480000 + 480000 + 483200);
    ASSERT_EQ(sysTrack.size(), micTrack.size());

    // Microphone: chunk 0 heard, chunk 1 silent, chunk 2 heard for 20 s, chunk 3 (unreadable) silent.
    EXPECT_GT(level(micTrack, 0, 480000), 0.1f);
    EXPECT_EQ(level(micTrack, 480000, 960000), 0.0f);
    EXPECT_GT(level(micTrack, 960000, 1280000), 0.1f);
    EXPECT_EQ(level(micTrack, 1280000, 1923200), 0.0f);
    // System: chunk 0 padded with its missing half second, silence for 1 and 2, chunk 3 whole.
    EXPECT_GT(level(sysTrack, 1000, 470000), 0.1f);
    EXPECT_EQ(level(sysTrack, 472100, 480000), 0.0f);
    EXPECT_LT(level(sysTrack, 480000, 1440000), 1e-6f);
    EXPECT_GT(level(sysTrack, 1441000, 1923200), 0.1f);
}

// Each chunk's slot on the joined tracks holds both of its sides whole, the shorter one followed by
// silence; a chunk followed by another ends on the rotations' beat (or after its microphone's
// chunk), never earlier, and one side's slack past the beat does not push the later chunks off it.
TEST_F(WholeRecordingTest, EachChunkHoldsItsLongerSideAndLaterChunksStayOnTheBeat)
{
    struct Chunk {
        double micSeconds, sysSeconds;
    };
    struct Case {
        const char* name;
        std::vector<Chunk> chunks;
        std::vector<double> starts; // of each chunk on the joined tracks, then their end
    };
    const Case cases[] = {
        // Paused to the end, then a crash: the microphone's last chunk lacks the paused time.
        {"a crash while paused", {{30, 30}, {1, 10}}, {0, 30, 40}},
        // A quit while paused in the first chunk, system audio still written until the exit.
        {"a quit while paused", {{5, 12}}, {0, 12}},
        {"the microphone's side longer at the end", {{30, 30}, {10, 4}}, {0, 30, 40}},
        // The two streams' buffers at each rotation: nothing drifts.
        {"delivery slack at the rotations", {{30.08, 30.05}, {29.92, 30.05}, {30.08, 29.9}, {10, 10}}, {0, 30.08, 60, 90.08, 100.08}},
        {"a microphone that fell silent", {{5, 30}, {30, 30}, {8, 8}}, {0, 30, 60, 68}},
        {"a rotation that could not open its file", {{60, 60}, {30, 30}, {5, 5}}, {0, 60, 90, 95}},
    };
    const QString root = dir;
    int run = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dir = root + QStringLiteral("-%1").arg(++run);
        ASSERT_TRUE(QDir().mkpath(dir));
        for (size_t k = 0; k < c.chunks.size(); ++k) {
            Wav::writeMic(mic(int(k)), Wav::tone(c.chunks[k].micSeconds, 16000, 0.3f));
            Wav::writeSys(sys(int(k)), Wav::tone(c.chunks[k].sysSeconds, 48000, 0.3f, 660.0));
        }
        const QStringList chunks = WholeRecordingTranscription::findAudioChunks(dir);
        const auto combinedSys = WholeRecordingTranscription::resampleSystemChunks(chunks, dir);
        ASSERT_TRUE(combinedSys.has_value());
        const auto sysTrack = Wav::readMono(*combinedSys);
        // A single chunk is analysed as it is, beside the system track.
        const auto micTrack = Wav::readMono(WholeRecordingTranscription::concatenateChunks(chunks, dir, QStringLiteral("_mic")));
        const auto at = [](double seconds) { return size_t(std::llround(seconds * 16000)); };
        // Give or take the frames that the fixtures' fractional lengths round away.
        EXPECT_NEAR(double(sysTrack.size()), double(at(c.starts.back())), 3.0);
        EXPECT_NEAR(double(std::max(micTrack.size(), sysTrack.size())), double(at(c.starts.back())), 3.0);
        for (size_t k = 0; k < c.chunks.size(); ++k) {
            SCOPED_TRACE(k);
            const double start = c.starts[k], end = c.starts[k + 1];
            const double micEnd = std::min(end, start + c.chunks[k].micSeconds);
            const double sysEnd = std::min(end, start + c.chunks[k].sysSeconds);
            EXPECT_GT(level(micTrack, at(start + 0.1), at(micEnd - 0.1)), 0.1f);
            EXPECT_GT(level(sysTrack, at(start + 0.1), at(sysEnd - 0.1)), 0.1f);
            if (micEnd + 0.01 < end) {
                EXPECT_EQ(level(micTrack, at(micEnd + 0.01), at(end)), 0.0f);
            }
            if (sysEnd + 0.01 < end) {
                EXPECT_LT(level(sysTrack, at(sysEnd + 0.01), at(end)), 1e-4f);
            }
        }
    }
}

TEST_F(WholeRecordingTest, MissingSystemChunksBecomeSilenceOfTheirChunksSlot)
{
    // Chunk 2's microphone stopped 12 s in: its slot still ends on the 30-s beat.
    const double lengths[] = {30, 30, 12, 30, 30, 7};
    for (int i = 0; i < 6; ++i) {
        Wav::writeMic(mic(i), Wav::tone(lengths[i], 16000, 0.2f));
        if (i != 2 && i != 5)
            Wav::writeSys(sys(i), Wav::tone(lengths[i], 48000, 0.2f));
    }
    const auto combinedSys = WholeRecordingTranscription::resampleSystemChunks(WholeRecordingTranscription::findAudioChunks(dir), dir);
    ASSERT_TRUE(combinedSys.has_value());
    const auto track = Wav::readMono(*combinedSys);
    ASSERT_EQ(track.size(), size_t((30 + 30 + 30 + 30 + 30 + 7) * 16000));
    EXPECT_EQ(level(track, 60 * 16000, 90 * 16000), 0.0f);
    EXPECT_EQ(level(track, 150 * 16000, 157 * 16000), 0.0f);
    EXPECT_GT(level(track, 90 * 16000 + 100, 120 * 16000 - 100), 0.1f);

    // No system chunk at all: no usable system track.
    for (int i : {0, 1, 3, 4})
        QFile::remove(sys(i));
    EXPECT_FALSE(WholeRecordingTranscription::resampleSystemChunks(WholeRecordingTranscription::findAudioChunks(dir), dir));
}

TEST_F(WholeRecordingTest, MixedRecordingIsLabelledByLoudnessStoredAndItsMixRemoved)
{
    const QUuid id = database.insertMeeting(QStringLiteral("Budget"), dir, QStringLiteral("transcribing"));
    Wav::writeMic(mic(0), Wav::concat(Wav::tone(15.0, 16000, 0.4f), Wav::silence(15.0, 16000)));
    Wav::writeSys(sys(0), Wav::concat(Wav::silence(15.0, 48000), Wav::tone(15.0, 48000, 0.4f)));
    Wav::writeMic(mic(1), Wav::silence(30.0, 16000));
    speech.hear(QStringLiteral("_combined_mixed.wav"), {{QStringLiteral("them later"), 40000, 42000},
                                                        {QStringLiteral("me first"), 1000, 3000},
                                                        {QStringLiteral("them"), 20000, 22000},
                                                        {QStringLiteral("  "), 5000, 6000}});
    const QString text = whole.fullTranscribe(id, dir, progress);

    // Chunk 1 has no system chunk: silence there, so "them later" at 40 s is compared with a
    // silent microphone and a silent system side: equal levels give "Me".
    EXPECT_EQ(text, QStringLiteral("Me: me first\nThem: them\nMe: them later"));
    const auto stored = database.transcript(id);
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->fullText, text);
    EXPECT_EQ(stored->model, QStringLiteral("pocketsphinx_en_us"));
    ASSERT_EQ(stored->segments.size(), 3u);
    EXPECT_EQ(stored->segments[1], (DetailedSegment{QStringLiteral("them"), 20000, 22000, kSpeakerThem}));
    EXPECT_FALSE(QFileInfo::exists(file(QStringLiteral("_combined_mixed.wav"))));
    EXPECT_TRUE(QFileInfo::exists(file(QStringLiteral("_combined_mic.wav"))));
    EXPECT_TRUE(QFileInfo::exists(file(QStringLiteral("_sys_resampled.wav"))));
    EXPECT_EQ(speech.calls().front().context, (QStringList{"Budget", "Kelvara"}));

    ASSERT_GE(reports.size(), 5u);
    EXPECT_EQ(reports[0], std::make_pair(TranscriptionPhase::preparing, 0.2));
    EXPECT_EQ(reports[1], std::make_pair(TranscriptionPhase::preparing, 0.5));
    EXPECT_EQ(reports[2], std::make_pair(TranscriptionPhase::preparing, 0.9));
    EXPECT_EQ(reports[3].first, TranscriptionPhase::transcribing);
    EXPECT_DOUBLE_EQ(reports[3].second, 42.0 / 60.0);
    EXPECT_EQ(reports.back(), std::make_pair(TranscriptionPhase::finalizing, 1.0));

    // The mix is removed when the analysis fails too.
    speech.fail(QStringLiteral("_combined_mixed.wav"), [] { throw std::runtime_error("boom"); });
    EXPECT_THROW(whole.fullTranscribe(id, dir, progress), std::runtime_error);
    EXPECT_FALSE(QFileInfo::exists(file(QStringLiteral("_combined_mixed.wav"))));
    EXPECT_EQ(database.transcript(id)->fullText, text);
}

TEST_F(WholeRecordingTest, OneSidedRecordingsGetOneLabel)
{
    const QUuid id = database.insertMeeting(QStringLiteral("Untitled Meeting"), dir, QStringLiteral("transcribing"));
    // A single microphone chunk, no system audio: analysed as it is, no joined file, all "Me".
    Wav::writeMic(mic(0), Wav::tone(30.0, 16000, 0.3f));
    speech.hear(QStringLiteral("chunk_000.wav"), {{QStringLiteral("a"), 0, 100}, {QStringLiteral("b"), 200, 300}});
    EXPECT_EQ(whole.fullTranscribe(id, dir, progress), QStringLiteral("Me: a\nb"));
    EXPECT_FALSE(QFileInfo::exists(file(QStringLiteral("_combined_mic.wav"))));
    EXPECT_EQ(speech.calls().front().context, QStringList{"Kelvara"});

    // Every microphone chunk empty, system audio present: the system track alone, all "Them".
    Wav::writeMic(mic(0), {});
    Wav::writeMic(mic(1), {});
    Wav::writeSys(sys(0), Wav::tone(30.0, 48000, 0.3f));
    speech.hear(QStringLiteral("_sys_resampled.wav"), {{QStringLiteral("only them"), 0, 100}});
    EXPECT_EQ(whole.fullTranscribe(id, dir, progress), QStringLiteral("Them: only them"));

    // Nothing heard on either side: no audio.
    QFile::remove(sys(0));
    try {
        whole.fullTranscribe(id, dir, progress);
        FAIL();
    } catch (const TranscriptionError& e) {
        EXPECT_EQ(e.kind(), TranscriptionError::Kind::noAudioFound);
    }
    EXPECT_THROW(WholeRecordingTranscription::concatenateChunks({}, dir, QStringLiteral("_mic")), TranscriptionError);
    EXPECT_EQ(WholeRecordingTranscription::audioDurationSeconds(file(QStringLiteral("nope.wav"))), 0.0);
}

// Chunks whose headers lost their sizes, as a recorder cut off by power loss leaves them, are heard
// by every path; a chunk no reader may take is named so its audio is kept.
TEST_F(WholeRecordingTest, DamagedChunksAreHeardAndUnreadableOnesNamed)
{
    Wav::writeMic(mic(0), Wav::tone(30.0, 16000, 0.3f));
    Wav::writeSys(sys(0), Wav::tone(30.0, 48000, 0.3f));
    for (const QString& path : {mic(0), sys(0)}) {
        DamagedWav::setRiffSize(path, 0);
        DamagedWav::setDataSize(path, 0);
    }
    EXPECT_EQ(ChunkAudio::chunkPlan(mic(0), sys(0)), ChunkPlan::mixed(mic(0), sys(0)));
    EXPECT_NEAR(double(ChunkAudio::loadAsMono16k(sys(0)).samples.size()), 480000.0, 64.0);
    EXPECT_EQ(WholeRecordingTranscription::chunkSlots({mic(0)}), std::vector<qint64>{480000});
    Wav::writeMic(mic(1), Wav::tone(30.0, 16000, 0.3f));
    DamagedWav::setDataSize(mic(1), 400); // claims 200 samples of 960,000 bytes
    const QString combined = WholeRecordingTranscription::concatenateChunks(WholeRecordingTranscription::findAudioChunks(dir),
                                                                             dir, QStringLiteral("_mic"));
    const auto track = Wav::readMono(combined);
    EXPECT_EQ(track.size(), 960000u);
    EXPECT_GT(level(track, 500000, 900000), 0.1f);
    EXPECT_TRUE(ChunkAudio::unreadableChunks(dir).isEmpty());

    // A rate of 1 Hz on 89 kB would size buffers in gigabytes: refused, and named.
    Wav::writeMic(mic(2), Wav::tone(2.8, 16000, 0.3f));
    DamagedWav::setSampleRate(mic(2), 1);
    EXPECT_EQ(ChunkAudio::chunkPlan(mic(2), sys(2)).kind, ChunkPlan::Kind::skip);
    EXPECT_THROW(ChunkAudio::loadAsMono16k(mic(2)), AudioPlatformError);
    QFile junk(sys(3));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write(QByteArray(4096, '\x7f'));
    junk.close();
    touch(QStringLiteral("chunk_004.wav")); // empty: holds nothing to lose
    Wav::writeMic(mic(5), {});              // a header alone: the same
    EXPECT_EQ(ChunkAudio::unreadableChunks(dir), (QStringList{"chunk_002.wav", "chunk_003_sys.wav"}));
}
