#pragma once

#include "platform/audio/AudioFormat.h"

#include <QString>

#include <memory>
#include <vector>

namespace kelvara {

class SoundFileHandle;

// An audio file read a block at a time as interleaved float, so a long recording never has to sit
// in memory whole. Not thread-safe: one owner uses it.
class AudioFileStream {
public:
    // Opens path for reading. Throws AudioPlatformError when it cannot be opened or its header is
    // outside AudioFileLimits.
    explicit AudioFileStream(const QString& path);
    ~AudioFileStream();

    AudioFileStream(const AudioFileStream&) = delete;
    AudioFileStream& operator=(const AudioFileStream&) = delete;

    AudioFormat format() const { return format_; }
    // Frames the header announces.
    qint64 frameCount() const { return frameCount_; }

    // Reads up to frames frames from the current position into out (resized to what was read);
    // returns the frames read, 0 at the end. Throws AudioPlatformError on a read error.
    qint64 read(std::vector<float>& out, qint64 frames);
    // Moves the read position to frame. Throws AudioPlatformError when the file cannot seek there.
    void seek(qint64 frame);

private:
    QString path_;
    std::unique_ptr<SoundFileHandle> file_;
    AudioFormat format_;
    qint64 frameCount_ = 0;
};

} // namespace kelvara
