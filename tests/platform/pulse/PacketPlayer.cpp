// Plays a sound file into a sink with a 10 ms latency, handing it to the server in pieces of the
// frame counts given, in turn: a low-latency player whose writes fall at odd places, so that the
// sink plays, and its monitor hands on, packets of those sizes. Ends once all of it was played.
//
//   pulse_packet_player <sink> <file> <frames>...
#include "platform/audio/AudioFileReader.h"
#include "platform/audio/AudioPlatformError.h"

#include <pulse/error.h>
#include <pulse/simple.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s <sink> <file> <frames>...\n", argv[0]);
        return 2;
    }
    std::vector<qint64> pieces;
    for (int i = 3; i < argc; ++i)
        pieces.push_back(std::max(1LL, std::atoll(argv[i])));
    kelvara::AudioFileContents sound;
    try {
        sound = kelvara::AudioFileReader::readAll(QString::fromLocal8Bit(argv[2]));
    } catch (const kelvara::AudioPlatformError& e) {
        std::fprintf(stderr, "%s\n", e.description().toLocal8Bit().constData());
        return 1;
    }
    const pa_sample_spec sampleFormat{PA_SAMPLE_FLOAT32NE, uint32_t(sound.format.sampleRate), uint8_t(sound.format.channelCount)};
    pa_buffer_attr attr;
    std::memset(&attr, 0xff, sizeof attr); // every field "server's choice"
    attr.tlength = uint32_t(pa_usec_to_bytes(10000, &sampleFormat));
    int error = 0;
    pa_simple* stream = pa_simple_new(nullptr, "Kelvara tests", PA_STREAM_PLAYBACK, argv[1], "Packets", &sampleFormat, nullptr, &attr, &error);
    if (!stream) {
        std::fprintf(stderr, "cannot play into %s: %s\n", argv[1], pa_strerror(error));
        return 1;
    }
    const size_t channels = size_t(sound.format.channelCount);
    size_t next = 0;
    // Each write reaches the server as a block of its own, which the sink plays on its own.
    for (qint64 at = 0; at < sound.frameCount;) {
        const qint64 frames = std::min(pieces[next++ % pieces.size()], sound.frameCount - at);
        if (pa_simple_write(stream, sound.samples.data() + size_t(at) * channels, size_t(frames) * channels * sizeof(float), &error) < 0)
            break;
        at += frames;
    }
    const bool played = error == 0 && pa_simple_drain(stream, &error) == 0;
    if (!played)
        std::fprintf(stderr, "playing into %s failed: %s\n", argv[1], pa_strerror(error));
    pa_simple_free(stream);
    return played ? 0 : 1;
}
