/*
 * Runs the real Speak path end to end for live tests. Speech is rendered into a 48 kHz WAV, played
 * into a sound-server sink with paplay, and captured and transcribed by a real DictationService.
 * LiveDictation owns every dependency in Parts. Member order there puts the stores and capture
 * before the service that refers to them, and destruction runs in reverse, so the service goes
 * first. dictate starts hold-to-talk, plays the file, releases, and waits for the final text while
 * spinning the event loop.
 */
#include "LiveDictation.h"

#include "core/common/DefaultsStore.h"
#include "core/dictation/DictationAudioCaptureService.h"
#include "core/dictation/DictationService.h"
#include "core/dictation/DictationTranscriber.h"
#include "core/llm/SummarizationService.h"
#include "core/store/AIProvider.h"
#include "core/store/AppSetting.h"
#include "core/store/DatabaseManager.h"
#include "core/transcription/SpeechAnalyzerTranscriptionBackend.h"
#include "core/transcription/VocabularyStore.h"
#include "platform/audio/AudioPlatform.h"
#include "platform/audio/AudioFileWriter.h"
#include "support/TestSupport.h"
#include "SpokenFixtures.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>

#include <stdexcept>

namespace kelvara::test {

QString speakToFile(const QString& text, const QString& dir, double trailingSilence)
{
    // The 0.2 s of leading silence is 9600 zero samples at this rate.
    constexpr double rate = 48000;
    std::vector<float> samples(size_t(0.2 * rate), 0.0f);
    const std::vector<float> spoken = Spoken::say(text, rate);
    samples.insert(samples.end(), spoken.begin(), spoken.end());
    // A little silence after the words, so the last one is heard before the release.
    samples.resize(samples.size() + size_t(trailingSilence * rate), 0.0f);
    // The name is fixed, so a second call with the same dir overwrites the first file.
    const QString out = dir + QStringLiteral("/utterance.wav");
    AudioFileWriter writer(out, AudioFormat{rate, 1}, SampleEncoding::pcm16);
    writer.write(samples.data(), qint64(samples.size()));
    return out;
}

bool playInto(const QString& file, const QString& sink)
{
    QProcess player;
    player.start(QStringLiteral("paplay"), {QStringLiteral("--device=") + sink, file});
    // If paplay has not started within 10 s, the file counts as not played.
    if (!player.waitForStarted(10'000))
        return false;
    // When the 60 s bound runs out with the player still running, the state check below yields
    // false.
    runUntil([&] { return player.state() == QProcess::NotRunning; }, std::chrono::seconds(60));
    // Success needs a normal exit with code 0; a crash or an error code from paplay is a failure.
    return player.state() == QProcess::NotRunning && player.exitStatus() == QProcess::NormalExit && player.exitCode() == 0;
}

// Defaults and the database live in fresh temporary directories, so a live run never reads or
// writes the user's own settings.
struct LiveDictation::Parts {
    DictationSettings settings;
    DefaultsStore defaults{makeTempDir(QStringLiteral("live-defaults")) + QStringLiteral("/d.ini")};
    VocabularyStore vocabulary{defaults};
    DatabaseManager database{makeTempDir(QStringLiteral("live-db"))};
    // Each start gets a new input engine and an empty device choice.
    DictationAudioCaptureService capture{DictationAudioCaptureService::defaultBaseDirectory(),
                                         [] { return AudioPlatform::makeInputEngine(); },
                                         [] { return std::optional<AudioDeviceId>(); }, AudioPlatform::permissionProbe()};
    std::unique_ptr<DictationService> service;
};

LiveDictation::LiveDictation(DictationCleanupAggressiveness level, std::optional<QUrl> lmStudio, double chunkBudget)
    : parts_(std::make_unique<Parts>())
{
    Parts& p = *parts_;
    // The test drives hold-to-talk on Control+Option at the given clean-up level.
    p.settings = DictationSettings{true, DictationActivationMode::holdToTalk, DictationHotkey::controlOption(), level};
    p.database.initializeDatabase();
    // Only with a URL does the database say anything: it switches the notes engine and replaces
    // every ai_providers row with one active local provider at that URL.
    if (lmStudio) {
        p.database.database()->write([&](SQLite::Database& db) {
            AppSetting setting = AppSetting::load(db);
            setting.notesEngine = NotesEngine::lmStudio;
            setting.save(db);
            db.exec("DELETE FROM ai_providers");
            AIProvider provider;
            provider.id = QUuid::createUuid();
            provider.name = QStringLiteral("LM Studio");
            provider.type = ProviderType::local;
            provider.model_name = QStringLiteral("local-model");
            provider.base_url = lmStudio->toString();
            provider.is_active = true;
            provider.insert(db);
        });
    }
    // Without a URL the model factory gets a null database and always returns no model.
    DatabaseManager* database = lmStudio ? &p.database : nullptr;
    p.service = std::make_unique<DictationService>(
        p.capture, std::make_shared<DictationTranscriber>(SpeechAnalyzerTranscriptionBackend::shared(), p.vocabulary),
        [&p] { return p.settings; },
        [] { return DictationPermissionContract(DictationAccessibilityPermissionStatus::granted,
                                                DictationPermissionContract::defaultAccessibilitySettingsURL()); },
        [] { return false; },
        [database]() -> std::shared_ptr<LanguageModel> {
            // A database that is not open also yields no model, rather than an error.
            if (!database || !database->databaseIfOpen())
                return nullptr;
            return SummarizationService::configuredLanguageModel(*database->database());
        },
        chunkBudget);
}

// The destructor is defined here, where Parts is complete, as a unique_ptr of an incomplete type
// requires.
LiveDictation::~LiveDictation() = default;

DictationService& LiveDictation::service() { return *parts_->service; }
DictationAudioCaptureService& LiveDictation::capture() { return parts_->capture; }

LiveDictation::Outcome LiveDictation::dictate(const QString& file, const QString& sink)
{
    Outcome outcome;
    std::optional<SessionResult<QUuid>> started;
    service().beginHoldToTalk([&](SessionResult<QUuid> r) { started = r; });
    // If the wait gives up before the callback runs, started stays empty and the outcome reports
    // noActiveSession.
    runUntil([&] { return started.has_value(); });
    if (!started || !started->ok()) {
        outcome.error = started ? started->error() : DictationServiceError::noActiveSession();
        return outcome;
    }
    // A failed playback cancels the session so it is not left recording, and it is reported as
    // microphoneUnavailable.
    if (!playInto(file, sink)) {
        service().cancelActiveSession();
        outcome.error = DictationServiceError::microphoneUnavailable();
        return outcome;
    }
    std::optional<SessionResult<QString>> finished;
    // The timer starts just before the release, so releaseToTextSeconds spans release to final
    // text, with nanoseconds divided by 1e9.
    QElapsedTimer timer;
    timer.start();
    service().releaseHoldToTalk([&](SessionResult<QString> r) {
        outcome.releaseToTextSeconds = double(timer.nsecsElapsed()) / 1e9;
        finished = r;
    });
    // No answer within 120 s is reported as transcriptionFailed.
    runUntil([&] { return finished.has_value(); }, std::chrono::seconds(120));
    if (!finished)
        outcome.error = DictationServiceError::transcriptionFailed();
    else if (finished->ok())
        outcome.text = finished->value();
    else
        outcome.error = finished->error();
    // Every path sets exactly one of text or error.
    return outcome;
}

} // namespace kelvara::test
