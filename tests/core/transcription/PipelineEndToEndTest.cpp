#include "PipelineFakes.h"
#include "core/common/TaskPool.h"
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
#include "core/transcription/BackendPipelineSpeech.h"
#include "core/transcription/ChunkAudio.h"
#include "core/transcription/ChunkTranscriptionQueue.h"
#include "core/transcription/SpeechAnalyzerTranscriptionBackend.h"
#include "core/transcription/SpeechModelDiagnosticsStore.h"
#include "core/transcription/TranscriptionHooks.h"
#include "core/transcription/TranscriptionService.h"
#include "core/transcription/WholeRecordingTranscription.h"
#include "platform/audio/AudioConverter.h"
#include "platform/audio/AudioFileWriter.h"
#include "platform/audio/FakeAudioDeviceList.h"
#include "platform/audio/FakeAudioInput.h"
#include "platform/audio/FakeAudioPermissionProbe.h"
#include "platform/audio/FakeSystemAudio.h"
#include "platform/speech/PocketSphinxSpeechEngine.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QThreadPool>
#include <gtest/gtest.h>

#include <mutex>
#include <random>

using namespace kelvara;
using namespace kelvara::test;

namespace {

const QString kPackageModel = QStringLiteral("/usr/share/pocketsphinx/model/en-us");
const QString kMineSaid = QStringLiteral("We agreed that the next steps are due on Friday.");
const QString kTheirsSaid = QStringLiteral("The project owner will follow up with the whole team tomorrow.");
const QStringList kMineWords = {"agreed", "next", "steps", "friday"};
const QStringList kTheirsWords = {"project", "follow", "team", "tomorrow"};

// The meeting library's side of the capture, as it reacts: chunks go to the queue in report
// order, the stop starts the transcription.
class LibraryStandIn : public AudioCaptureDelegate {
public:
    LibraryStandIn(ChunkTranscriptionQueue& chunks, TranscriptionService& service) : chunks_(chunks), service_(service) {}
    void captureDidStart(const QUuid& m) override { chunks_.startSession(m); }
    void captureDidWriteChunk(const QUuid& m, int index, const QString& path) override
    {
        chunks_.enqueueChunk(m, index, path);
    }
    void captureDidStop(const QUuid& m, const QString& dir, int) override
    {
        service_.startTranscription(m, dir, QStringLiteral("openai_whisper-small"), false);
    }
    void captureDidPause(const QUuid&) override {}
    void captureDidResume(const QUuid&) override {}
    void captureDidFail(const QUuid&, const AppError& error) override { failures << error.description(); }
    QStringList failures;

private:
    ChunkTranscriptionQueue& chunks_;
    TranscriptionService& service_;
};

// The recogniser as the pipeline sees it, noting each file it is given and how that ended, and
// each call for the model. With its chunk files refused, only the whole-recording path can hear.
class NotingSpeech : public PipelineSpeech {
public:
    NotingSpeech(PipelineSpeech& inner, bool refuseChunks) : inner_(inner), refuseChunks_(refuseChunks) {}
    SpeechModelAvailability modelAvailability(const QString& l) override { return inner_.modelAvailability(l); }
    void prepareAssets(const QString& l) override { inner_.prepareAssets(l); }
    std::vector<RecognizedSegment> transcribe(const QString& path, const QString& l, const QStringList& c,
                                              const std::function<void(double)>& p) override
    {
        return noted(path, [&] { return inner_.transcribe(path, l, c, p); });
    }
    std::vector<RecognizedSegment> transcribeContinuing(const std::vector<float>& leadIn, const QString& path,
                                                        const QString& l, const QStringList& c, double reported) override
    {
        return noted(path, [&] { return inner_.transcribeContinuing(leadIn, path, l, c, reported); });
    }
    QStringList vocabularyTerms() override { return inner_.vocabularyTerms(); }
    void requestModel(const QString& t) override
    {
        note(QStringLiteral("model requested"));
        inner_.requestModel(t);
    }
    QString diagnosticsSummary() override { return inner_.diagnosticsSummary(); }

    // "<file> heard", "<file> failed" and "model requested", in the order they happened.
    QStringList journal() const
    {
        std::lock_guard lock(mutex_);
        return journal_;
    }

private:
    std::vector<RecognizedSegment> noted(const QString& path, const std::function<std::vector<RecognizedSegment>()>& hear)
    {
        const QString name = QFileInfo(path).fileName();
        try {
            if (refuseChunks_ && name.startsWith(QLatin1String("chunk_")))
                throw std::runtime_error("chunk recogniser down");
            auto segments = hear();
            note(name + QStringLiteral(" heard"));
            return segments;
        } catch (...) {
            note(name + QStringLiteral(" failed"));
            throw;
        }
    }
    void note(const QString& line)
    {
        std::lock_guard lock(mutex_);
        journal_ << line;
    }

    PipelineSpeech& inner_;
    const bool refuseChunks_;
    mutable std::mutex mutex_;
    QStringList journal_;
};

// Real capture (fake devices), real recogniser, real database, the pipeline in between.
class PipelineEndToEnd : public ::testing::Test {
protected:
    void build(const QStringList& modelDirectories, bool refuseChunks)
    {
        defaults = std::make_unique<DefaultsStore>(makeTempDir(QStringLiteral("defaults")) + QStringLiteral("/d.conf"));
        devices.setDevices({{11, QStringLiteral("Built-in Microphone"), QStringLiteral("builtin"), 1}});
        microphones = std::make_unique<MicrophoneManager>(devices, *defaults);
        tap = std::make_unique<AudioTapService>(clock, [this] { return system.makeStream(); }, levels);
        capture = std::make_unique<AudioCaptureService>(AudioCaptureService::Collaborators{
            clock, [this] { return mic.makeEngine(); }, *tap, monitor, *microphones, permissions, notices,
            [](const QString&) { return std::optional<qint64>(); }});

        PocketSphinxSpeechEngine::Settings settings;
        settings.modelDirectories = modelDirectories;
        engine = std::make_unique<PocketSphinxSpeechEngine>(settings);
        backend = std::make_unique<SpeechAnalyzerTranscriptionBackend>(*engine, clock, diagnostics);
        realSpeech = std::make_unique<BackendPipelineSpeech>(
            *backend, diagnostics,
            BackendPipelineSpeech::Links{[] { return QStringList{QStringLiteral("Kelvara")}; },
                                         [this](const QString& trigger) { modelRequests << trigger; }});
        noting = std::make_unique<NotingSpeech>(*realSpeech, refuseChunks);
        PipelineSpeech& speech = *noting;

        chunks = std::make_unique<ChunkTranscriptionQueue>(speech, database.manager(), calendar, clock);
        recorder = std::make_unique<RecordingCoordinator>(clock, nullptr, [] {}, [] { return true; });
        service = std::make_unique<TranscriptionService>(TranscriptionService::Collaborators{
            speech, database.manager(), *chunks, *recorder, notices, calendar, clock, database.audioRoot(),
            [] { return std::optional<qint64>(); }});
        library = std::make_unique<LibraryStandIn>(*chunks, *service);
        capture->setDelegate(library.get());
    }

    void TearDown() override
    {
        if (capture) {
            capture->setDelegate(nullptr);
            capture->reset();
            tap->stopCapture();
        }
        // Waits that run on this test's clock (a missing model's) end once it has moved on.
        runUntil([&] {
            clock.advance(10'000);
            return !service || !service->isBusy();
        });
        service.reset();
        for (int i = 0; i < 100 && chunks; ++i)
            clock.advance(10'000);
        chunks.reset();
        kelvara::taskPool().waitForDone();
    }

    // Records two chunks: chunk 0 speech on the microphone, chunk 1 speech on the system audio.
    QUuid recordTwoSidedMeeting()
    {
        const QString dir = database.audioRoot() + QLatin1Char('/') + uuidText(QUuid::createUuid());
        meetingDir = dir;
        const QUuid id = database.insertMeeting(QStringLiteral("Untitled Meeting"), dir, QStringLiteral("recording"), 9);
        capture->startCapture(id, dir);
        processEvents();

        const auto mine = Spoken::say(kMineSaid, 48000);
        const auto theirs = Spoken::say(kTheirsSaid, 48000);
        // Chunk 0: a second of quiet, the sentence, quiet to the end; the system side is silent.
        // The system side first: both stand for the same seconds.
        system.playSilence(30.0);
        mic.playSilence(1.0);
        mic.play(mine);
        mic.playSilence(29.0 - double(mine.size()) / 48000.0);
        flushAndAdvance(30);
        // Chunk 1: the microphone is quiet; the other side speaks.
        mic.playSilence(30.0);
        system.playSilence(2.0);
        system.play(Spoken::stereo(theirs));
        system.playSilence(27.0 - double(theirs.size()) / 48000.0);
        capture->drainFileQueue();
        tap->drainFileQueue();
        capture->stopCapture();
        processEvents();
        return id;
    }

    void flushAndAdvance(int seconds)
    {
        capture->drainFileQueue();
        tap->drainFileQueue();
        for (int i = 0; i < seconds; ++i) {
            clock.advance(1000);
            processEvents();
        }
    }

    // Nothing the pipeline does here waits on the clock, so it stays still while the work runs:
    // the chunk collection's limit on it cannot pass before a slow machine has heard the chunks.
    bool waitForStatus(const QUuid& id, const QString& status)
    {
        return runUntil([&] { return database.status(id) == status && !service->isBusy(); }, std::chrono::seconds(240));
    }

    static int found(const QStringList& expected, const QString& text)
    {
        int n = 0;
        const QString lower = text.toLower();
        for (const QString& word : expected)
            n += lower.contains(word) ? 1 : 0;
        return n;
    }

    // The meeting ended complete with "Me" lines from chunk 0 and "Them" lines from chunk 1.
    void expectTwoSidedTranscript(const QUuid& id)
    {
        EXPECT_EQ(database.status(id), QStringLiteral("complete")) << database.errorMessage(id).value_or(QString()).toStdString();
        const auto stored = database.transcript(id);
        ASSERT_TRUE(stored.has_value());
        QString me, them;
        for (const auto& s : stored->segments) {
            if (s.speaker == kSpeakerMe) {
                EXPECT_LT(s.startMs, 30'000) << s.text.toStdString();
                me += s.text + QLatin1Char(' ');
            } else {
                EXPECT_EQ(s.speaker, kSpeakerThem);
                EXPECT_GE(s.startMs, 30'000) << s.text.toStdString();
                them += s.text + QLatin1Char(' ');
            }
        }
        EXPECT_GE(found(kMineWords, me), 3) << me.toStdString();
        EXPECT_GE(found(kTheirsWords, them), 3) << them.toStdString();
        EXPECT_TRUE(stored->fullText.startsWith(QStringLiteral("Me: "))) << stored->fullText.toStdString();
        EXPECT_TRUE(stored->fullText.contains(QStringLiteral("\nThem: "))) << stored->fullText.toStdString();
        EXPECT_EQ(stored->model, QStringLiteral("pocketsphinx_en_us"));
        EXPECT_EQ(stored->language, QStringLiteral("en"));

        const auto tags = database.tags(id);
        ASSERT_TRUE(tags.has_value());
        const QJsonDocument json = QJsonDocument::fromJson(tags->toUtf8());
        ASSERT_TRUE(json.isArray()) << tags->toStdString();
        EXPECT_GE(json.array().size(), 1) << tags->toStdString(); // "agreed", "next steps", "follow up", "owner"
        EXPECT_FALSE(QFileInfo::exists(meetingDir));
    }

    ManualClock clock;
    TestDatabase database;
    AudioLevelStore levels{clock};
    AudioLevelMonitor monitor{clock, levels, [] { return false; }};
    FakeAudioInput mic{AudioFormat{48000, 1}};
    FakeSystemAudio system;
    FakeAudioDeviceList devices;
    FakeAudioPermissionProbe permissions;
    NotificationPanel notices{clock};
    std::unique_ptr<DefaultsStore> defaults;
    std::unique_ptr<MicrophoneManager> microphones;
    std::unique_ptr<AudioTapService> tap;
    std::unique_ptr<AudioCaptureService> capture;

    SpeechModelDiagnosticsStore diagnostics{clock};
    std::unique_ptr<PocketSphinxSpeechEngine> engine;
    std::unique_ptr<SpeechAnalyzerTranscriptionBackend> backend;
    std::unique_ptr<BackendPipelineSpeech> realSpeech;
    std::unique_ptr<NotingSpeech> noting;
    QStringList modelRequests;

    CalendarService calendar;
    std::unique_ptr<ChunkTranscriptionQueue> chunks;
    std::unique_ptr<RecordingCoordinator> recorder;
    std::unique_ptr<TranscriptionService> service;
    std::unique_ptr<LibraryStandIn> library;
    QString meetingDir;
};

} // namespace

TEST_F(PipelineEndToEnd, TwoSidedMeetingThroughChunksEndsCompleteWithBothSpeakers)
{
    build({kPackageModel}, false);
    const QUuid id = recordTwoSidedMeeting();
    ASSERT_TRUE(waitForStatus(id, QStringLiteral("complete")));
    expectTwoSidedTranscript(id);
    EXPECT_TRUE(library->failures.isEmpty()) << library->failures.join(QLatin1Char('\n')).toStdString();
}

TEST_F(PipelineEndToEnd, FailingChunkPathFallsBackToTheWholeRecordingWithTheSameWords)
{
    build({kPackageModel}, true);
    const QUuid id = recordTwoSidedMeeting();
    ASSERT_TRUE(waitForStatus(id, QStringLiteral("complete")));
    expectTwoSidedTranscript(id);
}

namespace {

// One sentence of a meeting with pauses: who says it, when (seconds since Record) and in which voice.
struct Said {
    QString speaker;
    double at;
    QString text;
    QStringList keys;
    QString voice;
};

// Me speaks, Listen is paused while the other side speaks, Me speaks after the resume; the second
// pause runs across the first chunk's edge (30 s).
const std::vector<Said> kPausedMeeting = {
    {kSpeakerMe, 1.0, kMineSaid, {"agreed", "steps", "friday"}, Spoken::kFirstVoice},
    {kSpeakerThem, 8.5, kTheirsSaid, {"project", "owner", "follow", "tomorrow"}, Spoken::kSecondVoice},
    {kSpeakerMe, 16.0, QStringLiteral("Today we will review the budget for the new office and the hiring plan."),
     {"review", "budget", "office", "hiring"}, Spoken::kFirstVoice},
    {kSpeakerThem, 31.0, QStringLiteral("Please send the quarterly report to the finance team today."),
     {"quarterly", "report", "finance"}, Spoken::kSecondVoice},
    {kSpeakerMe, 40.0, QStringLiteral("The schedule is on track and the customers are happy."),
     {"schedule", "track", "customers", "happy"}, Spoken::kFirstVoice},
};
struct PausedStretch {
    int from, to; // a stretch that reaches the meeting's end is never resumed
};
const std::vector<PausedStretch> kPauses = {{7, 15}, {24, 38}};
constexpr int kPausedMeetingSeconds = 48;

// The other side speaks while Listen is paused, and the program ends without a stop.
constexpr int kInterruptedMeetingSeconds = 40;
const std::vector<Said> kInterruptedMeeting = {
    {kSpeakerMe, 1.0, kMineSaid, {"agreed", "steps", "friday"}, Spoken::kFirstVoice},
    {kSpeakerThem, 9.0, kTheirsSaid, {"project", "owner", "follow", "tomorrow"}, Spoken::kSecondVoice},
    {kSpeakerThem, 32.0, QStringLiteral("Please send the quarterly report to the finance team today."),
     {"quarterly", "report", "finance"}, Spoken::kSecondVoice},
};
const std::vector<PausedStretch> kPausedToTheEnd = {{31, kInterruptedMeetingSeconds}};

// A meeting's sentences on the two sides as each hears them, 48 kHz: the microphone also while
// paused (the paused capture must not keep it), the system audio throughout.
struct SpokenMeeting {
    std::vector<float> mic, sys;
    std::vector<double> lengths; // seconds, per sentence
};

SpokenMeeting speak(const std::vector<Said>& sentences, int seconds)
{
    SpokenMeeting spoken;
    spoken.mic.assign(size_t(seconds) * 48000, 0.0f);
    spoken.sys.assign(spoken.mic.size(), 0.0f);
    for (const Said& said : sentences) {
        const auto samples = Spoken::trimmed(Spoken::say(said.text, 48000, said.voice));
        spoken.lengths.push_back(double(samples.size()) / 48000);
        auto& track = said.speaker == kSpeakerMe ? spoken.mic : spoken.sys;
        std::copy(samples.begin(), samples.end(), track.begin() + std::ptrdiff_t(said.at * 48000));
    }
    return spoken;
}

} // namespace

// A meeting played second by second through the capture, pausing and resuming on cue.
class SpokenMeetingEndToEnd : public PipelineEndToEnd {
protected:
    void play(const SpokenMeeting& spoken, const std::vector<PausedStretch>& pauses)
    {
        const int seconds = int(spoken.mic.size() / 48000);
        for (int second = 0; second < seconds; ++second) {
            for (const PausedStretch& pause : pauses) {
                if (second == pause.from)
                    capture->pauseCapture();
                if (second == pause.to) {
                    ASSERT_TRUE(capture->resumeCapture());
                }
            }
            const auto sysFrom = spoken.sys.begin() + std::ptrdiff_t(second) * 48000;
            system.play(Spoken::stereo(std::vector<float>(sysFrom, sysFrom + 48000)));
            const auto from = spoken.mic.begin() + std::ptrdiff_t(second) * 48000;
            mic.play(std::vector<float>(from, from + 48000));
            flushAndAdvance(1);
        }
        capture->drainFileQueue();
        tap->drainFileQueue();
    }

    // Each sentence is stored where it was said, give or take a second, under its own speaker
    // and not the other's.
    void expectHeardWhereSaid(const QUuid& id, const std::vector<Said>& sentences, const std::vector<double>& lengths)
    {
        const auto stored = database.transcript(id);
        ASSERT_TRUE(stored.has_value());
        QString all;
        for (const auto& s : stored->segments)
            all += QStringLiteral("[%1 %2-%3] %4\n").arg(s.speaker).arg(s.startMs).arg(s.endMs).arg(s.text);
        for (size_t k = 0; k < sentences.size(); ++k) {
            const Said& said = sentences[k];
            const qint64 from = qint64(said.at * 1000) - 1000;
            const qint64 to = qint64((said.at + lengths[k]) * 1000) + 1000;
            QString own, other;
            for (const auto& s : stored->segments) {
                if (s.endMs <= from || s.startMs >= to)
                    continue;
                (s.speaker == said.speaker ? own : other) += s.text + QLatin1Char(' ');
            }
            EXPECT_GE(found(said.keys, own), int(said.keys.size()) - 1)
                << said.speaker.toStdString() << " at " << said.at << "s: " << said.text.toStdString() << "\n" << all.toStdString();
            EXPECT_EQ(found(said.keys, other), 0)
                << said.speaker.toStdString() << " at " << said.at << "s: " << said.text.toStdString() << "\n" << all.toStdString();
        }
    }
};

// Both transcription paths hear a meeting paused twice, once across a chunk's edge.
class PausedMeetingEndToEnd : public SpokenMeetingEndToEnd, public ::testing::WithParamInterface<bool> {};

TEST_P(PausedMeetingEndToEnd, EveryMeSentenceIsHeardAsMeAtItsTimeAndThePausedOtherSideAsThem)
{
    build({kPackageModel}, GetParam());
    const QString dir = database.audioRoot() + QLatin1Char('/') + uuidText(QUuid::createUuid());
    const QUuid id = database.insertMeeting(QStringLiteral("Untitled Meeting"), dir, QStringLiteral("recording"), 9);
    const SpokenMeeting spoken = speak(kPausedMeeting, kPausedMeetingSeconds);

    capture->startCapture(id, dir);
    processEvents();
    play(spoken, kPauses);
    capture->stopCapture();
    processEvents();

    ASSERT_TRUE(waitForStatus(id, QStringLiteral("complete"))) << database.errorMessage(id).value_or(QString()).toStdString();
    expectHeardWhereSaid(id, kPausedMeeting, spoken.lengths);
    EXPECT_TRUE(library->failures.isEmpty()) << library->failures.join(QLatin1Char('\n')).toStdString();
}

INSTANTIATE_TEST_SUITE_P(Paths, PausedMeetingEndToEnd, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "WholeRecording" : "Chunks"; });

// Paused while the other side speaks, the program ends without a stop: by a quit (the capture reset
// at termination, then the process's end stops the system audio) or by a crash (the chunk files as
// they stood, the microphone's without the paused time). The retry after the relaunch must hear
// the paused speech as Them at its time before the audio is deleted.
class InterruptedWhilePaused : public SpokenMeetingEndToEnd, public ::testing::WithParamInterface<bool> {};

TEST_P(InterruptedWhilePaused, TheRetryHearsTheOtherSideFromThePauseBeforeTheAudioGoes)
{
    const bool crash = GetParam();
    // The chunks are refused: an interrupted meeting is heard only by the retry's whole recording.
    build({kPackageModel}, true);
    const QString recorded = database.audioRoot() + QLatin1Char('/') + uuidText(QUuid::createUuid());
    const QString kept = crash ? database.audioRoot() + QLatin1Char('/') + uuidText(QUuid::createUuid()) : recorded;
    const QUuid id = database.insertMeeting(QStringLiteral("Untitled Meeting"), kept, QStringLiteral("recording"), 9);
    const SpokenMeeting spoken = speak(kInterruptedMeeting, kInterruptedMeetingSeconds);

    capture->startCapture(id, recorded);
    processEvents();
    play(spoken, kPausedToTheEnd);
    if (crash) {
        ASSERT_TRUE(QDir().mkpath(kept));
        for (const QString& name : QDir(recorded).entryList(QDir::Files))
            ASSERT_TRUE(QFile::copy(recorded + QLatin1Char('/') + name, kept + QLatin1Char('/') + name));
        // The microphone's last chunk ends at the pause; the system audio's runs on.
        EXPECT_LT(WholeRecordingTranscription::audioDurationSeconds(kept + QStringLiteral("/chunk_001.wav")), 2.0);
        EXPECT_GT(WholeRecordingTranscription::audioDurationSeconds(kept + QStringLiteral("/chunk_001_sys.wav")), 9.0);
    }
    capture->reset();
    tap->stopCapture();
    processEvents();
    ASSERT_TRUE(QFileInfo::exists(kept + QStringLiteral("/chunk_001_sys.wav")));

    service->retryTranscription(id);
    ASSERT_TRUE(waitForStatus(id, QStringLiteral("complete"))) << database.errorMessage(id).value_or(QString()).toStdString();
    expectHeardWhereSaid(id, kInterruptedMeeting, spoken.lengths);
    EXPECT_FALSE(QFileInfo::exists(kept));
}

INSTANTIATE_TEST_SUITE_P(Ends, InterruptedWhilePaused, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Crash" : "Quit"; });

TEST_F(PipelineEndToEnd, MissingModelParksTheMeetingUntilTheModelAppears)
{
    const QString modelLink = makeTempDir(QStringLiteral("speech-model")) + QStringLiteral("/en-us");
    build({modelLink}, false);
    const QUuid id = recordTwoSidedMeeting();
    // Nothing can install the model: each chunk fails at once, and the collection ends with them.
    ASSERT_TRUE(waitForStatus(id, QStringLiteral("needs_model")));
    const QStringList parked = noting->journal();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^chunk_000\\S* failed\nchunk_001\\S* failed\nmodel requested$"))
                    .match(parked.join(QLatin1Char('\n')))
                    .hasMatch())
        << parked.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(QFileInfo::exists(meetingDir));
    EXPECT_TRUE(modelRequests.contains(QStringLiteral("transcription needs model")));
    EXPECT_FALSE(recorder->isTranscribing());

    ASSERT_TRUE(QFile::link(kPackageModel, modelLink));
    service->transcribeMeetingsAwaitingModel();
    ASSERT_TRUE(waitForStatus(id, QStringLiteral("complete")));
    // Heard from the whole recording, its chunks never asked for again.
    const QStringList retried = noting->journal().mid(parked.size());
    EXPECT_EQ(retried, QStringList{QStringLiteral("_combined_mixed.wav heard")}) << retried.join(QLatin1Char('\n')).toStdString();
    expectTwoSidedTranscript(id);
}

// The chunk path over the package's model, with nothing of the application around it.
struct RealChunkPath {
    ManualClock clock;
    TestDatabase database;
    CalendarService calendar;
    SpeechModelDiagnosticsStore diagnostics{clock};
    PocketSphinxSpeechEngine engine{[] {
        PocketSphinxSpeechEngine::Settings settings;
        settings.modelDirectories = {kPackageModel};
        return settings;
    }()};
    SpeechAnalyzerTranscriptionBackend backend{engine, clock, diagnostics};
    BackendPipelineSpeech speech{backend, diagnostics, {[] { return QStringList(); }, [](const QString&) {}}};
    ChunkTranscriptionQueue queue{speech, database.manager(), calendar, clock};
};

// Two voices taking turns with a 200 ms gap, as the capture writes them (microphone 16 kHz mono,
// system audio 48 kHz stereo), through the chunk path: the decoder hears the two turns as one
// stretch of speech, and each turn must still come back in segments of its own speaker.
TEST(ChunkSpeakerTurns, TurnsAFifthOfASecondApartKeepTheirSpeakers)
{
    const auto mine = Spoken::trimmed(Spoken::say(kMineSaid, 16000, Spoken::kFirstVoice));
    const auto theirs = Spoken::trimmed(Spoken::say(kTheirsSaid, 48000, Spoken::kSecondVoice));
    const double mineStart = 0.5;
    const double theirStart = mineStart + double(mine.size()) / 16000 + 0.2;
    const double end = theirStart + double(theirs.size()) / 48000 + 0.5;

    std::vector<float> micTrack(size_t(end * 16000), 0.0f);
    std::copy(mine.begin(), mine.end(), micTrack.begin() + std::ptrdiff_t(mineStart * 16000));
    std::vector<float> sysTrack(size_t(end * 48000), 0.0f);
    std::copy(theirs.begin(), theirs.end(), sysTrack.begin() + std::ptrdiff_t(theirStart * 48000));
    const auto sysStereo = Spoken::stereo(sysTrack);

    const QString dir = makeTempDir(QStringLiteral("turns"));
    const QString micPath = dir + QStringLiteral("/chunk_000.wav");
    {
        AudioFileWriter micFile(micPath, AudioFormat{16000, 1}, SampleEncoding::pcm16);
        micFile.write(micTrack.data(), qint64(micTrack.size()));
        AudioFileWriter sysFile(dir + QStringLiteral("/chunk_000_sys.wav"), AudioFormat{48000, 2}, SampleEncoding::float32);
        sysFile.write(sysStereo.data(), qint64(sysTrack.size()));
    }

    RealChunkPath path;
    auto& queue = path.queue;

    const QUuid id = QUuid::createUuid();
    queue.startSession(id);
    queue.enqueueChunk(id, 0, micPath);
    const auto collected = queue.finishAndCollect(id);
    ASSERT_TRUE(collected.has_value());
    ASSERT_TRUE(collected->complete);

    QString me, them;
    for (const auto& s : collected->segments)
        (s.speaker == kSpeakerMe ? me : them) += s.text.toLower() + QLatin1Char(' ');
    for (const QString& word : kMineWords) {
        EXPECT_TRUE(me.contains(word)) << word.toStdString() << " not in Me: " << me.toStdString();
        EXPECT_FALSE(them.contains(word)) << word.toStdString() << " in Them: " << them.toStdString();
    }
    for (const QString& word : kTheirsWords) {
        EXPECT_TRUE(them.contains(word)) << word.toStdString() << " not in Them: " << them.toStdString();
        EXPECT_FALSE(me.contains(word)) << word.toStdString() << " in Me: " << me.toStdString();
    }
    queue.reset(id);
}

namespace {

QStringList lowerWords(const QString& text)
{
    static const QRegularExpression separators(QStringLiteral("[^\\p{L}\\p{N}']+"));
    return text.toLower().split(separators, Qt::SkipEmptyParts);
}

int wordErrors(const QStringList& ref, const QStringList& hyp)
{
    std::vector<int> prev(size_t(hyp.size()) + 1), cur(size_t(hyp.size()) + 1);
    for (qsizetype j = 0; j <= hyp.size(); ++j)
        prev[size_t(j)] = int(j);
    for (qsizetype i = 1; i <= ref.size(); ++i) {
        cur[0] = int(i);
        for (qsizetype j = 1; j <= hyp.size(); ++j)
            cur[size_t(j)] = std::min({prev[size_t(j - 1)] + (ref[i - 1] == hyp[j - 1] ? 0 : 1), prev[size_t(j)] + 1, cur[size_t(j - 1)] + 1});
        std::swap(prev, cur);
    }
    return prev[size_t(hyp.size())];
}

std::vector<float> at48k(const std::vector<float>& mono16k)
{
    auto converter = AudioConverter::make(AudioFormat{16000, 1}, AudioFormat{48000, 1});
    std::vector<float> out;
    converter->convert(mono16k.data(), qint64(mono16k.size()), out);
    converter->flush(out);
    return out;
}

void place(std::vector<float>& track, const std::vector<float>& samples, double seconds, double rate)
{
    const size_t at = size_t(seconds * rate);
    for (size_t k = 0; k < samples.size() && at + k < track.size(); ++k)
        track[at + k] += samples[k];
}

} // namespace

// A recorded sentence that runs across the 30-second edge between two chunks comes back whole and
// once, as well as the same audio heard in one piece.
TEST(ChunkEdges, ASentenceAcrossTheEdgeIsStoredWholeAndOnce)
{
    const QString data = QStringLiteral("/usr/share/pocketsphinx/test/data/librivox/sense_and_sensibility_01_austen_64kb-");
    if (!QFileInfo::exists(data + QStringLiteral("0870.wav")) || !PocketSphinxSpeechEngine::isCompleteModel(kPackageModel)) {
        if (inCI())
            FAIL() << "pocketsphinx-en-us and pocketsphinx-testdata are needed";
        GTEST_SKIP() << "pocketsphinx-en-us and pocketsphinx-testdata are needed";
    }
    auto recording = [&](const char* id) { return ChunkAudio::loadAsMono16k(data + QString::fromLatin1(id) + QStringLiteral(".wav")).samples; };
    const QString before = QStringLiteral("he was not an ill disposed young man");
    const QString across = QStringLiteral("and mister john dashwood had then leisure to consider how much there might be prudently in "
                                          "his power to do for them");
    // Microphone: one sentence, then the long one from 26.5 s, across the edge at 30 s. System
    // audio: a sentence in each chunk, so both chunks are mixed.
    const double total = 40;
    std::vector<float> mic(size_t(total * 16000), 0.0f);
    std::vector<float> sys(size_t(total * 48000), 0.0f);
    place(mic, recording("0880"), 18.0, 16000);
    place(mic, recording("0870"), 26.5, 16000);
    place(sys, at48k(recording("0890")), 3.0, 48000);
    place(sys, at48k(recording("0930")), 35.0, 48000);
    std::mt19937 rng(7);
    std::normal_distribution<float> noise(0.0f, 0.0006f);
    for (float& s : mic)
        s += noise(rng);

    const QString dir = makeTempDir(QStringLiteral("edge"));
    for (int i = 0; i < 2; ++i) {
        const size_t from = size_t(i) * 30;
        const size_t to = std::min<size_t>(size_t(total), from + 30);
        AudioFileWriter micFile(dir + QString::asprintf("/chunk_%03d.wav", i), AudioFormat{16000, 1}, SampleEncoding::pcm16);
        micFile.write(mic.data() + from * 16000, qint64((to - from) * 16000));
        const auto stereo = Spoken::stereo(std::vector<float>(sys.begin() + qsizetype(from * 48000), sys.begin() + qsizetype(to * 48000)));
        AudioFileWriter sysFile(dir + QString::asprintf("/chunk_%03d_sys.wav", i), AudioFormat{48000, 2}, SampleEncoding::float32);
        sysFile.write(stereo.data(), qint64((to - from) * 48000));
    }
    // The same microphone audio in one piece.
    const QString whole = dir + QStringLiteral("/whole.wav");
    {
        AudioFileWriter file(whole, AudioFormat{16000, 1}, SampleEncoding::pcm16);
        file.write(mic.data(), qint64(mic.size()));
    }

    RealChunkPath path;
    auto& queue = path.queue;

    const QUuid id = QUuid::createUuid();
    queue.startSession(id);
    queue.enqueueChunk(id, 0, dir + QStringLiteral("/chunk_000.wav"));
    queue.enqueueChunk(id, 1, dir + QStringLiteral("/chunk_001.wav"));
    const auto collected = queue.finishAndCollect(id);
    ASSERT_TRUE(collected.has_value());
    ASSERT_TRUE(collected->complete);
    QString mine;
    for (const auto& s : collected->segments)
        if (s.speaker == kSpeakerMe)
            mine += s.text + u' ';
    QString inOnePiece;
    for (const auto& s : path.backend.transcribe(whole, QStringLiteral("en_US"), {}))
        inOnePiece += s.text + u' ';

    const QStringList truth = lowerWords(before + u' ' + across);
    const QStringList chunked = lowerWords(mine);
    const QStringList onePiece = lowerWords(inOnePiece);
    SCOPED_TRACE("chunks: " + mine.toStdString() + "\none piece: " + inOnePiece.toStdString());
    EXPECT_LE(wordErrors(truth, chunked), wordErrors(truth, onePiece) + 1);
    // The words said at the edge come back once; no word comes back twice in a row.
    for (const char* word : {"leisure", "consider"})
        EXPECT_EQ(chunked.count(QString::fromLatin1(word)), 1) << word;
    for (qsizetype k = 1; k < chunked.size(); ++k)
        EXPECT_NE(chunked[k], chunked[k - 1]) << chunked[k].toStdString();
    queue.reset(id);
}
