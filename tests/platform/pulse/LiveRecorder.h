#pragma once

#include "platform/audio/AudioConverter.h"
#include "platform/audio/AudioFileWriter.h"
#include "platform/audio/PulseInputEngine.h"
#include "platform/audio/PulseSystemAudioStream.h"

#include <QString>

#include <memory>
#include <mutex>

namespace kelvara::test {

// The capture's path from the PulseAudio classes into chunk 0: the microphone converted to 16 kHz
// mono 16-bit into "chunk_000.wav", the system audio as delivered (48 kHz stereo float) into
// "chunk_000_sys.wav". Writes run on PulseAudio's thread under one lock per file.
class LiveRecorder {
public:
    explicit LiveRecorder(const QString& dir);
    ~LiveRecorder();
    // Throws AudioPlatformError when either side cannot start.
    void start();
    void stop();

    QString micPath() const;
    QString systemPath() const;
    qint64 micFrames();
    qint64 systemFrames();
    QString lastError();

private:
    QString dir_;
    PulseInputEngine engine_;
    PulseSystemAudioStream system_;
    std::mutex micMutex_;
    std::unique_ptr<AudioConverter> converter_;
    std::unique_ptr<AudioFileWriter> micFile_;
    std::vector<int16_t> converted_;
    std::mutex systemMutex_;
    std::unique_ptr<AudioFileWriter> systemFile_;
    QString error_;
};

} // namespace kelvara::test
