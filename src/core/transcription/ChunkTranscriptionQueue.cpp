#include "core/transcription/ChunkTranscriptionQueue.h"

#include "core/common/Clock.h"
#include "core/common/TaskPool.h"
#include "core/common/CalendarService.h"
#include "core/store/DatabaseManager.h"
#include "core/transcription/ChunkAudio.h"
#include "core/transcription/PipelineSpeech.h"
#include "core/transcription/TranscriptionRules.h"
#include "core/transcription/TranscriptionStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>

#include <cmath>

Q_LOGGING_CATEGORY(lcChunkQueue, "com.kelvara.ChunkTranscriptionQueue")

namespace kelvara {

struct ChunkTranscriptionQueue::Session {
    QUuid meetingId;
    bool active = true;
    int pending = 0;
    bool inWork = false;
    int totalEnqueued = 0;
    int failed = 0;
    std::vector<ChunkSegments> completed;
    // The end of the last mixed chunk, while the next one may continue it (worker only).
    int tailIndex = -1;
    std::vector<float> tail;
    MonoBuffer tailMic, tailSys; // the same seconds of each side, to label words heard in it
    // Words of chunk heldIndex that ran on into its end, where the edge may cut them: left to the
    // next chunk, which hears them whole in its lead-in and reports them from heldSeconds before
    // its start; stored as heard here when no such chunk takes them (under the lock).
    int heldIndex = -1;
    std::vector<DetailedSegment> held;
    double heldSeconds = 0;
};

namespace {
QString seconds(qint64 ms) { return QString::number(double(ms) / 1000.0, 'f', 1); }

// Seconds of the previous chunk's mix the recogniser hears before a chunk's own, at least.
constexpr double kLeadInSeconds = 3.0;
// A stretch of words ending this close to a whole chunk's end may be cut there; one beginning
// further back than kMaxHeldSeconds is kept where it is (its lead-in would grow too long).
constexpr double kEdgeSeconds = 0.3;
constexpr double kMaxHeldSeconds = 6.0;
// A gap this long between results is where the recogniser ended an utterance.
constexpr double kUtteranceGapSeconds = 0.3;
// Heard before the held words in the next chunk, so the recogniser knows the voice again.
constexpr double kHeldMarginSeconds = 1.0;

// The last seconds of the mix of two 16 kHz buffers, as the mix file holds them.
std::vector<float> mixTail(const MonoBuffer& mic, const MonoBuffer& sys, double seconds)
{
    const std::size_t length = std::max(mic.samples.size(), sys.samples.size());
    const std::size_t count = std::min(length, std::size_t(seconds * 16000));
    std::vector<float> tail(count);
    for (std::size_t k = 0; k < count; ++k) {
        const std::size_t at = length - count + k;
        const float a = at < mic.samples.size() ? mic.samples[at] : 0.0f;
        const float b = at < sys.samples.size() ? sys.samples[at] : 0.0f;
        tail[k] = (a + b) * 0.5f;
    }
    return tail;
}

// The last seconds of a 16 kHz buffer.
MonoBuffer lastSeconds(const MonoBuffer& buffer, double seconds)
{
    const std::size_t count = std::min(buffer.samples.size(), std::size_t(seconds * 16000));
    return MonoBuffer{std::vector<float>(buffer.samples.end() - std::ptrdiff_t(count), buffer.samples.end()), 16000};
}

enum class ChunkOutcome { produced, skipped, failed };
} // namespace

ChunkTranscriptionQueue::ChunkTranscriptionQueue(PipelineSpeech& speech, DatabaseManager& database,
                                                 CalendarService& calendar, Clock& clock)
    : speech_(speech), database_(database), calendar_(calendar), clock_(clock),
      worker_(std::make_unique<SerialQueue>("com.kelvara.ChunkTranscriptionQueue"))
{
}

ChunkTranscriptionQueue::~ChunkTranscriptionQueue()
{
    {
        std::unique_lock lock(mutex_);
        stopping_ = true;
        changed_.notify_all();
        changed_.wait(lock, [this] { return preparing_ == 0; });
    }
    worker_.reset();
}

std::shared_ptr<ChunkTranscriptionQueue::Session> ChunkTranscriptionQueue::sessionFor(const QUuid& meetingId)
{
    auto it = sessions_.find(meetingId);
    if (it != sessions_.end())
        return it->second;
    auto session = std::make_shared<Session>();
    session->meetingId = meetingId;
    sessions_[meetingId] = session;
    return session;
}

void ChunkTranscriptionQueue::startSession(const QUuid& meetingId)
{
    {
        std::lock_guard lock(mutex_);
        // A chunk that reached the queue before its session was begun stays with it.
        latest_ = sessionFor(meetingId);
        ++preparing_;
    }
    changed_.notify_all();
    runTask([this] {
        try {
            speech_.prepareAssets(TranscriptionTexts::locale);
            qCInfo(lcChunkQueue) << "✅ SpeechAnalyzer assets ready for chunk transcription";
        } catch (const std::exception& e) {
            qCCritical(lcChunkQueue, "❌ SpeechAnalyzer asset preparation failed — chunks will not be transcribed: %s",
                       qUtf8Printable(errorDescription(e)));
        }
        std::lock_guard lock(mutex_);
        --preparing_;
        changed_.notify_all();
    });
}

void ChunkTranscriptionQueue::enqueueChunk(const QUuid& meetingId, int index, const QString& micPath)
{
    Job job;
    {
        std::lock_guard lock(mutex_);
        if (stopping_)
            return;
        job.session = sessionFor(meetingId);
        job.session->pending += 1;
        job.session->totalEnqueued += 1;
    }
    job.index = index;
    job.micPath = micPath;
    worker_->async([this, job] { process(job); });
}

void ChunkTranscriptionQueue::enqueueChunk(int index, const QString& micPath)
{
    QUuid meetingId;
    {
        std::lock_guard lock(mutex_);
        if (latest_ && latest_->active)
            meetingId = latest_->meetingId;
    }
    enqueueChunk(meetingId, index, micPath);
}

void ChunkTranscriptionQueue::storeHeld(Session& session)
{
    if (session.held.empty())
        return;
    if (session.active) {
        session.completed.push_back(ChunkSegments{session.heldIndex, std::move(session.held)});
        std::stable_sort(session.completed.begin(), session.completed.end(),
                         [](const ChunkSegments& a, const ChunkSegments& b) { return a.chunkIndex < b.chunkIndex; });
    }
    session.held.clear();
    session.heldIndex = -1;
    session.heldSeconds = 0;
}

void ChunkTranscriptionQueue::process(const Job& job)
{
    Session& session = *job.session;
    {
        std::lock_guard lock(mutex_);
        session.pending -= 1;
        if (stopping_ || !session.active) {
            changed_.notify_all();
            return;
        }
        session.inWork = true;
    }
    changed_.notify_all();

    ChunkOutcome outcome = ChunkOutcome::failed;
    std::vector<DetailedSegment> segments;
    try {
        auto result = transcribeChunk(job);
        if (result) {
            segments = std::move(*result);
            outcome = ChunkOutcome::produced;
        } else {
            outcome = ChunkOutcome::skipped;
        }
    } catch (const std::exception& e) {
        qCCritical(lcChunkQueue, "⚠️ Chunk %ld SpeechAnalyzer transcription failed: %s", long(job.index),
                   qUtf8Printable(errorDescription(e)));
    }

    {
        std::lock_guard lock(mutex_);
        session.inWork = false;
        if (session.active) {
            if (outcome == ChunkOutcome::produced) {
                session.completed.push_back(ChunkSegments{job.index, std::move(segments)});
                std::stable_sort(session.completed.begin(), session.completed.end(),
                                 [](const ChunkSegments& a, const ChunkSegments& b) { return a.chunkIndex < b.chunkIndex; });
            } else if (outcome == ChunkOutcome::failed) {
                session.failed += 1;
            }
        }
    }
    changed_.notify_all();
}

std::optional<std::vector<DetailedSegment>> ChunkTranscriptionQueue::transcribeChunk(const Job& job)
{
    const qint64 chunkStart = clock_.elapsedMs();
    const int i = job.index;
    const QString folder = QFileInfo(job.micPath).absolutePath();
    const QString sysPath = QDir(folder).filePath(QString::asprintf("chunk_%03d_sys.wav", i));
    const double offset = double(i) * kChunkDurationSeconds;
    const QUuid meetingId = job.session->meetingId;
    auto pendingNow = [this, &job] {
        std::lock_guard lock(mutex_);
        return long(job.session->pending);
    };

    // What the chunk before left at its edge: this chunk takes it only when it goes on from that
    // chunk's end and is heard; otherwise it is stored as the chunk before heard it.
    Session& session = *job.session;
    double reported = 0;
    struct HeldGuard {
        ChunkTranscriptionQueue* queue;
        Session& session;
        int index;
        ~HeldGuard()
        {
            std::lock_guard lock(queue->mutex_);
            if (session.heldIndex >= 0 && session.heldIndex < index)
                storeHeld(session);
        }
    } heldGuard{this, session, i};

    const ChunkPlan plan = ChunkAudio::chunkPlan(job.micPath, sysPath);
    switch (plan.kind) {
    case ChunkPlan::Kind::skip:
        qCCritical(lcChunkQueue, "⚠️ Chunk %ld skipped: %s", long(i), qUtf8Printable(plan.reason));
        return std::nullopt;
    case ChunkPlan::Kind::sysOnly: {
        qCCritical(lcChunkQueue, "⚠️ Chunk %ld: mic track empty — transcribing system audio only (labeled Them)", long(i));
        const QStringList context = contextStrings(meetingId);
        const auto recognized = speech_.transcribe(plan.sys, TranscriptionTexts::locale, context, {});
        auto segments = buildDetailedSegments(segmentsToLines(recognized, kSpeakerThem), offset);
        qCInfo(lcChunkQueue, "✅ Chunk %ld sys-only done: %ld segments in %ss (pending: %ld)", long(i),
               long(segments.size()), qUtf8Printable(seconds(clock_.elapsedMs() - chunkStart)), pendingNow());
        return segments;
    }
    case ChunkPlan::Kind::micOnly: {
        const qint64 t1 = clock_.elapsedMs();
        const QStringList context = contextStrings(meetingId);
        const auto recognized = speech_.transcribe(plan.mic, TranscriptionTexts::locale, context, {});
        qCInfo(lcChunkQueue, "⏱️ Chunk %ld: SpeechAnalyzer took %ss (mic-only)", long(i),
               qUtf8Printable(seconds(clock_.elapsedMs() - t1)));
        auto segments = buildDetailedSegments(segmentsToLines(recognized, kSpeakerMe), offset);
        qCInfo(lcChunkQueue, "✅ Chunk %ld mic-only done in %ss (pending: %ld)", long(i),
               qUtf8Printable(seconds(clock_.elapsedMs() - chunkStart)), pendingNow());
        return segments;
    }
    case ChunkPlan::Kind::mixed: {
        const qint64 t1 = clock_.elapsedMs();
        const MonoBuffer mic = ChunkAudio::loadAsMono16k(plan.mic);
        const MonoBuffer sys = ChunkAudio::loadAsMono16k(plan.sys);
        const QString mixPath = QDir(folder).filePath(QString::asprintf("chunk_%03d_mixed.wav", i));
        ChunkAudio::mixAndWrite(mic, sys, mixPath);
        qCDebug(lcChunkQueue, "🎙️+📻 Chunk %ld: audio mixed in %ss", long(i),
                qUtf8Printable(seconds(clock_.elapsedMs() - t1)));
        // A chunk goes on where the previous whole chunk ended: hearing that chunk's last seconds
        // first, the recogniser neither cuts a word at the edge nor starts without knowing the voices.
        std::vector<float> leadIn;
        if (session.tailIndex == i - 1) {
            leadIn = std::move(session.tail);
            std::lock_guard lock(mutex_);
            if (session.heldIndex == i - 1 && !session.held.empty())
                reported = session.heldSeconds;
        }
        const double chunkSeconds = double(std::max(mic.samples.size(), sys.samples.size())) / 16000;
        const bool whole = chunkSeconds >= kChunkDurationSeconds - 0.1;
        const qint64 t2 = clock_.elapsedMs();
        const QStringList context = contextStrings(meetingId);
        auto recognized = speech_.transcribeContinuing(leadIn, mixPath, TranscriptionTexts::locale, context, reported);
        // Times count from the reported part of the lead-in: each side's end of the chunk before
        // goes in front of this chunk's, so the words heard there are labelled by their own audio.
        MonoBuffer heardMic = mic;
        MonoBuffer heardSys = sys;
        if (reported > 0) {
            const std::size_t extra = std::size_t(std::lround(reported * 16000));
            auto prepend = [extra](MonoBuffer& to, const MonoBuffer& tail) {
                std::vector<float> front(extra, 0.0f);
                const std::size_t n = std::min(extra, tail.samples.size());
                std::copy(tail.samples.end() - std::ptrdiff_t(n), tail.samples.end(), front.end() - std::ptrdiff_t(n));
                to.samples.insert(to.samples.begin(), front.begin(), front.end());
            };
            prepend(heardMic, session.tailMic);
            prepend(heardSys, session.tailSys);
        }
        qCInfo(lcChunkQueue, "⏱️ Chunk %ld: SpeechAnalyzer took %ss for 30s audio", long(i),
               qUtf8Printable(seconds(clock_.elapsedMs() - t2)));
        // Words running on into a whole chunk's end wait for the next chunk, which hears them whole.
        std::vector<SpeakerLine> lines = ChunkAudio::attributeSpeakers(recognized, heardMic, heardSys, 16000);
        for (auto& line : lines) {
            line.start -= float(reported);
            line.end -= float(reported);
        }
        std::stable_sort(lines.begin(), lines.end(), [](const SpeakerLine& a, const SpeakerLine& b) { return a.start < b.start; });
        std::vector<SpeakerLine> edgeLines;
        double heldSeconds = 0;
        if (whole && !lines.empty()) {
            // The whole stretch of speech that runs into the end, back to a pause the recogniser
            // ends an utterance at: the words before the edge were decoded with it, so they may
            // be wrong too.
            std::size_t first = lines.size();
            if (double(lines.back().end) >= chunkSeconds - kEdgeSeconds) {
                while (first > 0) {
                    const SpeakerLine& line = lines[first - 1];
                    if (double(line.start) < chunkSeconds - kMaxHeldSeconds || line.start <= 0)
                        break;
                    --first;
                    if (first == 0 || double(line.start - lines[first - 1].end) >= kUtteranceGapSeconds)
                        break;
                }
            }
            if (first < lines.size()) {
                heldSeconds = chunkSeconds - double(lines[first].start);
                edgeLines.assign(lines.begin() + std::ptrdiff_t(first), lines.end());
                lines.erase(lines.begin() + std::ptrdiff_t(first), lines.end());
            }
        }
        session.tailIndex = whole ? i : -1;
        session.tail = whole ? mixTail(mic, sys, std::max(kLeadInSeconds, heldSeconds + kHeldMarginSeconds)) : std::vector<float>();
        session.tailMic = whole ? lastSeconds(mic, kMaxHeldSeconds) : MonoBuffer{};
        session.tailSys = whole ? lastSeconds(sys, kMaxHeldSeconds) : MonoBuffer{};
        auto segments = buildDetailedSegments(std::move(lines), offset);
        auto edge = buildDetailedSegments(std::move(edgeLines), offset);
        {
            std::lock_guard lock(mutex_);
            // The words the chunk before left to this one were heard here, at its start: the
            // copy it kept goes.
            if (reported > 0 && session.heldIndex == i - 1)
                session.held.clear();
            storeHeld(session); // anything older still held
            session.heldIndex = edge.empty() ? -1 : i;
            session.held = std::move(edge);
            session.heldSeconds = heldSeconds;
        }
        QFile::remove(mixPath);
        qCInfo(lcChunkQueue, "✅ Chunk %ld pre-mix done: %ld segments in %ss (pending: %ld)", long(i),
               long(segments.size()), qUtf8Printable(seconds(clock_.elapsedMs() - chunkStart)), pendingNow());
        return segments;
    }
    }
    return std::nullopt;
}

QStringList ChunkTranscriptionQueue::contextStrings(const QUuid& meetingId)
{
    std::optional<QString> title;
    if (!meetingId.isNull()) {
        if (auto db = database_.databaseIfOpen()) {
            if (auto meeting = TranscriptionStore::readMeeting(*db, meetingId))
                title = meeting->title;
        }
    }
    return transcriptionContextStrings(title, calendarContextStrings(calendar_.currentOrNextEvent()),
                                       speech_.vocabularyTerms());
}

double ChunkTranscriptionQueue::fraction(const Session& session) const
{
    if (session.totalEnqueued == 0)
        return 0;
    return double(session.completed.size()) / double(session.totalEnqueued);
}

std::optional<ChunkTranscriptionQueue::CollectedResult>
ChunkTranscriptionQueue::finishAndCollect(const QUuid& meetingId, const std::function<void(double)>& progress)
{
    std::unique_lock lock(mutex_);
    auto it = sessions_.find(meetingId);
    std::shared_ptr<Session> session = it == sessions_.end() ? nullptr : it->second;
    auto outstanding = [&] { return session && (session->pending > 0 || session->inWork) && !stopping_; };

    const qint64 remaining = session ? session->pending + (session->inWork ? 1 : 0) : 0;
    const qint64 limitSeconds = collectTimeoutSeconds(remaining);
    const qint64 deadline = clock_.elapsedMs() + limitSeconds * 1000;
    qCInfo(lcChunkQueue, "⏳ finishAndCollect: %ld chunks remaining, timeout %lds", long(remaining), long(limitSeconds));

    bool timedOut = false;
    while (outstanding()) {
        if (clock_.elapsedMs() >= deadline) {
            qCCritical(lcChunkQueue, "⚠️ finishAndCollect timeout after %lds — returning %ld/%ld chunks",
                       long(limitSeconds), long(session->completed.size()), long(session->totalEnqueued));
            timedOut = true;
            break;
        }
        if (progress) {
            const double f = fraction(*session);
            lock.unlock();
            progress(f);
            lock.lock();
        }
        const qint64 wakeAt = std::min(deadline, clock_.elapsedMs() + 500);
        clock_.waitUntil(lock, changed_, wakeAt, [&] { return !outstanding(); });
    }
    if (progress) {
        const double f = session ? fraction(*session) : 0;
        lock.unlock();
        progress(f);
        lock.lock();
    }
    // The last chunk's words at its end: no chunk after it will hear them.
    if (session && !outstanding())
        storeHeld(*session);
    if (!session || session->completed.empty())
        return std::nullopt;

    CollectedResult result;
    result.segments = mergeChunkSegments(session->completed);
    result.text = formatSpeakerText(result.segments);
    result.language = TranscriptionTexts::storedLanguage;
    result.failedChunks = session->failed;
    result.timedOut = timedOut;
    result.complete = !timedOut && session->failed == 0;
    qCInfo(lcChunkQueue, "📋 Collected %ld segments from %ld chunks", long(result.segments.size()),
           long(session->completed.size()));
    return result;
}

void ChunkTranscriptionQueue::reset(const QUuid& meetingId)
{
    {
        std::lock_guard lock(mutex_);
        auto it = sessions_.find(meetingId);
        if (it == sessions_.end())
            return;
        it->second->active = false;
        if (latest_ == it->second)
            latest_.reset();
        sessions_.erase(it);
    }
    changed_.notify_all();
}

void ChunkTranscriptionQueue::reset()
{
    {
        std::lock_guard lock(mutex_);
        for (auto& [id, session] : sessions_)
            session->active = false;
        sessions_.clear();
        latest_.reset();
    }
    changed_.notify_all();
}

int ChunkTranscriptionQueue::sessionCount() const
{
    std::lock_guard lock(mutex_);
    return int(sessions_.size());
}

} // namespace kelvara
