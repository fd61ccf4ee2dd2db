/*
 * Finds a complete speech model among the configured directories, answers locale and asset
 * queries, and lends out PocketSphinxDecoder objects from a pool capped at maxDecoders. acquire()
 * and giveBack() share one mutex and condition variable: acquire reuses an idle decoder, loads a
 * new one while a slot is free, or waits for one to come back. giveBack() stamps the time of last
 * use and arms one timer, and releaseIfIdle() unloads every decoder once all have sat idle for
 * idleReleaseMs. analyzeFile() reads the audio, borrows a decoder, feeds it the lead-in and then
 * the file in one-second steps, and always returns the decoder when it finishes or throws.
 */
#include "platform/speech/PocketSphinxSpeechEngine.h"

#include "core/common/AppPaths.h"
#include "core/common/DefaultsStore.h"
#include "platform/audio/AudioConverter.h"
#include "platform/speech/PocketSphinxDecoder.h"
#include "platform/speech/SpeechAudioReader.h"
#include "platform/speech/SpeechEngineError.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <cmath>

#include <malloc.h>

namespace kelvara {

namespace {
constexpr std::size_t kFeedSamples = 16000; // one second per step between cancellation checks
}

SpeechEngine& SpeechEngine::shared()
{
    // Never destroyed: a transcription task may still hold a decoder while the process exits.
    static auto* engine = new PocketSphinxSpeechEngine(PocketSphinxSpeechEngine::defaultSettings());
    return *engine;
}

// A configured directory replaces the built-in search list entirely, so if it is incomplete
// modelDirectory() finds nothing, even when a packaged model is installed.
PocketSphinxSpeechEngine::Settings PocketSphinxSpeechEngine::defaultSettings()
{
    Settings settings;
    const QString configured = DefaultsStore::shared().stringValue(QString::fromLatin1(kModelDirectoryKey)).trimmed();
    if (!configured.isEmpty()) {
        settings.modelDirectories << configured;
        return settings;
    }
    settings.modelDirectories << AppPaths::dataFolder() + QStringLiteral("/speech-model/en-us")
                              << QStringLiteral("/usr/share/pocketsphinx/model/en-us");
    return settings;
}

// Below one, acquire's check of loaded plus loading decoders against the limit could never pass,
// and every caller would wait forever.
PocketSphinxSpeechEngine::PocketSphinxSpeechEngine(Settings settings, Clock& clock) : settings_(std::move(settings)), clock_(clock)
{
    if (settings_.maxDecoders < 1)
        settings_.maxDecoders = 1;
}

// Cancels a pending idle check, whose callback captures this engine.
PocketSphinxSpeechEngine::~PocketSphinxSpeechEngine()
{
    std::lock_guard lock(mutex_);
    if (releaseTimer_)
        clock_.cancel(releaseTimer_);
}

int PocketSphinxSpeechEngine::loadedDecoders()
{
    std::lock_guard lock(mutex_);
    return int(decoders_.size());
}

// Every listed file must be a readable, non-empty file, and at least one of the two mixture-weight
// forms must be readable; that one may be empty.
bool PocketSphinxSpeechEngine::isCompleteModel(const QString& dir)
{
    const QDir d(dir);
    const QStringList required = {QStringLiteral("en-us.lm.bin"),        QStringLiteral("cmudict-en-us.dict"),
                                  QStringLiteral("en-us/mdef"),          QStringLiteral("en-us/means"),
                                  QStringLiteral("en-us/variances"),     QStringLiteral("en-us/transition_matrices"),
                                  QStringLiteral("en-us/feat.params"),   QStringLiteral("en-us/noisedict")};
    for (const QString& name : required) {
        const QFileInfo info(d.filePath(name));
        if (!info.isFile() || !info.isReadable() || info.size() == 0)
            return false;
    }
    const QFileInfo sendump(d.filePath(QStringLiteral("en-us/sendump")));
    const QFileInfo weights(d.filePath(QStringLiteral("en-us/mixture_weights")));
    return (sendump.isFile() && sendump.isReadable()) || (weights.isFile() && weights.isReadable());
}

QString PocketSphinxSpeechEngine::modelDirectory() const
{
    for (const QString& dir : settings_.modelDirectories)
        if (isCompleteModel(dir))
            return dir;
    return {};
}

// The codeset and modifier are cut off and hyphens become underscores before a case-insensitive
// match: "en-US.UTF-8" becomes "en_US" and matches, "en@euro" becomes "en" and matches, and
// "en_GB" gives nullopt.
std::optional<QString> PocketSphinxSpeechEngine::supportedLocale(const QString& requested) const
{
    QString id = requested.trimmed();
    id = id.left(id.indexOf(u'.') >= 0 ? id.indexOf(u'.') : id.size());
    id = id.left(id.indexOf(u'@') >= 0 ? id.indexOf(u'@') : id.size());
    id.replace(u'-', u'_');
    const QString lower = id.toLower();
    if (lower == QLatin1String("en_us") || lower == QLatin1String("en"))
        return QString::fromLatin1(kLocale);
    return std::nullopt;
}

SpeechAssetStatus PocketSphinxSpeechEngine::assetStatus(const QString& locale)
{
    if (!supportedLocale(locale))
        return SpeechAssetStatus::unsupported;
    // "supported" means the locale is recognised but no directory holds a complete model.
    return modelDirectory().isEmpty() ? SpeechAssetStatus::supported : SpeechAssetStatus::installed;
}

// There is no installer, so this always throws, naming the package to install.
std::shared_ptr<AssetInstallationRequest> PocketSphinxSpeechEngine::installationRequest(const QString& locale)
{
    Q_UNUSED(locale);
    throw SpeechEngineError(SpeechEngineError::Kind::assetInstallationUnavailable,
                            QStringLiteral("Kelvara can’t install the speech model by itself. Install the package %1 "
                                           "(sudo apt install %1), then try again.")
                                .arg(QString::fromLatin1(kModelPackage)));
}

// Only records the locale and always succeeds; no decoder is loaded here.
bool PocketSphinxSpeechEngine::reserve(const QString& locale)
{
    std::lock_guard lock(mutex_);
    reserved_.insert(locale);
    return true;
}

QStringList PocketSphinxSpeechEngine::reservedLocales()
{
    std::lock_guard lock(mutex_);
    QStringList list(reserved_.begin(), reserved_.end());
    list.sort();
    return list;
}

void PocketSphinxSpeechEngine::release(const QString& locale)
{
    std::lock_guard lock(mutex_);
    reserved_.remove(locale);
}

// Idle decoders are reused last-in first-out. loading_ counts loads in progress, so callers that
// load at the same time never exceed maxDecoders together.
PocketSphinxDecoder* PocketSphinxSpeechEngine::acquire()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        if (!idle_.empty()) {
            PocketSphinxDecoder* decoder = idle_.back();
            idle_.pop_back();
            return decoder;
        }
        if (int(decoders_.size()) + loading_ < settings_.maxDecoders) {
            ++loading_;
            // The lock is dropped for the slow load, so other callers can still take idle decoders
            // or queue up in the meantime.
            lock.unlock();
            std::unique_ptr<PocketSphinxDecoder> decoder;
            try {
                const QString dir = modelDirectory();
                if (dir.isEmpty()) {
                    throw SpeechEngineError(SpeechEngineError::Kind::modelUnavailable,
                                            QStringLiteral("The speech model is not installed (package %1).")
                                                .arg(QString::fromLatin1(kModelPackage)));
                }
                decoder = std::make_unique<PocketSphinxDecoder>(
                    dir, settings_.contextWeight, settings_.decoderArguments,
                    DecoderTuning{settings_.pauseMs, settings_.maxSegmentSeconds, settings_.cmnWindowSeconds});
            } catch (...) {
                // A failed load frees its slot, and every waiter is woken because any of them may
                // now try a load of its own.
                lock.lock();
                --loading_;
                freed_.notify_all();
                throw;
            }
            lock.lock();
            --loading_;
            decoders_.push_back(std::move(decoder));
            return decoders_.back().get();
        }
        // Another analysis holds every decoder; it gives one back when its file is done.
        freed_.wait(lock);
    }
}

// Only one release timer is pending at a time. It is armed when none exists, and the waiter is
// notified after the lock is released.
void PocketSphinxSpeechEngine::giveBack(PocketSphinxDecoder* decoder)
{
    {
        std::lock_guard lock(mutex_);
        idle_.push_back(decoder);
        lastUseMs_ = clock_.elapsedMs();
        if (settings_.idleReleaseMs > 0 && !releaseTimer_)
            releaseTimer_ = clock_.after(settings_.idleReleaseMs, [this] { releaseIfIdle(); });
    }
    freed_.notify_one();
}

// Clearing releaseTimer_ first lets giveBack() arm a fresh timer once this check has ended.
void PocketSphinxSpeechEngine::releaseIfIdle()
{
    std::vector<std::unique_ptr<PocketSphinxDecoder>> released;
    {
        std::lock_guard lock(mutex_);
        releaseTimer_ = 0;
        if (decoders_.empty())
            return;
        const qint64 quiet = clock_.elapsedMs() - lastUseMs_;
        const bool allIdle = idle_.size() == decoders_.size() && loading_ == 0;
        if (!allIdle || quiet < settings_.idleReleaseMs) {
            // In use, or used since: looked at again a full period after the last use.
            const qint64 wait = allIdle ? settings_.idleReleaseMs - quiet : settings_.idleReleaseMs;
            releaseTimer_ = clock_.after(std::max<qint64>(1, wait), [this] { releaseIfIdle(); });
            return;
        }
        // The decoders are moved out so that they are destroyed at the clear below, after the
        // mutex is unlocked, and the slow teardown blocks no caller.
        released = std::move(decoders_);
        decoders_.clear();
        idle_.clear();
    }
    released.clear();
    // The model's many small blocks go back to the system, not only to the allocator.
    malloc_trim(0);
}

void PocketSphinxSpeechEngine::preload()
{
    giveBack(acquire());
}

// Cancellation is polled before each step of reading and throws SpeechEngineError cancelled.
// Results reach onResult from the decoder as each utterance is decoded.
SpeechAnalysisReport PocketSphinxSpeechEngine::analyzeFile(const SpeechAnalysisRequest& request,
                                                           const std::function<void(const SpeechResult&)>& onResult)
{
    auto cancelled = [&request] { return request.isCancelled && request.isCancelled(); };
    auto stopIfCancelled = [&] {
        if (cancelled())
            throw SpeechEngineError(SpeechEngineError::Kind::cancelled, QStringLiteral("The analysis was cancelled."));
    };

    SpeechAudioReader reader(request.audioPath);
    reader.prepare();
    stopIfCancelled();
    SpeechAnalysisReport report;
    if (reader.sourceFrames() <= 0)
        return report; // nothing to hear; no need to load a decoder

    PocketSphinxDecoder* decoder = acquire();
    // Returns the decoder on every exit, including useContext() failing or a cancellation being
    // thrown.
    struct Lease {
        PocketSphinxSpeechEngine* engine;
        PocketSphinxDecoder* decoder;
        ~Lease() { engine->giveBack(decoder); }
    } lease{this, decoder};

    report.unrecognizableContextWords = decoder->useContext(request.contextualStrings);
    // The lead-in in whole frames, so the file starts on a frame of its own.
    const std::size_t frameSamples = std::size_t(decoder->samplesPerFrame());
    // Only whole frames of the lead-in are kept, taken from its end so that it runs right up to
    // the file's start. With 160 samples per frame, 4050 samples keep the last 4000 (25 frames)
    // and drop the first 50.
    const std::size_t leadInFrames = request.leadIn.size() / frameSamples;
    std::vector<int16_t> leadIn(leadInFrames * frameSamples);
    if (!leadIn.empty())
        floatToInt16(request.leadIn.data() + (request.leadIn.size() - leadIn.size()), qint64(leadIn.size()), leadIn.data());
    // Words in the last reportedLeadInSeconds of the lead-in were left to this file by the piece
    // before it.
    const double asked = std::isfinite(request.reportedLeadInSeconds) ? request.reportedLeadInSeconds : 0.0;
    // A non-finite request counts as zero, and no more can be reported than the kept lead-in
    // holds.
    const double reported = std::clamp(asked, 0.0, double(leadIn.size()) / SpeechAudioReader::kTargetRate);
    const int reportedFrames = int(std::lround(reported * SpeechAudioReader::kTargetRate / double(frameSamples)));
    // The origin sits at the file's first frame, while reporting starts reportedFrames earlier,
    // inside the lead-in, so the words left over by the previous piece are reported too.
    decoder->begin(int(leadInFrames), int(leadInFrames) - reportedFrames);
    std::vector<int16_t> samples;
    samples.reserve(kFeedSamples);
    if (!leadIn.empty())
        decoder->feed(leadIn.data(), leadIn.size(), onResult);
    for (;;) {
        stopIfCancelled();
        samples.clear();
        // A read of zero samples marks the end of the file. Each step is at most kFeedSamples, so
        // a cancellation is noticed within about one second of audio.
        if (reader.read(samples, kFeedSamples) == 0)
            break;
        decoder->feed(samples.data(), samples.size(), onResult);
    }
    // Flushes the utterance still open. A cancelled analysis throws before this point, so end() is
    // not called and its last results are not reported.
    decoder->end(onResult);
    return report;
}

} // namespace kelvara
