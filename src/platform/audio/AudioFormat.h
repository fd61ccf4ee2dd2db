#pragma once

#include <QString>
#include <QtGlobal>

namespace kelvara {

// The shape of the audio an input delivers. Every buffer the platform hands to core is interleaved
// 32-bit float; only the rate and the channel count vary.
struct AudioFormat {
    double sampleRate = 0;
    int channelCount = 0;

    // A rate above 0 and at least one channel.
    bool isValid() const { return sampleRate > 0 && channelCount >= 1; }
    bool operator==(const AudioFormat& other) const = default;
    // "48000 Hz, 2 ch" for logs.
    QString description() const;
};

// One delivered buffer: frameCount frames of format.channelCount interleaved float samples. The
// memory belongs to the deliverer and is valid only during the callback.
struct AudioBuffer {
    AudioFormat format;
    const float* data = nullptr;
    qint64 frameCount = 0;
    // Handed on as the server heard it: a sound server's stream keeps the clock's pace, so what it
    // hands over faster than time passes is a backlog, and what it leaves out is a gap. False for
    // sources without that pace (files, scripted tests).
    bool paced = false;
    // Frames the deliverer already holds behind this buffer, handed on next without a wait: with
    // them the delivery ends now.
    qint64 queuedFrames = 0;
    // The server moved the stream to another device, or left a hole, since the last buffer: time
    // may be missing before this one, which nothing else would tell from a late delivery.
    bool afterGap = false;
    // The server's own count at its last answer: frames it had written for the stream since it
    // opened, and how long before this buffer was handed on it answered (µs); -1 when it gave none.
    // Unlike the delivery's time it keeps the server's clock when a busy machine hands its sound
    // on late.
    qint64 serverWrittenFrames = -1;
    qint64 serverAnsweredMicrosAgo = -1;
    // How long after that answer the last of what it had written was heard: the latency of the
    // output a monitor listens to (its sound is written before it is played) less the source's own.
    qint64 serverLatencyMicros = 0;
    // Where this buffer begins in that count (frames); -1 when unknown.
    qint64 serverIndexFrames = -1;

    qint64 sampleCount() const { return frameCount * format.channelCount; }
};

} // namespace kelvara
