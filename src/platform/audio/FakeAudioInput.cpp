/*
 * Simulates a sound server for tests. One FakeAudioInput holds the format and the scripted
 * behaviour. Each FakeInputEngine it makes registers itself in engines_ and reads and writes that
 * shared state under the input's single mutex. Tests push audio through play (or playTone,
 * playSilence, playFile), which cuts it into packets for each engine that is started, not paused,
 * not lost, has a tap, and whose start-time format still matches. Scripted failures, held starts
 * and stops, device refusals, losses and gaps show up when engines call start, pause or
 * setInputDevice, or through their change handlers.
 */
#include "platform/audio/FakeAudioInput.h"

#include "platform/audio/AudioFileReader.h"
#include "platform/audio/AudioPlatformError.h"
#include "platform/audio/AudioSignal.h"

#include <utility>
#include <algorithm>
#include <chrono>

namespace kelvara {

FakeAudioInput::FakeAudioInput(AudioFormat format) : format_(format) {}

FakeAudioInput::~FakeAudioInput()
{
    // Marks every engine still registered as no longer running.
    std::lock_guard lock(mutex_);
    for (auto* engine : engines_)
        engine->running_ = false;
}

std::unique_ptr<AudioInputEngine> FakeAudioInput::makeEngine()
{
    // The engine is registered before it is returned, and its destructor unregisters it through
    // remove. enginesMade_ counts every engine ever made, while liveEngines counts only the
    // registered ones.
    auto engine = std::make_unique<FakeInputEngine>(*this);
    std::lock_guard lock(mutex_);
    engines_.push_back(engine.get());
    ++enginesMade_;
    return engine;
}

void FakeAudioInput::remove(FakeInputEngine* engine)
{
    std::lock_guard lock(mutex_);
    engines_.erase(std::remove(engines_.begin(), engines_.end(), engine), engines_.end());
}

// Returns the number of frames handed to the qualifying engines: all whole frames of the input, or
// 0 when stalled, when the format has no channels, or when no engine qualifies.
qint64 FakeAudioInput::play(const std::vector<float>& interleaved)
{
    std::lock_guard lock(mutex_);
    const int channels = format_.channelCount;
    if (stalled_ || channels < 1)
        return 0;
    // Integer division drops a trailing partial frame. For example, 7 samples in stereo give 3
    // frames.
    const qint64 frames = qint64(interleaved.size()) / channels;
    qint64 delivered = 0;
    // A copy: a handler may make or drop engines.
    const auto engines = engines_;
    for (auto* engine : engines) {
        // An engine keeps the format it started with. After setFormat it gets nothing until a
        // start from stopped or lost takes the new format.
        if (!engine->running_ || engine->paused_ || engine->lost_ || !engine->tap_ || engine->startedFormat_ != format_)
            continue;
        size_t packet = 0;
        // One answer for the whole play: the server wrote all of it before handing any over.
        engine->writtenFrames_ += frames;
        for (qint64 at = 0; at < frames;) {
            // Checked before each packet; once the tap or the running flag is cleared, the rest of
            // this play goes undelivered.
            if (!engine->tap_ || !engine->running_)
                break;
            // Without scripted sizes each packet is the tap's framesPerBuffer, at least 1.
            // Scripted sizes cycle: {100, 1} over 250 frames gives 100, 1, 100, 1, 48. A scripted
            // 0 yields an empty packet and moves on to the next size.
            const qint64 step = packetFrames_.empty() ? std::max(1, engine->framesPerBuffer_)
                                                      : packetFrames_[packet++ % packetFrames_.size()];
            AudioBuffer buffer{format_, interleaved.data() + at * channels, std::min(step, frames - at)};
            buffer.paced = paced_;
            // Frames left in this play after the packet. With a first packet of 100 out of 250
            // frames, 150 are queued.
            buffer.queuedFrames = paced_ ? frames - at - buffer.frameCount : 0;
            // Only the first packet after moveToAnotherDevice carries the flag; exchange clears it
            // for the rest.
            buffer.afterGap = std::exchange(engine->gapBeforeNext_, false);
            if (counted_) {
                buffer.serverWrittenFrames = engine->writtenFrames_;
                // The server's count is reported as answered at this very moment.
                buffer.serverAnsweredMicrosAgo = 0;
            }
            engine->tap_(buffer);
            at += buffer.frameCount;
        }
        delivered = frames;
    }
    return delivered;
}

void FakeAudioInput::setPacketFrames(std::vector<qint64> frames)
{
    std::lock_guard lock(mutex_);
    // Negative sizes are clamped to 0.
    for (qint64& count : frames)
        count = std::max<qint64>(0, count);
    // Sizes that never move on would play forever.
    if (std::none_of(frames.begin(), frames.end(), [](qint64 count) { return count > 0; }))
        frames.clear();
    packetFrames_ = std::move(frames);
}

qint64 FakeAudioInput::playTone(double frequencyHz, double amplitude, double seconds)
{
    return play(AudioSignal::tone(format(), frequencyHz, amplitude, seconds));
}

qint64 FakeAudioInput::playSilence(double seconds) { return play(AudioSignal::silence(format(), seconds)); }

qint64 FakeAudioInput::playFile(const QString& path)
{
    const AudioFileContents contents = AudioFileReader::readAll(path);
    // The message uses description, for example "x.wav has 44100 Hz, 1 ch, the input has 48000 Hz,
    // 2 ch".
    if (contents.format != format())
        throw AudioPlatformError(QStringLiteral("%1 has %2, the input has %3")
                                     .arg(path, contents.format.description(), format().description()));
    return play(contents.samples);
}

void FakeAudioInput::setFormat(AudioFormat format, bool notify)
{
    {
        std::lock_guard lock(mutex_);
        format_ = format;
    }
    // Notified after the lock is released, because fireConfigurationChange takes it again.
    if (notify)
        fireConfigurationChange();
}

AudioFormat FakeAudioInput::format() const
{
    std::lock_guard lock(mutex_);
    return format_;
}

void FakeAudioInput::failNextStarts(int count, const QString& text)
{
    std::lock_guard lock(mutex_);
    // The next count start calls throw text with status -2. These checks come after the hold and
    // the server check.
    failStarts_ = count;
    failText_ = text;
}

void FakeAudioInput::setStalled(bool stalled)
{
    std::lock_guard lock(mutex_);
    stalled_ = stalled;
}

void FakeAudioInput::holdStarts(bool hold)
{
    std::lock_guard lock(mutex_);
    holdStarts_ = hold;
}

void FakeAudioInput::releaseStarts()
{
    {
        std::lock_guard lock(mutex_);
        holdStarts_ = false;
        // Bumped under the lock before notifying, so only the starts waiting now are woken. A
        // later holdStarts(true) does not trap them again.
        ++startGeneration_;
    }
    startsReleased_.notify_all();
}

void FakeAudioInput::holdStops(bool hold)
{
    std::lock_guard lock(mutex_);
    holdStops_ = hold;
}

void FakeAudioInput::releaseStops()
{
    {
        std::lock_guard lock(mutex_);
        holdStops_ = false;
        ++stopGeneration_;
    }
    stopsReleased_.notify_all();
}

int FakeAudioInput::startsWaiting() const
{
    std::lock_guard lock(mutex_);
    return startsWaiting_;
}

void FakeAudioInput::setDeviceStatus(AudioDeviceId id, int status)
{
    std::lock_guard lock(mutex_);
    // A non-zero status makes setInputDevice refuse that id; 0 accepts it again.
    deviceStatus_[id] = status;
}

void FakeAudioInput::setServerUnreachable(bool unreachable)
{
    std::lock_guard lock(mutex_);
    // While set, setInputDevice, inputFormat, start and pause throw serverUnreachable.
    serverUnreachable_ = unreachable;
}

void FakeAudioInput::fireConfigurationChange()
{
    // Handlers are copied under the lock and run outside it, so a handler can call back into
    // engines, which take the same mutex.
    std::vector<AudioInputEngine::ChangeHandler> handlers;
    {
        std::lock_guard lock(mutex_);
        for (auto* engine : engines_)
            if (engine->onChange_)
                handlers.push_back(engine->onChange_);
    }
    for (auto& handler : handlers)
        handler();
}

// Marks running engines lost without lostServer. dropConnection also sets lostServer. The next
// start clears both.
void FakeAudioInput::disconnect()
{
    {
        std::lock_guard lock(mutex_);
        for (auto* engine : engines_)
            if (engine->running_)
                engine->lost_ = true;
    }
    fireConfigurationChange();
}

void FakeAudioInput::dropConnection()
{
    {
        std::lock_guard lock(mutex_);
        for (auto* engine : engines_) {
            if (engine->running_) {
                engine->lost_ = true;
                engine->lostServer_ = true;
            }
        }
    }
    fireConfigurationChange();
}

void FakeAudioInput::setPaced(bool paced)
{
    std::lock_guard lock(mutex_);
    paced_ = paced;
}

void FakeAudioInput::setCounted(bool counted)
{
    std::lock_guard lock(mutex_);
    counted_ = counted;
}

void FakeAudioInput::moveToAnotherDevice()
{
    std::lock_guard lock(mutex_);
    // Only running engines get the flag; for the others this assignment clears any pending one.
    for (auto* engine : engines_)
        engine->gapBeforeNext_ = engine->running_;
}

int FakeAudioInput::enginesMade() const
{
    std::lock_guard lock(mutex_);
    return enginesMade_;
}

int FakeAudioInput::startCalls() const
{
    std::lock_guard lock(mutex_);
    return startCalls_;
}

int FakeAudioInput::stopCalls() const
{
    std::lock_guard lock(mutex_);
    return stopCalls_;
}

int FakeAudioInput::liveEngines() const
{
    std::lock_guard lock(mutex_);
    return int(engines_.size());
}

std::optional<AudioDeviceId> FakeAudioInput::lastStartedDevice() const
{
    std::lock_guard lock(mutex_);
    return lastStartedDevice_;
}

FakeInputEngine::FakeInputEngine(FakeAudioInput& input) : input_(input) {}

FakeInputEngine::~FakeInputEngine() { input_.remove(this); }

// The caller must hold input_.mutex_, since this reads the shared flag unguarded.
void FakeInputEngine::checkServerLocked() const
{
    if (input_.serverUnreachable_)
        throw AudioPlatformError::serverUnreachable(
            QStringLiteral("Could not connect: the sound server (fake) did not answer within 5 s"));
}

int FakeInputEngine::setInputDevice(AudioDeviceId id)
{
    std::lock_guard lock(input_.mutex_);
    checkServerLocked();
    const auto it = input_.deviceStatus_.find(id);
    // With no status scripted the id is accepted. A refused id leaves device_ as it was.
    const int status = it == input_.deviceStatus_.end() ? 0 : it->second;
    if (status == 0)
        device_ = id;
    return status;
}

AudioFormat FakeInputEngine::inputFormat()
{
    std::lock_guard lock(input_.mutex_);
    checkServerLocked();
    return input_.format_;
}

void FakeInputEngine::installTap(int framesPerBuffer, BufferHandler handler)
{
    std::lock_guard lock(input_.mutex_);
    framesPerBuffer_ = framesPerBuffer;
    tap_ = std::move(handler);
}

void FakeInputEngine::removeTap()
{
    std::lock_guard lock(input_.mutex_);
    tap_ = nullptr;
}

void FakeInputEngine::start()
{
    // Order of steps: count the call, wait out any hold, then the server check, scripted failures
    // and format validity.
    std::unique_lock lock(input_.mutex_);
    ++input_.startCalls_;
    if (input_.holdStarts_) {
        const quint64 generation = input_.startGeneration_;
        ++input_.startsWaiting_;
        // Waits for a release or at most 60 s; on timeout the start carries on anyway.
        input_.startsReleased_.wait_for(lock, std::chrono::seconds(60),
                                        [&] { return input_.startGeneration_ != generation; });
        --input_.startsWaiting_;
    }
    checkServerLocked();
    if (input_.failStarts_ > 0) {
        --input_.failStarts_;
        throw AudioPlatformError(input_.failText_, -2);
    }
    if (!input_.format_.isValid())
        throw AudioPlatformError(QStringLiteral("No input device"), -3);
    // A resume from pause on a live stream keeps its start-time format; only a start from stopped
    // or lost takes the current one.
    if (!running_ || lost_)
        startedFormat_ = input_.format_;
    running_ = true;
    paused_ = false;
    lost_ = false;
    lostServer_ = false;
    input_.lastStartedDevice_ = device_;
}

void FakeInputEngine::pause()
{
    std::lock_guard lock(input_.mutex_);
    // Set before the server check, so delivery is held even when pause throws, as the interface
    // requires.
    paused_ = true;
    checkServerLocked();
}

void FakeInputEngine::stop()
{
    std::unique_lock lock(input_.mutex_);
    ++input_.stopCalls_;
    if (input_.holdStops_) {
        const quint64 generation = input_.stopGeneration_;
        // Same generation wait as start, without a waiting count.
        input_.stopsReleased_.wait_for(lock, std::chrono::seconds(60), [&] { return input_.stopGeneration_ != generation; });
    }
    // Leaves lost_ and lostServer_ as they are; lostServer still answers after stop.
    running_ = false;
    paused_ = false;
}

bool FakeInputEngine::isRunning() const
{
    std::lock_guard lock(input_.mutex_);
    // False while paused or lost, even though running_ stays true.
    return running_ && !paused_ && !lost_;
}

bool FakeInputEngine::lostServer() const
{
    std::lock_guard lock(input_.mutex_);
    return lostServer_;
}

void FakeInputEngine::setConfigurationChangeHandler(ChangeHandler handler)
{
    std::lock_guard lock(input_.mutex_);
    onChange_ = std::move(handler);
}

} // namespace kelvara
