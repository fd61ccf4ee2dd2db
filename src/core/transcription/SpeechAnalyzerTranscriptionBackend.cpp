/*
 * Makes sure the speech model for a locale is installed, then transcribes audio files with the
 * platform speech engine. Each step of the asset path (status, install request, reservation) is
 * written to the shared diagnostics store, and its summary goes into the failure texts.
 * ensureAssets is the common path: it checks the status, reserves the locale and makes up to two
 * install requests, each watched for stalls. It then polls in waitForInstallation until the model
 * is installed or a deadline passes. prepareAssets, prepareAssetsReportingProgress and transcribe
 * differ in their wait cap, in progress reporting and in what follows.
 */
#include "core/transcription/SpeechAnalyzerTranscriptionBackend.h"

#include "core/common/Clock.h"
#include "core/common/Logging.h"
#include "core/transcription/CancellationToken.h"
#include "core/transcription/DownloadStallDetector.h"
#include "core/transcription/SpeechModelDiagnosticsStore.h"
#include "core/transcription/SpeechModelInstallPolicy.h"
#include "core/transcription/SpeechResultCollector.h"
#include "core/transcription/TranscriptionError.h"
#include "platform/speech/SpeechEngineError.h"

#include <condition_variable>
#include <mutex>
#include <thread>

Q_LOGGING_CATEGORY(lcSpeechAnalyzer, "com.kelvara.SpeechAnalyzer")

namespace kelvara {

namespace {
const QString kFallbackLocale = QStringLiteral("en_US");

void logLine(const QString& line) { Logging::plain(QStringLiteral("SpeechAnalyzer: ") + line); }
} // namespace

SpeechAnalyzerTranscriptionBackend& SpeechAnalyzerTranscriptionBackend::shared()
{
    // One instance for the process, built on the first call from the shared engine, the system
    // clock and the shared diagnostics store.
    static SpeechAnalyzerTranscriptionBackend backend(SpeechEngine::shared(), Clock::system(), SpeechModelDiagnosticsStore::shared());
    return backend;
}

SpeechAnalyzerTranscriptionBackend::SpeechAnalyzerTranscriptionBackend(SpeechEngine& engine, Clock& clock,
                                                                       SpeechModelDiagnosticsStore& diagnostics)
    : engine_(engine), clock_(clock), diagnostics_(diagnostics)
{
}

QString SpeechAnalyzerTranscriptionBackend::statusName(SpeechAssetStatus status)
{
    switch (status) {
    case SpeechAssetStatus::unsupported: return QStringLiteral("unsupported");
    case SpeechAssetStatus::supported: return QStringLiteral("supported but not installed");
    case SpeechAssetStatus::downloading: return QStringLiteral("downloading");
    case SpeechAssetStatus::installed: return QStringLiteral("installed");
    case SpeechAssetStatus::other: break;
    }
    return QStringLiteral("unknown");
}

// field points at one optional text member of the diagnostics, so each caller chooses which entry
// to overwrite; the others stay as they were.
void SpeechAnalyzerTranscriptionBackend::record(std::optional<QString> SpeechModelDiagnostics::*field, const QString& text)
{
    diagnostics_.update([&](SpeechModelDiagnostics& d) { d.*field = text; });
}

// For example, downloading and en_US give "System speech assets are downloading for en_US — "
// followed by the current diagnostics summary.
QString SpeechAnalyzerTranscriptionBackend::failureReason(SpeechAssetStatus status, const QString& locale)
{
    return QStringLiteral("System speech assets are ") + statusName(status) + QStringLiteral(" for ") + locale
           + QStringLiteral(" — ") + diagnostics_.snapshot().summary();
}

// The requested locale is tried first, then the fixed fallback. When the engine supports neither,
// the thrown speechAnalyzerUnavailable becomes the download service's unsupported state.
QString SpeechAnalyzerTranscriptionBackend::supportedLocale(const QString& requested)
{
    if (const auto locale = engine_.supportedLocale(requested))
        return *locale;
    if (const auto locale = engine_.supportedLocale(kFallbackLocale))
        return *locale;
    throw TranscriptionError::speechAnalyzerUnavailable(QStringLiteral("No compatible SpeechTranscriber locale is available."));
}

// Never throws: an unavailable engine and a locale that can't be resolved both read as
// unsupported, and the engine's other status reads as unknown.
SpeechModelAvailability SpeechAnalyzerTranscriptionBackend::modelAvailability(const QString& locale)
{
    if (!engine_.isAvailable())
        return SpeechModelAvailability::unsupported;
    QString resolved;
    try {
        resolved = supportedLocale(locale);
    } catch (const std::exception&) {
        return SpeechModelAvailability::unsupported;
    }
    const SpeechAssetStatus status = engine_.assetStatus(resolved);
    record(&SpeechModelDiagnostics::assetStatus, statusName(status));
    switch (status) {
    case SpeechAssetStatus::installed: return SpeechModelAvailability::installed;
    case SpeechAssetStatus::supported: return SpeechModelAvailability::notInstalled;
    case SpeechAssetStatus::downloading: return SpeechModelAvailability::downloading;
    case SpeechAssetStatus::unsupported: return SpeechModelAvailability::unsupported;
    case SpeechAssetStatus::other: break;
    }
    return SpeechModelAvailability::unknown;
}

void SpeechAnalyzerTranscriptionBackend::prepareAssets(const QString& locale, const CancellationToken* cancel)
{
    // Only the base wait applies, and no progress is reported.
    ensureAssets(supportedLocale(locale), kBaseWaitSeconds, {}, cancel);
}

void SpeechAnalyzerTranscriptionBackend::prepareAssetsReportingProgress(const QString& locale, const ProgressCallback& onProgress,
                                                                        const CancellationToken* cancel)
{
    ensureAssets(supportedLocale(locale), kDownloadServiceWaitCapSeconds, onProgress, cancel);
    // 1.0 is sent only after ensureAssets returns normally, so listeners see full progress even
    // when the model was already installed and nothing was downloaded.
    if (onProgress)
        onProgress(1.0);
}

void SpeechAnalyzerTranscriptionBackend::ensureAssets(const QString& locale, double downloadWaitCap,
                                                      const ProgressCallback& onProgress, const CancellationToken* cancel)
{
    SpeechAssetStatus status = engine_.assetStatus(locale);
    record(&SpeechModelDiagnostics::assetStatus, statusName(status));
    switch (status) {
    case SpeechAssetStatus::unsupported:
        throw TranscriptionError::speechAnalyzerAssetsUnavailable(failureReason(status, locale));
    // An installed model needs no install request: the locale is only reserved, and the function
    // returns at once.
    case SpeechAssetStatus::installed:
        closingReservation(locale);
        return;
    case SpeechAssetStatus::supported:
    case SpeechAssetStatus::downloading:
        reserveForInstall(locale);
        break;
    case SpeechAssetStatus::other:
        throw TranscriptionError::speechAnalyzerAssetsUnavailable(QStringLiteral("Unknown system speech asset status for ") + locale
                                                                  + QStringLiteral(" — ") + diagnostics_.snapshot().summary()
                                                                  + QStringLiteral("."));
    }

    // Used when the download itself fails. The failure is recorded and the loop ends, but the wait
    // below still runs, so a model installed by other means still counts.
    auto requestFailed = [&](const std::exception& error) {
        const QString description = errorDescription(error);
        record(&SpeechModelDiagnostics::installRequest, QStringLiteral("failed: ") + description);
        logLine(QStringLiteral("asset install request failed for %1: %2 — waiting for a system install anyway").arg(locale, description));
    };

    // At most two install requests. A stall on the first gets a fresh request; a stall on the
    // second ends with an error unless the model has become installed meanwhile.
    for (int attempt = 1; attempt <= 2; ++attempt) {
        std::shared_ptr<AssetInstallationRequest> request;
        try {
            request = engine_.installationRequest(locale);
        } catch (const std::exception& error) {
            // Nothing will install the model (on Linux a person installs the package): waiting
            // would only hold every chunk of the meeting for minutes.
            const QString description = errorDescription(error);
            record(&SpeechModelDiagnostics::installRequest, QStringLiteral("failed: ") + description);
            logLine(QStringLiteral("asset install request failed for %1: %2").arg(locale, description));
            // The status is read again, so a model that became installed while the request was
            // refused still counts.
            status = engine_.assetStatus(locale);
            record(&SpeechModelDiagnostics::assetStatus, statusName(status));
            if (status != SpeechAssetStatus::installed)
                throw TranscriptionError::speechAnalyzerAssetsUnavailable(failureReason(status, locale));
            closingReservation(locale);
            return;
        }
        // Without a request object there is no download of our own to watch. The progress callback
        // gets an absent fraction and the code only waits.
        if (!request) {
            record(&SpeechModelDiagnostics::installRequest, QStringLiteral("nil (a download is already in flight elsewhere)"));
            if (onProgress)
                onProgress(std::nullopt);
            break;
        }
        record(&SpeechModelDiagnostics::installRequest,
               attempt == 1 ? QStringLiteral("granted") : QStringLiteral("granted (fresh request after a stalled download)"));
        bool stalled = false;
        try {
            stalled = downloadGuardingAgainstStall(request, locale, onProgress);
        } catch (const std::exception& error) {
            requestFailed(error);
            break;
        }
        // The install ended without error, so the code goes on to the wait, which confirms the
        // status.
        if (!stalled)
            break;
        record(&SpeechModelDiagnostics::installRequest,
               QStringLiteral("stalled (attempt %1: no progress and no active download for 5 min)").arg(attempt));
        logLine(QStringLiteral("install for %1 made no progress (attempt %2)").arg(locale).arg(attempt));
        // On a second stall with the model installed, the loop ends and the wait below returns at
        // once.
        if (attempt == 2) {
            status = engine_.assetStatus(locale);
            record(&SpeechModelDiagnostics::assetStatus, statusName(status));
            if (status != SpeechAssetStatus::installed) {
                throw TranscriptionError::speechAnalyzerAssetsUnavailable(
                    QStringLiteral("The speech model download kept making no progress. Check your internet connection and try again — ")
                    + diagnostics_.snapshot().summary());
            }
        }
    }

    // Every path out of the loop that didn't throw ends here; this wait throws unless the model
    // shows as installed.
    waitForInstallation(locale, downloadWaitCap, cancel);
    closingReservation(locale);
}

void SpeechAnalyzerTranscriptionBackend::waitForInstallation(const QString& locale, double downloadWaitCap,
                                                             const CancellationToken* cancel)
{
    SpeechAssetStatus status = engine_.assetStatus(locale);
    const QDateTime first = clock_.now();
    const QDateTime baseDeadline = first.addMSecs(qint64(kBaseWaitSeconds * 1000));
    // Both deadlines count from the first reading. The max keeps the download deadline no earlier
    // than the base one, so a cap below the base gives both the same deadline.
    const QDateTime downloadDeadline = first.addMSecs(qint64(std::max(downloadWaitCap, kBaseWaitSeconds) * 1000));
    while (status != SpeechAssetStatus::installed) {
        // The deadline is chosen again on each pass. A status that stops reading downloading falls
        // back to the base deadline, which may already have passed. Reaching a deadline exactly
        // ends the wait.
        const QDateTime& deadline = status == SpeechAssetStatus::downloading ? downloadDeadline : baseDeadline;
        if (!(clock_.now() < deadline))
            break;
        // With a token, the poll sleep ends early on cancellation and the wait throws
        // CancellationError; without one it sleeps the full interval.
        if (cancel) {
            if (!cancel->sleepFor(clock_, kWaitPollMs))
                throw CancellationError();
        } else {
            clock_.sleepFor(kWaitPollMs);
        }
        status = engine_.assetStatus(locale);
    }
    record(&SpeechModelDiagnostics::assetStatus, statusName(status));
    if (status != SpeechAssetStatus::installed)
        throw TranscriptionError::speechAnalyzerAssetsUnavailable(failureReason(status, locale));
}

// The reservation after the install is advisory: a refusal or an exception is only recorded and
// logged, never thrown.
void SpeechAnalyzerTranscriptionBackend::closingReservation(const QString& locale)
{
    try {
        if (engine_.reserve(locale)) {
            record(&SpeechModelDiagnostics::reservation, QStringLiteral("reserved"));
            logLine(QStringLiteral("asset reservation granted for %1").arg(locale));
        } else {
            record(&SpeechModelDiagnostics::reservation, QStringLiteral("declined"));
            logLine(QStringLiteral("asset reservation declined for %1 — proceeding (assets installed; reservation is advisory)").arg(locale));
        }
    } catch (const std::exception& error) {
        const QString description = errorDescription(error);
        record(&SpeechModelDiagnostics::reservation, QStringLiteral("failed: ") + description);
        logLine(QStringLiteral("asset reservation failed for %1: %2 — proceeding (assets installed; reservation is advisory)")
                    .arg(locale, description));
    }
}

// A granted reservation or an exception ends the function at once. Only a plain refusal leads to
// releasing the locales the install policy picks and one more reserve call.
void SpeechAnalyzerTranscriptionBackend::reserveForInstall(const QString& locale)
{
    try {
        if (engine_.reserve(locale)) {
            record(&SpeechModelDiagnostics::reservation, QStringLiteral("reserved (pre-install)"));
            logLine(QStringLiteral("reserved %1 ahead of install").arg(locale));
            return;
        }
    } catch (const std::exception& error) {
        const QString description = errorDescription(error);
        record(&SpeechModelDiagnostics::reservation, QStringLiteral("failed: ") + description);
        logLine(QStringLiteral("asset reservation failed for %1: %2 — attempting install anyway").arg(locale, description));
        return;
    }
    const QStringList held = engine_.reservedLocales();
    const QStringList toRelease = SpeechModelInstallPolicy::localesToRelease(held, locale);
    const QString heldText = held.join(u',');
    const int maximum = engine_.maximumReservedLocales();
    logLine(QStringLiteral("reservation declined for %1 (held: %2; max %3) — releasing %4 and retrying")
                .arg(locale, heldText)
                .arg(maximum)
                .arg(toRelease.size()));
    const QString declined = QStringLiteral("declined (held: %1; max %2)").arg(heldText).arg(maximum);
    // When the policy picks nothing to release, the refusal is recorded and no second reserve call
    // is made.
    if (toRelease.isEmpty()) {
        record(&SpeechModelDiagnostics::reservation, declined);
        return;
    }
    for (const QString& other : toRelease)
        engine_.release(other);
    // An exception on the second reserve call counts as a refusal, so the same declined text is
    // recorded.
    bool granted = false;
    try {
        granted = engine_.reserve(locale);
    } catch (const std::exception&) {
        granted = false;
    }
    record(&SpeechModelDiagnostics::reservation,
           granted ? QStringLiteral("reserved (after releasing %1 other locale(s))").arg(toRelease.size()) : declined);
}

// Runs the install on one thread and a watcher on another. It returns true only when the install
// failed after the watcher cancelled it for a stall, and false when the install ended without
// error. Any other install failure is rethrown on the calling thread.
bool SpeechAnalyzerTranscriptionBackend::downloadGuardingAgainstStall(const std::shared_ptr<AssetInstallationRequest>& request,
                                                                     const QString& locale, const ProgressCallback& onProgress)
{
    struct Guard {
        std::mutex mutex;
        std::condition_variable wake;
        bool stalled = false;
        bool watcherCancelled = false;
    };
    auto guard = std::make_shared<Guard>();

    std::exception_ptr failure;
    // request and failure are captured by reference, which holds because this thread is joined
    // before the function returns.
    std::thread install([&request, &failure] {
        try {
            request->downloadAndInstall();
        } catch (...) {
            failure = std::current_exception();
        }
    });

    // The watcher shares the guard and copies request, locale and onProgress, so it doesn't depend
    // on this function's locals.
    std::thread watcher([this, guard, request, locale, onProgress] {
        DownloadStallDetector detector(kStallTimeoutSeconds, clock_.now());
        {
            std::lock_guard lock(guard->mutex);
            // Checked once before the loop, so a watcher that starts after cancellation returns
            // without a single tick.
            if (guard->watcherCancelled)
                return;
        }
        int tick = 0;
        double lastLogged = -1.0;
        for (;;) {
            {
                // A sleep cut short by cancellation still runs this tick; the check below ends it.
                std::unique_lock lock(guard->mutex);
                clock_.waitUntil(lock, guard->wake, clock_.elapsedMs() + kWatcherTickMs, [&] { return guard->watcherCancelled; });
            }
            ++tick;
            const double fraction = request->fractionCompleted();
            if (onProgress)
                onProgress(fraction);
            // lastLogged starts at -1, so the first tick always logs. After that a line appears
            // once the fraction has grown by at least 0.1; for example 0.05 logs, and the next
            // line comes at 0.15 or more.
            if (fraction - lastLogged >= 0.1) {
                logLine(QStringLiteral("model download for %1 at %2%").arg(locale, QString::asprintf("%.0f", fraction * 100.0)));
                lastLogged = fraction;
            }
            // The engine status and the stall detector are consulted only on every seventh tick
            // (7, 14, 21…), while the progress callback runs on every tick.
            if (tick % 7 == 0) {
                const bool downloading = engine_.assetStatus(locale) == SpeechAssetStatus::downloading;
                if (detector.note(fraction, downloading, clock_.now())) {
                    {
                        std::lock_guard lock(guard->mutex);
                        guard->stalled = true;
                    }
                    // If the cancelled install then throws, the function reports a stall; if it
                    // returns normally, it reports success.
                    request->cancel();
                    return;
                }
            }
            std::lock_guard lock(guard->mutex);
            if (guard->watcherCancelled)
                return;
        }
    });

    // The install thread alone decides when this function returns. The watcher is then flagged and
    // woken from its tick wait, so the join doesn't wait out a full tick.
    install.join();
    bool stalled = false;
    {
        std::lock_guard lock(guard->mutex);
        stalled = guard->stalled;
        guard->watcherCancelled = true;
    }
    guard->wake.notify_all();
    watcher.join();

    // A stall flag without an install failure is ignored, because the install finished.
    if (!failure)
        return false;
    if (stalled)
        return true;
    std::rethrow_exception(failure);
}

QList<SpeechAnalyzerSegment> SpeechAnalyzerTranscriptionBackend::transcribe(const QString& audioPath, const QString& locale,
                                                                           const QStringList& contextStrings,
                                                                           const std::function<void(double)>& onAudioTimeProcessed,
                                                                           const CancellationToken* cancel,
                                                                           const std::vector<float>& leadIn,
                                                                           double reportedLeadInSeconds)
{
    // Every transcription first ensures the model with the base wait and no progress reports, so
    // it can block until the model is installed or throw the asset error.
    if (!engine_.isAvailable())
        throw TranscriptionError::speechAnalyzerUnavailable(QStringLiteral("The speech recogniser is not available on this computer."));
    const QString resolved = supportedLocale(locale);
    ensureAssets(resolved, kBaseWaitSeconds, {}, cancel);

    SpeechResultCollector collector(onAudioTimeProcessed);
    SpeechAnalysisRequest request;
    request.audioPath = audioPath;
    request.locale = resolved;
    request.contextualStrings = contextStrings;
    // A null token means the analysis is never cancelled.
    request.isCancelled = [cancel] { return cancel && cancel->isCancelled(); };
    request.leadIn = leadIn;
    request.reportedLeadInSeconds = reportedLeadInSeconds;
    SpeechAnalysisReport report;
    try {
        report = engine_.analyzeFile(request, [&collector](const SpeechResult& result) { collector.add(result); });
    } catch (const SpeechEngineError& error) {
        // Only the engine's cancelled kind becomes CancellationError; its other errors pass on
        // unchanged.
        if (error.kind() == SpeechEngineError::Kind::cancelled)
            throw CancellationError();
        throw;
    }

    // The diagnostics are written only when the list changed, and it is logged only when it is not
    // empty, so files with the same unrecognised words don't log it again.
    if (diagnostics_.snapshot().unrecognizableContextWords != report.unrecognizableContextWords) {
        diagnostics_.update([&](SpeechModelDiagnostics& d) { d.unrecognizableContextWords = report.unrecognizableContextWords; });
        if (!report.unrecognizableContextWords.isEmpty())
            qCInfo(lcSpeechAnalyzer) << "contextual words the speech model can't recognise:"
                                     << report.unrecognizableContextWords.join(QStringLiteral(", "));
    }
    return collector.finish();
}

} // namespace kelvara
