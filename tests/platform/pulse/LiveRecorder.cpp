/*
 * Records the microphone and the system audio into two WAV files, each fed by its own stream
 * callback and guarded by its own mutex. start() makes the converter and the microphone file
 * before it installs the tap, so the tap's first buffer finds both ready. The system file is
 * opened lazily by the first system buffer and takes that buffer's format. Errors from either
 * callback land in error_, which lastError() reads while holding both locks.
 */
#include "LiveRecorder.h"

#include <QDir>

namespace kelvara::test {

LiveRecorder::LiveRecorder(const QString& dir) : dir_(dir) {}

// Stopping here ends both streams before the files they write into are destroyed.
LiveRecorder::~LiveRecorder() { stop(); }

QString LiveRecorder::micPath() const { return QDir(dir_).filePath(QStringLiteral("chunk_000.wav")); }
QString LiveRecorder::systemPath() const { return QDir(dir_).filePath(QStringLiteral("chunk_000_sys.wav")); }

void LiveRecorder::start()
{
    const AudioFormat output{16000, 1};
    const AudioFormat input = engine_.inputFormat();
    {
        std::lock_guard lock(micMutex_);
        converter_ = AudioConverter::make(input, output);
        if (!converter_)
            throw AudioPlatformError(QStringLiteral("No converter from %1").arg(input.description()));
        micFile_ = std::make_unique<AudioFileWriter>(micPath(), output, SampleEncoding::pcm16);
    }
    engine_.installTap(4096, [this](const AudioBuffer& buffer) {
        std::lock_guard lock(micMutex_);
        // Buffers whose format differs from the converter's input are dropped, as is any buffer
        // that arrives after stop() has released the file.
        if (!micFile_ || !converter_ || buffer.format != converter_->inputFormat())
            return;
        // converted_ is reused for every buffer and cleared each time, so only this buffer's
        // output is written.
        converted_.clear();
        QString error;
        try {
            if (converter_->convert(buffer.data, buffer.frameCount, converted_, &error))
                micFile_->write(converted_.data(), qint64(converted_.size()));
            else
                error_ = error;
        } catch (const AudioPlatformError& e) {
            error_ = e.description();
        }
    });
    engine_.start();
    system_.start(
        [this](const AudioBuffer& buffer) {
            std::lock_guard lock(systemMutex_);
            try {
                if (!systemFile_)
                    systemFile_ = std::make_unique<AudioFileWriter>(systemPath(), buffer.format, SampleEncoding::float32);
                systemFile_->write(buffer.data, buffer.frameCount);
            } catch (const AudioPlatformError& e) {
                error_ = e.description();
            }
        },
        [this](const AudioPlatformError& e) {
            std::lock_guard lock(systemMutex_);
            error_ = e.description();
        });
}

void LiveRecorder::stop()
{
    // Both streams stop before the writers are released; a microphone callback that still runs
    // afterwards finds micFile_ null and returns.
    engine_.stop();
    system_.stop();
    {
        std::lock_guard lock(micMutex_);
        micFile_.reset();
    }
    std::lock_guard lock(systemMutex_);
    systemFile_.reset();
}

qint64 LiveRecorder::micFrames()
{
    std::lock_guard lock(micMutex_);
    // Before start and after stop no writer exists, so the count is 0.
    return micFile_ ? micFile_->framesWritten() : 0;
}

qint64 LiveRecorder::systemFrames()
{
    std::lock_guard lock(systemMutex_);
    // No writer exists before the first system buffer or after stop, so the count is 0 then.
    return systemFile_ ? systemFile_->framesWritten() : 0;
}

QString LiveRecorder::lastError()
{
    std::lock_guard l1(micMutex_);
    std::lock_guard l2(systemMutex_);
    return error_;
}

} // namespace kelvara::test
