// A two-sided meeting (ten minutes by default) made from festival speech, the two sides taking
// turns for most of every chunk, recorded through the capture's fake devices at the pace of a live
// meeting (or --speed times faster) while its chunks are transcribed as they come. Prints (a) the
// time from the stop call to the stored transcript, with whatever chunks a live meeting would still
// have queued, (b) the real-time factor of the whole-recording path on the same recording, (c) the
// peak memory of the process, (d) how many words of a sentence spoken as the recording starts,
// while the system audio takes 2 s to come up, reach the transcript. A run whose meeting does not
// end "complete" within its time limit fails: it exits non-zero and prints no figure.
//
//   pipeline_bench [--minutes N] [--speed N]
#include "FakeCaptureRig.h"
#include "SpokenFixtures.h"
#include "core/capture/AudioCaptureDelegate.h"
#include "core/capture/AudioCaptureService.h"
#include "core/capture/AudioLevelMonitor.h"
#include "core/capture/AudioLevelStore.h"
#include "core/capture/AudioTapService.h"
#include "core/capture/MicrophoneManager.h"
#include "core/capture/RecordingCoordinator.h"
#include "core/common/Clock.h"
#include "core/common/DefaultsStore.h"
#include "core/common/StoredValues.h"
#include "core/common/CalendarService.h"
#include "core/notices/NotificationPanel.h"
#include "core/store/DatabaseManager.h"
#include "core/store/DatabaseQueue.h"
#include "core/store/Record.h"
#include "core/store/Transcript.h"
#include "core/transcription/BackendPipelineSpeech.h"
#include "core/transcription/ChunkTranscriptionQueue.h"
#include "core/transcription/SpeechAnalyzerTranscriptionBackend.h"
#include "core/transcription/SpeechModelDiagnosticsStore.h"
#include "core/transcription/TranscriptionService.h"
#include "core/transcription/TranscriptionStore.h"
#include "platform/audio/FakeAudioDeviceList.h"
#include "platform/audio/FakeAudioInput.h"
#include "platform/audio/FakeAudioPermissionProbe.h"
#include "platform/audio/FakeSystemAudio.h"
#include "platform/speech/PocketSphinxSpeechEngine.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <sys/resource.h>
#include <thread>

using namespace kelvara;

namespace {

// Microphone-side sentences; turns() picks them by index modulo the list size, so every chunk
// reuses these eight clips.
const QStringList kMine = {
    "We agreed that the next steps are due on Friday.",
    "I will send the budget numbers to finance this afternoon.",
    "Can we move the design review to Thursday morning?",
    "The customer asked for a demo of the new reporting page.",
    "Let me check the schedule and get back to you tomorrow.",
    "I think the release should wait until the tests pass.",
    "Please add that to the list of open questions.",
    "We should decide who owns the migration plan.",
};
// Part (d)'s sentence; its lowercased words are later looked up in the second meeting's stored
// transcript.
const QString kFirstWords = QStringLiteral("Budget review starts now with the quarterly sales numbers.");

// System-side sentences, taken by the same index modulo their count as the microphone's.
const QStringList kTheirs = {
    "The project owner will follow up with the whole team tomorrow.",
    "Our deadline for the first draft is the end of the month.",
    "I can take the action item for the hiring plan.",
    "Sales wants the pricing page updated before the launch.",
    "The server costs went down after we changed the cache.",
    "We still need a decision on the office move.",
    "I will write the summary and share it with everyone.",
    "The next meeting is on Monday at ten o'clock.",
};

// getrusage reports ru_maxrss in kilobytes on Linux, so dividing by 1024 gives megabytes; being a
// peak, the value can only stay level or rise between calls.
double peakMB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

// The recogniser, timed call by call.
class TimedSpeech : public PipelineSpeech {
public:
    // Every override forwards unchanged to the wrapped recogniser; only transcribe() adds timing.
    explicit TimedSpeech(PipelineSpeech& inner) : inner_(inner) {}
    SpeechModelAvailability modelAvailability(const QString& l) override { return inner_.modelAvailability(l); }
    void prepareAssets(const QString& l) override { inner_.prepareAssets(l); }
    std::vector<RecognizedSegment> transcribe(const QString& path, const QString& l, const QStringList& c,
                                              const std::function<void(double)>& p) override
    {
        // The timer covers only the inner call, and the lock is taken after it returns, so the
        // mutex is never held during recognition and the getters never wait on a running
        // transcription.
        QElapsedTimer timer;
        timer.start();
        auto result = inner_.transcribe(path, l, c, p);
        std::lock_guard lock(mutex_);
        // Overwritten by every call, chunk or not, so it holds the duration of whichever
        // transcription finished most recently.
        lastSeconds_ = double(timer.nsecsElapsed()) / 1e9;
        // Only files named "chunk_…" add to the chunk totals; any other file name leaves
        // chunkSeconds_ and chunksDone_ untouched.
        if (QFileInfo(path).fileName().startsWith(QLatin1String("chunk_"))) {
            chunkSeconds_ += lastSeconds_;
            ++chunksDone_;
        }
        return result;
    }
    QStringList vocabularyTerms() override { return inner_.vocabularyTerms(); }
    void requestModel(const QString& t) override { inner_.requestModel(t); }
    QString diagnosticsSummary() override { return inner_.diagnosticsSummary(); }

    int chunksDone() const
    {
        std::lock_guard lock(mutex_);
        return chunksDone_;
    }
    double lastSeconds() const
    {
        std::lock_guard lock(mutex_);
        return lastSeconds_;
    }
    double chunkSeconds() const
    {
        std::lock_guard lock(mutex_);
        return chunkSeconds_;
    }

private:
    PipelineSpeech& inner_;
    // Mutable so the const getters can lock it.
    mutable std::mutex mutex_;
    int chunksDone_ = 0;
    double lastSeconds_ = 0;
    double chunkSeconds_ = 0;
};

// Capture delegate that routes events: a start opens a chunk session, each written chunk goes to
// the chunk queue, and a stop hands the folder to the transcription service with false as the last
// argument, where main's whole-recording run passes true.
class LibraryStandIn : public AudioCaptureDelegate {
public:
    LibraryStandIn(ChunkTranscriptionQueue& chunks, TranscriptionService& service) : chunks_(chunks), service_(service) {}
    void captureDidStart(const QUuid& m) override { chunks_.startSession(m); }
    void captureDidWriteChunk(const QUuid& m, int i, const QString& p) override
    {
        chunks_.enqueueChunk(m, i, p);
        // Counts the chunk callbacks; atomic, so the count itself is not corrupted if callbacks
        // arrive on more than one thread.
        ++reported;
    }
    void captureDidStop(const QUuid& m, const QString& dir, int) override
    {
        service_.startTranscription(m, dir, QStringLiteral("openai_whisper-small"), false);
    }
    void captureDidPause(const QUuid&) override {}
    void captureDidResume(const QUuid&) override {}
    // A failure is only printed; the run then fails only if the meeting never reaches the status
    // main waits for.
    void captureDidFail(const QUuid&, const AppError& e) override
    {
        std::fprintf(stderr, "capture failure: %s\n", qPrintable(e.description()));
    }
    std::atomic<int> reported{0};

private:
    ChunkTranscriptionQueue& chunks_;
    TranscriptionService& service_;
};

// Runs the main thread's events until done() holds; false when limitMs of real time pass first.
bool spinUntil(const std::function<bool()>& done, qint64 limitMs)
{
    // done() is checked before every round, so a condition that already holds returns true without
    // processing any events.
    QElapsedTimer waited;
    waited.start();
    while (!done()) {
        // The limit is checked only between rounds, so a round can run a few milliseconds past
        // limitMs.
        if (waited.elapsed() > limitMs)
            return false;
        // Posted events are delivered first, then other events for up to 5 ms, then a 1 ms sleep
        // keeps the loop from spinning hot.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    return true;
}

// Reports the reason and yields exit status 1 for main to return.
int runFailed(const char* why)
{
    std::fprintf(stderr, "pipeline_bench: run failed: %s\n", why);
    return 1;
}

// Thirty seconds of the two sides taking turns, starting with sentence `first`: the microphone's
// track (mono) and the system's (stereo), each silent while the other speaks.
std::pair<std::vector<float>, std::vector<float>> turns(const std::vector<std::vector<float>>& mine,
                                                        const std::vector<std::vector<float>>& theirs, size_t first)
{
    // 30 s at 48 kHz is 1,440,000 frames; the gap is 19,200 frames, i.e. 0.4 s of silence after
    // each sentence.
    constexpr size_t kFrames = 30 * 48000;
    constexpr size_t kGap = 48000 * 4 / 10;
    std::vector<float> mic(kFrames, 0.0f), sys(kFrames * 2, 0.0f);
    // The first sentence begins after 4,800 frames (0.1 s) of silence.
    size_t at = 4800;
    // Even offsets from first go to the microphone, odd ones to the system; the loop stops at the
    // first sentence that would overrun the 30 s, leaving the rest silent.
    for (size_t k = first;; ++k) {
        const bool me = (k - first) % 2 == 0;
        // With first = 3 (chunk 1): k = 3 plays mine[3] on the mic, k = 4 theirs[4] on the system,
        // k = 5 mine[5], and so on, wrapping modulo eight.
        const auto& said = me ? mine[k % mine.size()] : theirs[k % theirs.size()];
        if (at + said.size() > kFrames)
            break;
        for (size_t j = 0; j < said.size(); ++j) {
            if (me) {
                mic[at + j] = said[j];
            } else {
                // Stereo is interleaved: frame f occupies samples 2f and 2f+1, both set to the
                // same mono sample.
                sys[2 * (at + j)] = said[j];
                sys[2 * (at + j) + 1] = said[j];
            }
        }
        at += said.size() + kGap;
    }
    return {std::move(mic), std::move(sys)};
}

// Empty string when the meeting row cannot be read, which never equals "complete" or "error".
QString status(DatabaseQueue& db, const QUuid& id)
{
    const auto m = TranscriptionStore::readMeeting(db, id);
    return m ? rawValue(m->status) : QString();
}

// Inserts the meeting row directly with status 'recording'; started_at, created_at and updated_at
// all get the same current UTC time.
QUuid insertMeeting(DatabaseQueue& db, const QString& dir, qint64 activeSeconds)
{
    const QUuid meeting = QUuid::createUuid();
    db.write([&](SQLite::Database& d) {
        SQLite::Statement insert(d, "INSERT INTO meetings (id, title, started_at, audio_directory, status, created_at, "
                                    "updated_at, active_audio_seconds) VALUES (?, 'Bench', ?, ?, 'recording', ?, ?, ?)");
        const QString now = timeToText(QDateTime::currentDateTimeUtc());
        bindValues(insert, meeting, now, dir, now, now, activeSeconds);
        insert.exec();
    });
    return meeting;
}

// Lowercases, then splits on every run of characters other than a–z, 0–9 and apostrophe, e.g.
// "o'clock." becomes "o'clock"; letters outside ASCII act as separators.
QStringList lowerWords(const QString& text)
{
    QStringList words;
    for (const QString& w : text.toLower().split(QRegularExpression(QStringLiteral("[^a-z0-9']+")), Qt::SkipEmptyParts))
        words << w;
    return words;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // Silences every logging category under com.kelvara so only the bench's own output is printed.
    QLoggingCategory::setFilterRules(QStringLiteral("com.kelvara.*=false"));
    int minutes = 10;
    double speed = 1;
    const QStringList args = app.arguments();
    // A flag without a following value is ignored; minutes is clamped to at least 1 and speed to
    // at least 0.1, so a non-numeric value (parsed as 0) becomes 1 or 0.1.
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == QStringLiteral("--minutes") && i + 1 < args.size())
            minutes = std::max(1, args[++i].toInt());
        else if (args[i] == QStringLiteral("--speed") && i + 1 < args.size())
            speed = std::max(0.1, args[++i].toDouble());
    }
    // Two 30 s chunks per minute: the default 10 minutes gives 20 chunks.
    const int chunkCount = minutes * 2;

    // Every file the run writes lives under this temporary folder, removed when main returns.
    QTemporaryDir root;
    std::vector<std::vector<float>> mine, theirs;
    // Each sentence is synthesised once at 48 kHz and reused by every chunk.
    for (const QString& text : kMine)
        mine.push_back(test::Spoken::say(text, 48000));
    for (const QString& text : kTheirs)
        theirs.push_back(test::Spoken::say(text, 48000));

    // Capture on a clock this program moves; everything else on the real one.
    bench::FakeCaptureRig rig(root.filePath(QStringLiteral("defaults.conf")), 48000);
    ManualClock& captureClock = rig.clock;
    FakeAudioInput& mic = rig.mic;
    FakeSystemAudio& system = rig.system;
    AudioTapService& tap = rig.tap;
    AudioCaptureService& capture = rig.capture;
    NotificationPanel& notices = rig.notices;

    SpeechModelDiagnosticsStore diagnostics{Clock::system()};
    PocketSphinxSpeechEngine engine(PocketSphinxSpeechEngine::Settings{{QStringLiteral("/usr/share/pocketsphinx/model/en-us")}});
    // Taken before preload() so part (c) can show the recogniser's share of the peak.
    const double peakBeforeRecogniser = peakMB();
    engine.preload();
    SpeechAnalyzerTranscriptionBackend backend(engine, Clock::system(), diagnostics);
    // No vocabulary terms and a no-op second callback.
    BackendPipelineSpeech realSpeech(backend, diagnostics, {[] { return QStringList(); }, [](const QString&) {}});
    TimedSpeech speech(realSpeech);

    DatabaseManager database(root.filePath(QStringLiteral("data")));
    database.initializeDatabase();
    CalendarService calendar;
    // The chunk queue and the service both get the timed wrapper, so every transcription they run
    // is measured.
    ChunkTranscriptionQueue chunks(speech, database, calendar, Clock::system());
    RecordingCoordinator recorder(Clock::system(), nullptr, [] {}, [] { return true; });
    // The meeting's folder lies outside the audio root, so the accepted transcript cannot delete it
    // and the whole-recording path can run on the same recording afterwards.
    TranscriptionService service(TranscriptionService::Collaborators{
        speech, database, chunks, recorder, notices, calendar, Clock::system(),
        root.filePath(QStringLiteral("data/audio")), [] { return std::optional<qint64>(); }});
    LibraryStandIn library(chunks, service);
    capture.setDelegate(&library);

    const QString dir = root.filePath(QStringLiteral("kept/") + uuidText(QUuid::createUuid()));
    // Active audio seconds equal the planned length, e.g. 600 for 10 minutes.
    const QUuid meeting = insertMeeting(*database.database(), dir, qint64(minutes * 60));

    capture.startCapture(meeting, dir);
    // Lets start-up events run before the "with it loaded" peak is read.
    QCoreApplication::processEvents();
    const double peakBeforeMeeting = peakMB();
    // Chunks come every 30 s (divided by --speed) and nobody waits for their transcription.
    QElapsedTimer meetingTime;
    meetingTime.start();
    // E.g. --speed 2 gives 15,000 ms per chunk; the minimum speed 0.1 gives 300,000 ms.
    const qint64 chunkMs = qint64(30000 / speed);
    for (int i = 0; i < chunkCount; ++i) {
        // Chunk i opens on sentence 3i, so consecutive chunks start on different sentences.
        const auto [micTrack, sysTrack] = turns(mine, theirs, size_t(i) * 3);
        // The system side first: both stand for the same 30 s.
        system.play(sysTrack);
        mic.play(micTrack);
        capture.drainFileQueue();
        tap.drainFileQueue();
        // Waits until real time reaches the end of chunk i's slot, measured from meetingTime's
        // start, so earlier overruns do not push the pace back; the wait's result is not checked.
        spinUntil([&] { return meetingTime.elapsed() >= (i + 1) * chunkMs; }, chunkMs + 60000);
        // After the last chunk the capture clock is not advanced, so the stop follows at once.
        if (i + 1 == chunkCount)
            break;
        // The capture clock moves 30 s in one-second steps with events processed after each,
        // rather than in a single jump.
        for (int s = 0; s < 30; ++s) {
            captureClock.advance(1000);
            QCoreApplication::processEvents();
        }
    }
    // Two minutes for the stop plus the chunk transcriptions that may still wait, at most.
    const qint64 settleLimitMs = 120000 + qint64(chunkCount) * 30000;
    QElapsedTimer fromStop;
    fromStop.start();
    capture.stopCapture();
    // The meeting must both be "complete" and have an idle service; either alone keeps waiting.
    if (!spinUntil([&] { return status(*database.database(), meeting) == QLatin1String("complete") && !service.isBusy(); },
                   settleLimitMs))
        return runFailed(qPrintable(QStringLiteral("the meeting did not end complete within %1 s (status %2)")
                                        .arg(settleLimitMs / 1000)
                                        .arg(status(*database.database(), meeting))));
    const double stopToStored = double(fromStop.nsecsElapsed()) / 1e9;
    // Printed beside the stop-to-stored time, and subtracted from it, to show the time spent
    // beyond the last transcription.
    const double lastChunk = speech.lastSeconds();
    const QString endStatus = status(*database.database(), meeting);
    // Total chunk transcription time over the audio's length, e.g. 60 s of work for 600 s of audio
    // gives 0.1.
    const double chunkRtf = speech.chunkSeconds() / (minutes * 60.0);
    const double peakAfterChunks = peakMB();

    QElapsedTimer whole;
    whole.start();
    // Same meeting and folder, now with true as the last argument; the wait allows 120 s plus 60 s
    // per recorded minute.
    service.startTranscription(meeting, dir, QStringLiteral("openai_whisper-small"), true);
    if (!spinUntil([&] { return !service.isBusy(); }, 120000 + qint64(minutes) * 60000))
        return runFailed("the whole-recording transcription did not end in time");
    const double wholeSeconds = double(whole.nsecsElapsed()) / 1e9;
    const QString wholeStatus = status(*database.database(), meeting);

    // (d) The user speaks as Record is pressed; the system audio needs 2 s to come up meanwhile.
    const QString firstDir = root.filePath(QStringLiteral("kept/") + uuidText(QUuid::createUuid()));
    // A second meeting with 10 active seconds, in its own folder.
    const QUuid firstMeeting = insertMeeting(*database.database(), firstDir, 10);
    const std::vector<float> sentence = test::Spoken::say(kFirstWords, 48000);
    // At most 96,000 samples (2 s); the whole sentence when it is shorter.
    const size_t twoSeconds = std::min(sentence.size(), size_t(2 * 48000));
    // While held, the fake system audio's start blocks, so startCapture runs on its own thread and
    // the main thread waits until that start is actually waiting.
    system.holdStarts(true);
    std::thread starter([&] { capture.startCapture(firstMeeting, firstDir); });
    const bool startHeld = spinUntil([&] { return system.startsWaiting() > 0; }, 60000);
    if (!startHeld) {
        system.releaseStarts();
        starter.join();
        return runFailed("the system audio's start was never reached");
    }
    // The sentence's first 2 s reach the microphone while the system side is still held.
    mic.play(std::vector<float>(sentence.begin(), sentence.begin() + qsizetype(twoSeconds)));
    // Releases the waiting start, stops holding later ones, then join() makes sure startCapture
    // has returned before more audio is fed.
    system.releaseStarts();
    system.holdStarts(false);
    starter.join();
    QCoreApplication::processEvents();
    // The system side's first samples come with the rest of the sentence, where the microphone
    // has got to.
    system.playSilence(double(sentence.size() - twoSeconds) / 48000.0 + 2.0);
    mic.play(std::vector<float>(sentence.begin() + qsizetype(twoSeconds), sentence.end()));
    // Two trailing seconds on the microphone, matching the system side's extra 2 s.
    mic.playSilence(2.0);
    capture.drainFileQueue();
    tap.drainFileQueue();
    capture.stopCapture();
    // Settling as "error" also ends the wait, so part (d) then counts whatever transcript exists.
    if (!spinUntil(
            [&] {
                const QString s = status(*database.database(), firstMeeting);
                return (s == QLatin1String("complete") || s == QLatin1String("error")) && !service.isBusy();
            },
            120000))
        return runFailed("the first-words meeting did not settle within 120 s");
    const auto firstTranscript = database.database()->read(
        [&](SQLite::Database& d) { return Transcript::latestForMeeting(d, firstMeeting); });
    const QStringList spoken = lowerWords(kFirstWords);
    // With no transcript the text is empty and no word is reached.
    const QStringList heard = lowerWords(firstTranscript ? firstTranscript->full_text : QString());
    int reached = 0;
    // Each spoken word counts if it appears anywhere in the transcript; order and position are
    // ignored.
    for (const QString& word : spoken)
        reached += heard.contains(word) ? 1 : 0;
    capture.setDelegate(nullptr);
    // Checked only now, after part (d) ran, so a bad whole-recording status still ends the run
    // before any figure is printed.
    if (wholeStatus != QLatin1String("complete"))
        return runFailed(qPrintable(QStringLiteral("the whole-recording transcription ended %1").arg(wholeStatus)));

    std::printf("meeting: %d min, %d chunks of two-sided festival speech taking turns, recorded through the fakes at "
                "%.1fx live pace\n",
                minutes, chunkCount, speed);
    std::printf("(a) stop call -> stored transcript:     %6.2f s  (last chunk's own transcription %.2f s, beyond it "
                "%.2f s; target <= 2)  status %s\n",
                stopToStored, lastChunk, stopToStored - lastChunk, qPrintable(endStatus));
    std::printf("    chunk path real-time factor:        %6.3f\n", chunkRtf);
    std::printf("(b) whole-recording path:               %6.2f s for %d s of audio, real-time factor %.3f (target "
                "<= 0.3)  status %s\n",
                wholeSeconds, minutes * 60, wholeSeconds / (minutes * 60.0), qPrintable(wholeStatus));
    std::printf("(c) peak memory (max RSS):              %6.1f MB  (target <= 250; before the recogniser %.1f, with it "
                "loaded %.1f, after the chunk path %.1f)\n",
                peakMB(), peakBeforeRecogniser, peakBeforeMeeting, peakAfterChunks);
    std::printf("(d) first words:                        %d of %d words reach the transcript (target: all)  \"%s\"\n",
                reached, int(spoken.size()), qPrintable(heard.join(QLatin1Char(' '))));
    return 0;
}
