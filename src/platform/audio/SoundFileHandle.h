#pragma once

#include "platform/audio/AudioFormat.h"

#include <QString>

#include <memory>

typedef struct sf_private_tag SNDFILE;

namespace kelvara {

// The formats any audio file is read in: outside them a header is taken as damaged, since a rate
// of 1 Hz or thousands of channels would make every buffer sized from it absurd.
namespace AudioFileLimits {
constexpr int kMinSampleRate = 8000;
constexpr int kMaxSampleRate = 384000;
constexpr int kMaxChannels = 8;
bool formatWithin(AudioFormat format);
} // namespace AudioFileLimits

// An audio file opened for reading through libsndfile. A WAV whose data size says 0, says too
// little (with no chunk after it) or runs past the file's end is read as every whole frame after
// its header, as a recorder cut off mid-write leaves it. One owner at a time.
class SoundFileHandle {
public:
    // Opened and within the limits; throws AudioPlatformError ("Cannot open <path>: …") otherwise.
    static std::unique_ptr<SoundFileHandle> openChecked(const QString& path);
    // Never throws: isOpen() tells whether it worked, status() and statusText() why not.
    explicit SoundFileHandle(const QString& path);
    ~SoundFileHandle();
    SoundFileHandle(const SoundFileHandle&) = delete;
    SoundFileHandle& operator=(const SoundFileHandle&) = delete;

    bool isOpen() const { return file_ != nullptr; }
    int status() const { return status_; }
    QString statusText() const { return statusText_; }
    SNDFILE* get() const { return file_; }

    AudioFormat format() const { return format_; }
    qint64 frames() const { return frames_; }
    // Throws AudioPlatformError when the rate or channel count is outside AudioFileLimits or the
    // header claims more frames than the file's bytes can hold.
    void checkLimits() const;

private:
    struct Source;
    QString path_;
    std::unique_ptr<Source> source_;
    SNDFILE* file_ = nullptr;
    int status_ = 0;
    QString statusText_;
    int sfFormat_ = 0;
    qint64 fileSize_ = 0;
    AudioFormat format_;
    qint64 frames_ = 0;
};

} // namespace kelvara
