#pragma once

#include "platform/audio/AudioFormat.h"

#include <QString>

#include <cstdint>

typedef struct sf_private_tag SNDFILE;

namespace kelvara {

// How samples are stored in a WAV file.
enum class SampleEncoding {
    pcm16,   // 16-bit signed integer
    float32, // 32-bit IEEE float
};

QString toString(SampleEncoding value);

// The file's container.
enum class AudioContainer {
    wav, // RIFF WAVE
    caf, // Core Audio Format
};

QString toString(AudioContainer value);

// One WAV (or CAF) file being written. The header is rewritten after every write, so a process killed
// between writes leaves a file whose header matches every frame written so far. Not thread-safe:
// one owner (a serial queue) uses it.
class AudioFileWriter {
public:
    // Creates (or truncates) path as a file private to the user (0600). Throws AudioPlatformError
    // when the file cannot be created.
    AudioFileWriter(const QString& path, AudioFormat format, SampleEncoding encoding,
                    AudioContainer container = AudioContainer::wav);
    ~AudioFileWriter(); // closes

    AudioFileWriter(const AudioFileWriter&) = delete;
    AudioFileWriter& operator=(const AudioFileWriter&) = delete;

    // Appends interleaved frames; the float form is converted to the file's encoding (clipped).
    // Throws AudioPlatformError on a short or failed write.
    void write(const int16_t* frames, qint64 frameCount);
    void write(const float* frames, qint64 frameCount);
    // Appends frameCount frames of silence, a second at a time; throws as write does.
    void writeSilence(qint64 frameCount);
    // Closes the file; later writes throw. Idempotent.
    void close();

    const QString& path() const { return path_; }
    AudioFormat format() const { return format_; }
    SampleEncoding encoding() const { return encoding_; }
    qint64 framesWritten() const { return framesWritten_; }

private:
    void checkWritten(qint64 wanted, qint64 written);

    QString path_;
    AudioFormat format_;
    SampleEncoding encoding_;
    SNDFILE* file_ = nullptr;
    qint64 framesWritten_ = 0;
};

} // namespace kelvara
