/*
 * Fake system-audio source whose streams share its one recursive mutex and condition variable.
 * makeStream() registers each stream and the stream's destructor unregisters it. play() walks the
 * running streams and cuts one play into buffers, adding pace, gap and count details to each.
 * Stream start() and stop() can block on generation counters until the matching release call.
 * endUnexpectedly() collects stop handlers under the lock and runs them after it.
 */
#include "platform/audio/FakeSystemAudio.h"

#include "platform/audio/AudioFileReader.h"
#include "platform/audio/AudioSignal.h"

#include <algorithm>
#include <utility>
#include <chrono>

namespace kelvara {

namespace {
// Only keeps a broken test from hanging; scripted waits are released long before.
constexpr auto safetyBound = std::chrono::seconds(60);
} // namespace

FakeSystemAudio::FakeSystemAudio() = default;

FakeSystemAudio::~FakeSystemAudio()
{
    // Any stream still registered when the source goes is marked not running.
    std::lock_guard lock(mutex_);
    for (auto* stream : streams_)
        stream->running_ = false;
}

std::unique_ptr<SystemAudioStream> FakeSystemAudio::makeStream()
{
    auto stream = std::make_unique<FakeSystemAudioStream>(*this);
    std::lock_guard lock(mutex_);
    streams_.push_back(stream.get());
    return stream;
}

void FakeSystemAudio::remove(FakeSystemAudioStream* stream)
{
    std::lock_guard lock(mutex_);
    // Once a stream is removed, later plays and scripted endings never reach it.
    streams_.erase(std::remove(streams_.begin(), streams_.end(), stream), streams_.end());
}

qint64 FakeSystemAudio::play(const std::vector<float>& interleaved, qint64 bufferFrames)
{
    // The mutex is recursive, so a buffer handler called under it can call stop() on its stream,
    // on the same thread, without deadlock.
    std::lock_guard lock(mutex_);
    const AudioFormat format = SystemAudioStream::deliveredFormat();
    // Frames count whole sample groups: 4800 stereo samples make 2400 frames, and a trailing odd
    // sample is dropped.
    const qint64 frames = qint64(interleaved.size()) / format.channelCount;
    qint64 delivered = 0;
    // The loop walks a copy, so a handler that adds or removes streams does not disturb the
    // iteration.
    const auto streams = streams_;
    for (auto* stream : streams) {
        if (!stream->running_ || !stream->onBuffer_)
            continue;
        // One answer for the whole play: the server wrote all of it before handing any over.
        stream->writtenFrames_ += frames;
        // Slices of bufferFrames, with running_ checked each time so a stop() inside a handler
        // ends delivery: 2400 frames at 1024 give 1024, 1024, then 352.
        for (qint64 at = 0; at < frames && stream->running_; at += bufferFrames) {
            AudioBuffer buffer{format, interleaved.data() + at * format.channelCount, std::min(bufferFrames, frames - at)};
            buffer.paced = paced_;
            // Frames of this play still to come after this buffer: 1376, 352, then 0 in the
            // 2400-frame example.
            buffer.queuedFrames = paced_ ? frames - at - buffer.frameCount : 0;
            // Only the first buffer after moveToAnotherDevice() carries afterGap, because the flag
            // is cleared as it is read.
            buffer.afterGap = std::exchange(stream->gapBeforeNext_, false);
            if (counted_) {
                // writtenFrames_ already includes the whole play, so every buffer of one play
                // carries the same count.
                buffer.serverWrittenFrames = stream->writtenFrames_;
                buffer.serverAnsweredMicrosAgo = 0;
            }
            stream->onBuffer_(buffer);
        }
        // The play's frame count, once any stream took it; frames are not summed over streams.
        delivered = frames;
    }
    return delivered;
}

qint64 FakeSystemAudio::playTone(double frequencyHz, double amplitude, double seconds)
{
    return play(AudioSignal::tone(SystemAudioStream::deliveredFormat(), frequencyHz, amplitude, seconds));
}

qint64 FakeSystemAudio::playSilence(double seconds)
{
    return play(AudioSignal::silence(SystemAudioStream::deliveredFormat(), seconds));
}

qint64 FakeSystemAudio::playFile(const QString& path)
{
    const AudioFileContents contents = AudioFileReader::readAll(path);
    // The format is checked before anything is delivered, so a mismatched file reaches no stream.
    if (contents.format != SystemAudioStream::deliveredFormat())
        throw AudioPlatformError(QStringLiteral("%1 has %2, system audio is 48000 Hz, 2 ch").arg(path, contents.format.description()));
    return play(contents.samples);
}

void FakeSystemAudio::moveToAnotherDevice()
{
    std::lock_guard lock(mutex_);
    for (auto* stream : streams_)
        stream->gapBeforeNext_ = stream->running_;
}

void FakeSystemAudio::setPaced(bool paced)
{
    std::lock_guard lock(mutex_);
    paced_ = paced;
}

void FakeSystemAudio::setCounted(bool counted)
{
    std::lock_guard lock(mutex_);
    counted_ = counted;
}

void FakeSystemAudio::setStartFailure(std::optional<QString> text)
{
    std::lock_guard lock(mutex_);
    startFailure_ = std::move(text);
}

void FakeSystemAudio::setServerUnreachable(bool unreachable)
{
    std::lock_guard lock(mutex_);
    serverUnreachable_ = unreachable;
}

void FakeSystemAudio::holdStarts(bool hold)
{
    std::lock_guard lock(mutex_);
    holdStarts_ = hold;
}

void FakeSystemAudio::releaseStarts()
{
    {
        std::lock_guard lock(mutex_);
        holdStarts_ = false;
        ++startGeneration_;
    }
    // Starts and stops share cv_, so this wakes both kinds; each waiter rechecks its own
    // generation and goes back to sleep if it is unchanged.
    cv_.notify_all();
}

void FakeSystemAudio::holdStops(bool hold)
{
    std::lock_guard lock(mutex_);
    holdStops_ = hold;
}

void FakeSystemAudio::releaseStops()
{
    {
        std::lock_guard lock(mutex_);
        holdStops_ = false;
        ++stopGeneration_;
    }
    cv_.notify_all();
}

void FakeSystemAudio::endUnexpectedly(const QString& text)
{
    // Handlers are copied under the lock and run after it, so a handler that calls stop(), which
    // clears onStop_, does not destroy the function that is running.
    std::vector<SystemAudioStream::StopHandler> handlers;
    {
        std::lock_guard lock(mutex_);
        for (auto* stream : streams_) {
            if (stream->running_ && stream->onStop_)
                handlers.push_back(stream->onStop_);
            // Every stream is marked stopped; only those that were running and had a handler are
            // told.
            stream->running_ = false;
        }
    }
    const AudioPlatformError error(text);
    for (auto& handler : handlers)
        handler(error);
}

void FakeSystemAudio::setEndDuringStart(std::optional<QString> text)
{
    std::lock_guard lock(mutex_);
    endDuringStart_ = std::move(text);
}

bool FakeSystemAudio::isStreaming() const
{
    std::lock_guard lock(mutex_);
    return std::any_of(streams_.begin(), streams_.end(), [](auto* s) { return s->running_; });
}

int FakeSystemAudio::startCalls() const
{
    std::lock_guard lock(mutex_);
    return startCalls_;
}

int FakeSystemAudio::stopCalls() const
{
    std::lock_guard lock(mutex_);
    return stopCalls_;
}

int FakeSystemAudio::startsWaiting() const
{
    std::lock_guard lock(mutex_);
    return startsWaiting_;
}

FakeSystemAudioStream::FakeSystemAudioStream(FakeSystemAudio& source) : source_(source) {}

FakeSystemAudioStream::~FakeSystemAudioStream() { source_.remove(this); }

void FakeSystemAudioStream::start(BufferHandler onBuffer, StopHandler onUnexpectedStop)
{
    std::unique_lock lock(source_.mutex_);
    // A start is counted even when it then throws or blocks.
    ++source_.startCalls_;
    if (source_.holdStarts_) {
        const quint64 generation = source_.startGeneration_;
        // startsWaiting_ is raised only while blocked, so a test can poll until a start sits
        // inside start().
        ++source_.startsWaiting_;
        source_.cv_.wait_for(lock, safetyBound, [&] { return source_.startGeneration_ != generation; });
        --source_.startsWaiting_;
    }
    // Checked after any hold, so a held start that is then released can still fail; on failure no
    // handlers are stored and the stream stays not running.
    if (source_.serverUnreachable_)
        throw AudioPlatformError::serverUnreachable(
            QStringLiteral("Could not connect: the sound server (fake) did not answer within 5 s"));
    if (source_.startFailure_)
        throw AudioPlatformError(*source_.startFailure_, -1);
    onBuffer_ = std::move(onBuffer);
    onStop_ = std::move(onUnexpectedStop);
    running_ = true;
    // The handlers are stored and running_ is set then cleared; the stop handler runs after the
    // unlock, before start() returns.
    if (source_.endDuringStart_) {
        running_ = false;
        const AudioPlatformError error(*source_.endDuringStart_);
        const StopHandler handler = onStop_;
        lock.unlock();
        handler(error);
    }
}

void FakeSystemAudioStream::stop()
{
    std::unique_lock lock(source_.mutex_);
    ++source_.stopCalls_;
    if (source_.holdStops_) {
        const quint64 generation = source_.stopGeneration_;
        source_.cv_.wait_for(lock, safetyBound, [&] { return source_.stopGeneration_ != generation; });
    }
    // Clearing the handlers means a later endUnexpectedly() finds nothing to call for this stream;
    // stop() is counted even on a stream never started.
    running_ = false;
    onBuffer_ = nullptr;
    onStop_ = nullptr;
}

} // namespace kelvara
