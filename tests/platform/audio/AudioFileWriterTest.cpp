/*
 * Checks AudioFileWriter by reading its files back with AudioFileReader. A writer destroyed with
 * no samples leaves a bare header, and the header's sizes track the data while the file is still
 * open. A process killed mid-write must leave every written frame readable, in WAV and in CAF.
 * Failures must surface as AudioPlatformError, with a full disk told apart by isOutOfSpace and its
 * system error. Each test writes into a fresh folder from makeTempDir.
 */
#include "platform/audio/AudioFileReader.h"
#include "platform/audio/AudioFileWriter.h"
#include "platform/audio/AudioPlatformError.h"
#include "platform/audio/AudioSignal.h"
#include "support/TestSupport.h"

#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

using namespace kelvara;

TEST(AudioFileWriter, AnEmptyMonoChunkIsJustItsHeader)
{
    const QString path = test::makeTempDir() + QStringLiteral("/chunk_000.wav");
    {
        // The writer lives only in this block, so it is destroyed before the size check. 44 bytes
        // is the canonical WAV header with no data after it.
        AudioFileWriter writer(path, {16000, 1}, SampleEncoding::pcm16);
    }
    // The capture reports a last chunk only when it is larger than a bare header.
    EXPECT_EQ(QFileInfo(path).size(), 44);
    const auto info = AudioFileReader::readInfo(path);
    EXPECT_EQ(info.format, (AudioFormat{16000, 1}));
    EXPECT_EQ(info.frameCount, 0);
}

TEST(AudioFileWriter, HeaderMatchesTheDataWhileTheFileIsStillOpen)
{
    const QString path = test::makeTempDir() + QStringLiteral("/chunk_000.wav");
    AudioFileWriter writer(path, {16000, 1}, SampleEncoding::pcm16);
    // The file is read back while the writer is still open, so the sizes on disk must already
    // count all seven writes of 1365 frames.
    std::vector<int16_t> samples(1365, 1000);
    for (int i = 0; i < 7; ++i)
        writer.write(samples.data(), qint64(samples.size()));
    const auto contents = AudioFileReader::readAll(path);
    EXPECT_EQ(contents.frameCount, 7 * 1365);
    EXPECT_EQ(writer.framesWritten(), 7 * 1365);
    // A 16-bit sample of 1000 reads back as 1000/32768 in float.
    EXPECT_NEAR(contents.samples.back(), 1000.0 / 32768.0, 1e-6);
}

TEST(AudioFileWriter, AProcessKilledMidChunkLeavesEveryFrameReadable)
{
    const QString dir = test::makeTempDir();
    struct Case {
        QString name;
        AudioFormat format;
        SampleEncoding encoding;
        AudioContainer container = AudioContainer::wav;
    };
    const Case cases[] = {
        {QStringLiteral("chunk_003.wav"), {16000, 1}, SampleEncoding::pcm16},
        {QStringLiteral("chunk_003_sys.wav"), {48000, 2}, SampleEncoding::float32},
        {QStringLiteral("dictation.caf"), {44100, 2}, SampleEncoding::float32, AudioContainer::caf},
    };
    for (const auto& c : cases) {
        const QString path = dir + QLatin1Char('/') + c.name;
        const auto tone = AudioSignal::tone(c.format, 440, 0.25, 0.5);
        const qint64 frames = qint64(tone.size()) / c.format.channelCount;
        // Each case forks. The child writes and dies, and the parent waits, then reads what
        // reached the file, so only what the writer has already put on disk can count.
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The child writes three buffers and dies without closing anything.
            AudioFileWriter* writer = new AudioFileWriter(path, c.format, c.encoding, c.container);
            for (int i = 0; i < 3; ++i)
                writer->write(tone.data(), frames);
            kill(getpid(), SIGKILL);
            // Reached only if the kill fails; _exit keeps the child from going on into the rest of
            // the test run.
            _exit(1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        if (c.container == AudioContainer::caf) {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            // The first four bytes are the CAF container's tag; WAV cases are checked through the
            // reader alone.
            EXPECT_EQ(file.read(4), QByteArray("caff"));
        }
        const auto contents = AudioFileReader::readAll(path);
        EXPECT_EQ(contents.format, c.format) << c.name.toStdString();
        EXPECT_EQ(contents.frameCount, 3 * frames) << c.name.toStdString();
        // Compares a sample 40 past the middle frame of the first buffer. 1e-3 is well above
        // 16-bit rounding, which is about 3e-5.
        EXPECT_NEAR(contents.samples[size_t(frames / 2) * size_t(c.format.channelCount) + 40], tone[size_t(frames / 2) * size_t(c.format.channelCount) + 40], 1e-3);
    }
}

TEST(AudioFileWriter, FailuresAreErrorsNotCrashes)
{
    // A file in a missing folder cannot be created, and a zero sample rate is refused as well;
    // both throw instead of crashing.
    EXPECT_THROW(AudioFileWriter(QStringLiteral("/nonexistent/dir/chunk_000.wav"), {16000, 1}, SampleEncoding::pcm16),
                 AudioPlatformError);
    EXPECT_THROW(AudioFileWriter(test::makeTempDir() + QStringLiteral("/x.wav"), {0, 1}, SampleEncoding::pcm16),
                 AudioPlatformError);
    AudioFileWriter writer(test::makeTempDir() + QStringLiteral("/y.wav"), {16000, 1}, SampleEncoding::pcm16);
    // Once closed, the writer throws on a further write.
    writer.close();
    const int16_t sample = 0;
    EXPECT_THROW(writer.write(&sample, 1), AudioPlatformError);
    EXPECT_THROW(AudioFileReader::readAll(test::makeTempDir() + QStringLiteral("/missing.wav")), AudioPlatformError);
}

TEST(AudioFileWriter, AFullDiskIsToldApartFromOtherFailures)
{
    // /dev/full answers every write with ENOSPC, as a full file system does.
    try {
        // The failure is expected from construction itself. If construction returns, the test
        // records a failure.
        AudioFileWriter(QStringLiteral("/dev/full"), {16000, 1}, SampleEncoding::pcm16);
        ADD_FAILURE() << "writing to a full device succeeded";
    } catch (const AudioPlatformError& e) {
        EXPECT_TRUE(e.isOutOfSpace()) << e.description().toStdString();
        EXPECT_EQ(e.systemError(), ENOSPC);
    }
    try {
        AudioFileWriter(QStringLiteral("/nonexistent/dir/chunk_000.wav"), {16000, 1}, SampleEncoding::pcm16);
        ADD_FAILURE() << "a file in a missing folder was created";
    } catch (const AudioPlatformError& e) {
        // A missing folder is a failure of another kind and must not be reported as out of space.
        EXPECT_FALSE(e.isOutOfSpace());
    }
}
