#pragma once

#include <QString>
#include <QtGlobal>

#include <cstdint>
#include <memory>
#include <vector>

struct sf_private_tag;

namespace kelvara {

class AudioConverter;
class SoundFileHandle;

// Reads any audio file libsndfile knows (WAV in any sample format, rate and channel count) as a
// stream of 16 kHz mono 16-bit samples: channels averaged, then resampled by the shared converter.
// Memory stays bounded whatever the file's length.
class SpeechAudioReader {
public:
    static constexpr int kTargetRate = 16000;
    static constexpr int kMinSourceRate = 8000;
    static constexpr int kMaxSourceRate = 384000;
    static constexpr int kMaxChannels = 8;

    // Opens the file; throws AudioPlatformError when it is missing, empty or not audio.
    explicit SpeechAudioReader(const QString& path);
    ~SpeechAudioReader();
    SpeechAudioReader(const SpeechAudioReader&) = delete;
    SpeechAudioReader& operator=(const SpeechAudioReader&) = delete;

    int sourceRate() const { return rate_; }
    int sourceChannels() const { return channels_; }
    // Frames in the source as its header tells; a file cut short may hold fewer.
    qint64 sourceFrames() const { return frames_; }
    // Throws SpeechEngineError::audioFormatUnsupported for a rate or channel count outside the
    // limits above; sets up the conversion otherwise.
    void prepare();
    // Appends up to maxSamples converted samples to out; returns how many, 0 at the end of the file.
    // A file cut short ends early, it is not an error.
    std::size_t read(std::vector<int16_t>& out, std::size_t maxSamples);

private:
    void refill();

    QString path_;
    std::unique_ptr<SoundFileHandle> handle_;
    sf_private_tag* file_ = nullptr; // handle_'s
    std::unique_ptr<AudioConverter> converter_;
    int rate_ = 0;
    int channels_ = 0;
    qint64 frames_ = 0;
    bool sourceDone_ = false;
    std::vector<float> block_;
    std::vector<int16_t> pending_;
    std::size_t pendingPos_ = 0;
};

} // namespace kelvara
