#include "core/capture/AudioTapService.h"

#include "core/capture/AudioLevelStore.h"
#include "core/capture/AudioTapError.h"
#include "core/capture/SerialQueueSync.h"
#include "platform/audio/AudioLevel.h"
#include "platform/audio/AudioPlatform.h"

#include <QFileInfo>
#include <QLoggingCategory>

#include <algorithm>
#include <condition_variable>
#include <exception>

Q_LOGGING_CATEGORY(lcAudioTap, "com.kelvara.AudioTapService")

namespace kelvara {

namespace {
constexpr qint64 startTimeoutMs = 10000;
constexpr qint64 stopTimeoutMs = 3000;
// How much audio gathers before it is handed to the file queue.
constexpr double batchSeconds = 0.2;
// How soon a stream that ended is opened again, and again after each failed try.
constexpr qint64 reopenDelayMs = 1000;
} // namespace

AudioTapService& AudioTapService::shared()
{
    static AudioTapService* service =
        new AudioTapService(Clock::system(), [] { return AudioPlatform::makeSystemAudioStream(); }, AudioLevelStore::shared());
    return *service;
}

AudioTapService::AudioTapService(Clock& clock, StreamFactory makeStream, AudioLevelStore& levels)
    : clock_(clock), makeStream_(std::move(makeStream)), levels_(levels)
{
}

AudioTapService::~AudioTapService()
{
    std::shared_ptr<SystemAudioStream> stream;
    {
        std::unique_lock lock(mutex_);
        stream = std::move(stream_);
        isRunning_ = false;
        ++session_;
        if (reopenTimer_)
            clock_.cancel(*reopenTimer_);
        reopenTimer_.reset();
        // A reopening start ends within the stream's own bound, then finds its session gone.
        reopenDone_.wait(lock, [this] { return reopensRunning_ == 0; });
    }
    if (stream)
        stream->stop();
    fileQueue_.async([this] {
        file_.file.reset();
        file_.session = 0;
    });
    fileQueue_.drain();
}

QString AudioTapService::chunkFileName(int index) { return QString::asprintf("chunk_%03d_sys.wav", index); }

void AudioTapService::startCapture(const QString& audioDirectory, int chunkIndex, AlignTo alignTo)
{
    quint64 session;
    {
        std::lock_guard lock(mutex_);
        if (isRunning_ || isStarting_)
            return;
        isStarting_ = true;
        endedDuringStart_.reset();
        session = ++session_;
        takingSession_ = session;
        reopenFailureLogged_ = false;
    }
    qCInfo(lcAudioTap) << "🎙️ Starting ScreenCaptureKit system audio capture...";
    fileQueue_.async([this, audioDirectory, chunkIndex, session, waitForLeadIn = bool(alignTo)] {
        file_.file.reset();
        file_.audioDirectory = audioDirectory;
        file_.chunkIndex = chunkIndex;
        file_.session = session;
        file_.loggedWriteError = false;
        file_.awaitingLeadIn = waitForLeadIn;
        file_.leadInFrames = 0;
        file_.streamLost = false;
        file_.held.clear();
    });
    {
        std::lock_guard lock(pendingMutex_);
        alignTo_ = std::move(alignTo);
        newStreamLocked(alignTo_ ? session : 0);
    }

    struct StartState {
        std::mutex mutex;
        std::condition_variable cv;
        bool done = false;
        bool abandoned = false;
        std::exception_ptr error;
    };
    auto state = std::make_shared<StartState>();
    std::shared_ptr<SystemAudioStream> stream(makeStream_());
    runTask([this, state, stream, session] {
        std::exception_ptr error;
        try {
            stream->start([this, session](const AudioBuffer& buffer) { handleBuffer(buffer, session); },
                          [this, session](const AudioPlatformError& e) { handleUnexpectedStop(e, session); });
        } catch (...) {
            error = std::current_exception();
        }
        bool late;
        {
            std::lock_guard lock(state->mutex);
            state->done = true;
            state->error = error;
            late = state->abandoned;
        }
        state->cv.notify_all();
        // The start gave up on this stream: it must not go on capturing.
        if (late && !error)
            stream->stop();
    });

    std::exception_ptr error;
    bool timedOut = false;
    {
        std::unique_lock lock(state->mutex);
        if (!clock_.waitUntil(lock, state->cv, clock_.elapsedMs() + startTimeoutMs, [&] { return state->done; })) {
            state->abandoned = true;
            timedOut = true;
        }
        error = state->error;
    }
    std::optional<QString> ended;
    if (!timedOut && !error) {
        std::lock_guard lock(mutex_);
        ended = endedDuringStart_;
        if (!ended) {
            // From here on an end of the stream is an unexpected stop of a running capture.
            isStarting_ = false;
            isRunning_ = true;
            stream_ = stream;
        }
    }
    if (ended) {
        // The stream died while it started: nothing will come from it.
        runTask([stream] { stream->stop(); });
        error = std::make_exception_ptr(AudioPlatformError(*ended));
    }
    if (timedOut || error) {
        {
            std::lock_guard lock(mutex_);
            isStarting_ = false;
            if (session_ == session)
                ++session_;
        }
        {
            std::lock_guard lock(pendingMutex_);
            leadInSession_ = 0;
            leadInWindow_ = {};
            alignTo_ = nullptr;
        }
        fileQueue_.async([this, session] {
            if (file_.session == session) {
                file_.file.reset();
                file_.session = 0;
            }
        });
        if (timedOut) {
            qCCritical(lcAudioTap) << "⚠️ ScreenCaptureKit setup timed out after 10s — continuing with mic-only";
            throw AudioTapError(AudioTapError::Kind::startFailed, -1);
        }
        try {
            std::rethrow_exception(error);
        } catch (const AudioPlatformError& e) {
            if (!e.isServerUnreachable())
                throw;
            qCCritical(lcAudioTap).noquote() << "❌ Sound server unreachable — cannot start system audio:" << e.description();
            throw AudioTapError(AudioTapError::Kind::soundServerNotResponding);
        }
    }
    qCInfo(lcAudioTap) << "✅ System audio capture started (ScreenCaptureKit)";
}

void AudioTapService::rotateChunk(const QString& audioDirectory, int newChunkIndex, double closingChunkSeconds)
{
    bool running;
    {
        std::lock_guard lock(mutex_);
        running = isRunning_;
    }
    qint64 stalledMicros = 0;
    {
        // What arrived before the switch belongs to the chunk being closed; a stream that has
        // stalled owes it the time since, as silence.
        std::lock_guard lock(pendingMutex_);
        settleLeadInLocked();
        // What is held while a move settles was heard before the switch, as it stands.
        releaseHeldLocked();
        flushPendingLocked();
        stalledMicros = running ? pace_.owedAt(clock_.elapsedMs()) : 0;
    }
    runOnQueueAndWait(fileQueue_, clock_, [this, audioDirectory, newChunkIndex, running, closingChunkSeconds, stalledMicros] {
        if (running && file_.session != 0)
            file_.audioDirectory = audioDirectory;
        if (file_.file && !file_.streamLost && stalledMicros > 0)
            writeSilence(qint64(double(stalledMicros) * file_.file->format().sampleRate / 1e6));
        if (file_.file && file_.streamLost && closingChunkSeconds > 0) {
            // Nothing came since the stream ended: the chunk still covers its whole time.
            writeSilence(qint64(closingChunkSeconds * file_.file->format().sampleRate + 0.5) - file_.file->framesWritten());
        }
        file_.chunkIndex = newChunkIndex;
        file_.leadInFrames = 0; // it belonged to the first chunk, which had no buffer
        if (file_.file) {
            const AudioFormat format = file_.file->format();
            file_.file.reset();
            try {
                createFile(format);
                qCDebug(lcAudioTap).noquote() << "🔄 Rotated sys audio to" << chunkFileName(newChunkIndex);
            } catch (const AppError& e) {
                qCCritical(lcAudioTap).noquote() << "❌ Failed to rotate sys audio file:" << e.description();
            }
        } else {
            qCDebug(lcAudioTap) << "🔄 Sys audio rotation: no file for previous chunk, will create lazily for chunk" << newChunkIndex;
        }
    });
}

void AudioTapService::stopCapture()
{
    std::shared_ptr<SystemAudioStream> stream;
    {
        std::lock_guard lock(mutex_);
        if (!isRunning_)
            return;
        stream = stream_;
        if (reopenTimer_)
            clock_.cancel(*reopenTimer_);
        reopenTimer_.reset();
    }
    // Taking the stream down takes a while on a busy machine, and the microphone has already
    // ended: what comes meanwhile would make this side the longer one.
    takingSession_ = 0;
    qCInfo(lcAudioTap) << "⏹️ Stopping system audio capture";
    struct StopState {
        std::mutex mutex;
        std::condition_variable cv;
        bool done = false;
    };
    auto state = std::make_shared<StopState>();
    runTask([state, stream] {
        try {
            if (stream)
                stream->stop();
        } catch (...) {
        }
        {
            std::lock_guard lock(state->mutex);
            state->done = true;
        }
        state->cv.notify_all();
    });
    {
        std::unique_lock lock(state->mutex);
        if (!clock_.waitUntil(lock, state->cv, clock_.elapsedMs() + stopTimeoutMs, [&] { return state->done; }))
            qCCritical(lcAudioTap) << "⚠️ SCStream.stopCapture() timed out after 3s — force releasing";
    }
    {
        std::lock_guard lock(mutex_);
        stream_.reset();
        isRunning_ = false;
        ++session_;
    }
    // Buffers still in flight carry the old session and find nothing to write into. What came
    // while the lead-in was judged still goes to the file, placed as judged so far.
    {
        std::lock_guard lock(pendingMutex_);
        settleLeadInLocked();
        releaseHeldLocked();
        leadInSession_ = 0;
        alignTo_ = nullptr;
        placed_ = {};
    }
    flushPending();
    runOnQueueAndWait(fileQueue_, clock_, [this] {
        file_.file.reset();
        file_.audioDirectory.clear();
        file_.session = 0;
    });
    qCInfo(lcAudioTap) << "✅ System audio capture stopped";
}

bool AudioTapService::isRunning() const
{
    std::lock_guard lock(mutex_);
    return isRunning_;
}

bool AudioTapService::isStreaming() const
{
    std::lock_guard lock(mutex_);
    return isRunning_ && stream_ != nullptr;
}

void AudioTapService::drainFileQueue()
{
    flushPending();
    fileQueue_.drain();
}

void AudioTapService::handleBuffer(const AudioBuffer& buffer, quint64 session)
{
    if (!buffer.data || buffer.frameCount < 1 || !buffer.format.isValid() || session != takingSession_.load())
        return;
    levels_.updateSystemPowerLevel(AudioLevel::powerLevelDb(buffer.data, buffer.sampleCount()));
    std::lock_guard lock(pendingMutex_);
    if ((!pending_.samples.empty() || !held_.empty()) && (pending_.session != session || pending_.format != buffer.format)) {
        releaseHeldLocked();
        flushPendingLocked();
    }
    const qint64 now = clock_.elapsedMs();
    const bool judgingLeadIn = leadInSession_ != 0 && leadInSession_ == session;
    if (judgingLeadIn && !buffer.paced) {
        // Samples of a source without a server's pace are said now.
        leadInWindow_ = LeadInWindow{true, now, now * 1000};
        settleLeadInLocked();
    }
    pending_.session = session;
    pending_.format = buffer.format;
    const float* samples = buffer.data;
    qint64 frames = buffer.frameCount;
    std::vector<float>* into = &pending_.samples;
    if (buffer.paced) {
        const double rate = buffer.format.sampleRate;
        const auto toMicros = [rate](qint64 n) { return qint64(double(n) * 1e6 / rate); };
        const qint64 heardBy = arrival_.heardBy(now, buffer.afterGap);
        const std::optional<qint64> startBefore = pace_.startHeardAtMicros();
        const auto placement = pace_.place(heardBy, toMicros(frames), toMicros(buffer.queuedFrames), buffer.afterGap,
                                           TrackPace::serverCountOf(buffer, now));
        if (const auto end = pace_.endHeardAtMicros())
            arrival_.note(now, now * 1000 - *end);
        // The new device's first deliveries may tell that the track was heard sooner: that is
        // their own rhythm, not when what came before the move was heard, so the side stays where
        // it lies against the microphone.
        if (const auto start = pace_.startHeardAtMicros(); arrival_.afterMove(now) && placed_.atTrackMicros && startBefore && start)
            *placed_.atTrackMicros += *start - *startBefore;
        logPlacement("System audio", placement);
        if (placement.release)
            releaseHeldLocked(placement.heldSilenceMicros, qint64(double(placement.heldDropMicros) * rate / 1e6 + 0.5));
        if (placement.hold)
            into = &held_;
        qint64 silenceMicros = placement.silenceMicros;
        qint64 drop = std::min(frames, qint64(double(placement.dropMicros) * rate / 1e6 + 0.5));
        if (judgingLeadIn) {
            // The first samples wait until the deliveries of the window have told when they were
            // heard: the pace's soonest account.
            if (!leadInWindow_.open)
                leadInWindow_ = LeadInWindow{true, now, std::nullopt};
            if (now - leadInWindow_.firstAtMs >= leadInWindowMs)
                settleLeadInLocked();
        } else if (const qint64 realign = realignLocked(frames - drop, rate); realign > 0) {
            silenceMicros += realign;
        } else {
            drop += qint64(double(-realign) * rate / 1e6 + 0.5);
        }
        if (silenceMicros > 0)
            into->resize(into->size() + size_t(double(silenceMicros) * rate / 1e6) * size_t(buffer.format.channelCount), 0.0f);
        drop = std::min(frames, drop);
        samples += drop * buffer.format.channelCount;
        frames -= drop;
    }
    into->insert(into->end(), samples, samples + frames * buffer.format.channelCount);
    if (qint64(pending_.samples.size()) >= qint64(buffer.format.sampleRate * batchSeconds) * buffer.format.channelCount)
        flushPendingLocked();
}

void AudioTapService::settleLeadInLocked()
{
    if (leadInSession_ == 0 || !leadInWindow_.open)
        return;
    const quint64 session = std::exchange(leadInSession_, 0);
    const std::optional<qint64> heardAt =
        leadInWindow_.unpacedHeardAtMicros ? leadInWindow_.unpacedHeardAtMicros : pace_.startHeardAtMicros();
    leadInWindow_ = {};
    double seconds = 0;
    if (heardAt && alignTo_) {
        // Heard before the chunk began (a backlog older than the microphone's first sample): it
        // begins the chunk all the same, and following the track leaves out what came too soon.
        const TrackSpot spot = alignTo_(*heardAt);
        const qint64 leadIn = std::max<qint64>(0, spot.chunkMicros);
        placed_.atTrackMicros = spot.trackMicros + (leadIn - spot.chunkMicros);
        seconds = double(leadIn) / 1e6;
    }
    fileQueue_.async([this, session, seconds] { applyLeadIn(session, seconds); });
}

qint64 AudioTapService::realignLocked(qint64 frames, double rate)
{
    const std::optional<qint64> heardAt = pace_.startHeardAtMicros();
    if (!placed_.atTrackMicros || !heardAt || !alignTo_)
        return 0;
    const TrackSpot spot = alignTo_(*heardAt);
    const qint64 apart = spot.trackMicros - *placed_.atTrackMicros;
    // A difference being put right is put right whole; a new one only once it matters, and once it
    // lasts: while a server hands over a burst the two accounts may pass each other for a moment.
    if (!spot.firm || std::abs(apart) <= (placed_.realigning ? 1000 : realignMicros) || std::abs(apart) > TrackPace::stallMicros) {
        placed_.realigning = false;
        placed_.apartSinceMs.reset();
        return 0;
    }
    const qint64 now = clock_.elapsedMs();
    if (!placed_.apartSinceMs)
        placed_.apartSinceMs = now;
    if (!placed_.realigning && now - *placed_.apartSinceMs < realignAfterMs)
        return 0;
    // Audio is left out of this buffer only: what remains goes with the next.
    const qint64 moved = std::max(apart, -qint64(double(frames) * 1e6 / rate));
    placed_.realigning = moved != apart;
    placed_.apartSinceMs.reset();
    if (moved == 0)
        return 0;
    *placed_.atTrackMicros += moved;
    qCInfo(lcAudioTap).noquote() << QStringLiteral("⏱️ System audio: %1 ms %2 the microphone — %3 ms %4")
                                        .arg(std::abs(apart) / 1000)
                                        .arg(apart > 0 ? QStringLiteral("ahead of") : QStringLiteral("behind"))
                                        .arg(std::abs(moved) / 1000)
                                        .arg(moved > 0 ? QStringLiteral("of silence put in") : QStringLiteral("left out"));
    return moved;
}

qint64 AudioTapService::Arrival::heardBy(qint64 nowMs, bool afterGap)
{
    if (afterGap) {
        movedAtMs_ = nowMs;
        heldBackMs_ = usualLagMicros() / 1000;
    }
    // The new device's first deliveries: one that a busy machine held up makes too much silence,
    // which those that come sooner behind it take back.
    return afterMove(nowMs) ? nowMs - heldBackMs_ : nowMs;
}

void AudioTapService::Arrival::note(qint64 nowMs, qint64 lagMicros)
{
    lagMicros = std::max<qint64>(0, lagMicros);
    // Buffers that come within a moment of each other are one delivery read a packet at a time.
    if (deliveryAtMs_ >= 0 && nowMs - deliveryAtMs_ <= 2) {
        deliveryLag_ = std::min(deliveryLag_, lagMicros);
        return;
    }
    if (deliveryAtMs_ >= 0) {
        lags_[next_] = deliveryLag_;
        next_ = (next_ + 1) % lags_.size();
        count_ = std::min(count_ + 1, lags_.size());
    }
    deliveryAtMs_ = nowMs;
    deliveryLag_ = lagMicros;
}

qint64 AudioTapService::Arrival::usualLagMicros() const
{
    if (deliveryAtMs_ < 0)
        return 0;
    // The least but one: the delivery that set the track's account came with none, and those a
    // busy machine held up with more. Too little lag makes too much silence, which the deliveries
    // after the move take back; too much would leave the side early for good.
    std::array<qint64, 17> all{};
    std::copy_n(lags_.begin(), count_, all.begin());
    all[count_] = deliveryLag_;
    const auto end = all.begin() + qint64(count_) + 1;
    const auto second = all.begin() + std::min<qint64>(1, qint64(count_));
    std::nth_element(all.begin(), second, end);
    return *second;
}

void AudioTapService::newStreamLocked(quint64 leadInSession)
{
    releaseHeldLocked();
    leadInSession_ = leadInSession;
    leadInWindow_ = {};
    placed_ = {};
    pace_.reset();
    arrival_ = {};
}

void AudioTapService::settleLeadIn()
{
    std::lock_guard lock(pendingMutex_);
    settleLeadInLocked();
}

void AudioTapService::flushPending()
{
    std::lock_guard lock(pendingMutex_);
    flushPendingLocked();
}

void AudioTapService::releaseHeldLocked(qint64 silenceMicros, qint64 dropFrames)
{
    pace_.releaseHold();
    const size_t channels = size_t(std::max(1, pending_.format.channelCount));
    if (silenceMicros > 0)
        pending_.samples.resize(pending_.samples.size() + size_t(double(silenceMicros) * pending_.format.sampleRate / 1e6) * channels, 0.0f);
    const size_t drop = std::min(held_.size(), size_t(std::max<qint64>(0, dropFrames)) * channels);
    pending_.samples.insert(pending_.samples.end(), held_.begin() + qint64(drop), held_.end());
    held_.clear();
}

void AudioTapService::flushPendingLocked()
{
    if (pending_.samples.empty())
        return;
    fileQueue_.async([this, samples = std::move(pending_.samples), format = pending_.format, session = pending_.session]() mutable {
        writeBuffer(samples, format, session);
        samples.clear();
        std::lock_guard lock(pendingMutex_);
        if (spare_.size() < 4)
            spare_.push_back(std::move(samples));
    });
    pending_.samples = {};
    if (!spare_.empty()) {
        pending_.samples = std::move(spare_.back());
        spare_.pop_back();
    }
}

void AudioTapService::writeSilence(qint64 frames)
{
    try {
        file_.file->writeSilence(frames);
    } catch (const AppError& e) {
        qCCritical(lcAudioTap).noquote() << "❌ Sys audio write error:" << e.description();
    }
}

void AudioTapService::createFile(AudioFormat format)
{
    const QString path = file_.audioDirectory + QLatin1Char('/') + chunkFileName(file_.chunkIndex);
    file_.file = std::make_unique<AudioFileWriter>(path, format, SampleEncoding::float32);
    file_.loggedWriteError = false;
}

void AudioTapService::applyLeadIn(quint64 session, double seconds)
{
    if (file_.session != session || !file_.awaitingLeadIn)
        return;
    file_.awaitingLeadIn = false;
    file_.streamLost = false;
    // A stream opened again after an unexpected end continues the chunk's file: only the time
    // that it lacks is silence.
    const qint64 written = file_.file ? file_.file->framesWritten() : 0;
    file_.leadInFrames =
        std::max<qint64>(0, qint64(std::max(0.0, seconds) * SystemAudioStream::deliveredFormat().sampleRate + 0.5) - written);
    auto held = std::move(file_.held);
    file_.held.clear();
    for (const auto& [samples, format] : held)
        writeBuffer(samples, format, session);
}

void AudioTapService::writeBuffer(const std::vector<float>& samples, AudioFormat format, quint64 session)
{
    if (file_.session != session || file_.audioDirectory.isEmpty())
        return;
    if (file_.awaitingLeadIn) {
        file_.held.emplace_back(samples, format);
        return;
    }
    if (!file_.file) {
        try {
            createFile(format);
            qCInfo(lcAudioTap).noquote() << "📁 Sys audio file created:" << chunkFileName(file_.chunkIndex) << "—"
                                         << format.description();
        } catch (const AppError& e) {
            qCCritical(lcAudioTap).noquote() << "❌ Failed to create sys audio file:" << e.description();
            return;
        }
    }
    try {
        file_.file->writeSilence(std::exchange(file_.leadInFrames, 0));
        file_.file->write(samples.data(), qint64(samples.size()) / format.channelCount);
    } catch (const AppError& e) {
        // One line per file: a full disk would otherwise log every buffer.
        if (!file_.loggedWriteError)
            qCCritical(lcAudioTap).noquote() << "❌ Sys audio write error:" << e.description();
        file_.loggedWriteError = true;
    }
}

void AudioTapService::handleUnexpectedStop(const AudioPlatformError& error, quint64 session)
{
    std::shared_ptr<SystemAudioStream> stream;
    quint64 lost;
    {
        std::lock_guard lock(mutex_);
        if (session != session_)
            return;
        if (isStarting_) {
            // The start is still waiting for this stream: it fails with this error.
            endedDuringStart_ = error.description();
            return;
        }
        if (!isRunning_)
            return;
        stream = std::move(stream_);
        lost = ++session_;
    }
    qCCritical(lcAudioTap).noquote() << "❌ System audio stream stopped unexpectedly:" << error.description();
    // Nothing is heard from this side until a stream delivers again.
    levels_.updateSystemPowerLevel(-160.0f);
    {
        std::lock_guard lock(pendingMutex_);
        settleLeadInLocked();
        releaseHeldLocked();
        flushPendingLocked();
        pace_.reset();
        arrival_ = {};
    }
    // The file stays open: the capture goes on once a stream delivers again.
    fileQueue_.async([this, session] {
        if (file_.session == session)
            file_.streamLost = true;
    });
    // Released away from the stream's own thread, which must not tear itself down.
    if (stream)
        runTask([stream] { stream->stop(); });
    scheduleReopen(lost);
}

void AudioTapService::scheduleReopen(quint64 lostSession)
{
    std::lock_guard lock(mutex_);
    if (lostSession != session_ || !isRunning_)
        return;
    if (reopenTimer_)
        clock_.cancel(*reopenTimer_);
    reopenTimer_ = clock_.after(reopenDelayMs, [this, lostSession] { reopen(lostSession); });
}

void AudioTapService::reopen(quint64 lostSession)
{
    quint64 session;
    {
        std::lock_guard lock(mutex_);
        reopenTimer_.reset();
        if (lostSession != session_ || !isRunning_ || stream_)
            return;
        session = ++session_;
        takingSession_ = session;
        ++reopensRunning_;
    }
    fileQueue_.async([this, session] {
        if (file_.session == 0)
            return;
        file_.session = session;
        file_.awaitingLeadIn = true;
        file_.leadInFrames = 0;
        file_.held.clear();
    });
    {
        std::lock_guard lock(pendingMutex_);
        newStreamLocked(session); // its file waits for the first samples' place
    }
    std::shared_ptr<SystemAudioStream> stream(makeStream_());
    runTask([this, stream, session] {
        std::optional<QString> failure;
        try {
            stream->start([this, session](const AudioBuffer& buffer) { handleBuffer(buffer, session); },
                          [this, session](const AudioPlatformError& e) { handleUnexpectedStop(e, session); });
        } catch (const std::exception& e) {
            failure = errorDescription(e);
        }
        bool current;
        bool logFailure = false;
        {
            std::lock_guard lock(mutex_);
            current = session == session_ && isRunning_;
            if (current && !failure) {
                stream_ = stream;
                reopenFailureLogged_ = false;
            } else if (current) {
                logFailure = !std::exchange(reopenFailureLogged_, true);
            }
        }
        if (!current && !failure)
            stream->stop(); // stopped meanwhile, or this stream already ended
        if (current && !failure)
            qCInfo(lcAudioTap) << "✅ System audio capture reopened after its stream ended";
        if (logFailure)
            qCWarning(lcAudioTap).noquote() << "System audio could not be reopened yet, trying every second:" << *failure;
        if (current && failure)
            scheduleReopen(session);
        std::lock_guard lock(mutex_);
        --reopensRunning_;
        reopenDone_.notify_all();
    });
}

} // namespace kelvara
