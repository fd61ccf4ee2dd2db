#pragma once

#include "platform/audio/AudioFormat.h"

#include <QString>

#include <vector>

namespace kelvara {

// A whole audio file read into memory as interleaved float.
struct AudioFileContents {
    AudioFormat format;
    qint64 frameCount = 0;
    std::vector<float> samples; // frameCount × channelCount

    double durationSeconds() const { return format.sampleRate > 0 ? double(frameCount) / format.sampleRate : 0; }
};

namespace AudioFileReader {
// Reads the file; throws AudioPlatformError when it cannot be opened or read.
AudioFileContents readAll(const QString& path);
// Format and frame count from the header, without reading the samples; throws like readAll.
AudioFileContents readInfo(const QString& path);
} // namespace AudioFileReader

} // namespace kelvara
