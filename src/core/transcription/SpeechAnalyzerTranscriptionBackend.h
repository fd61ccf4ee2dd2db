#pragma once

#include "core/transcription/SpeechAnalyzerSegment.h"
#include "core/transcription/SpeechModelDiagnostics.h"
#include "core/transcription/SpeechModelAvailability.h"
#include "platform/speech/SpeechEngine.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace kelvara {

class CancellationToken;
class Clock;
class SpeechModelDiagnosticsStore;

// The speech back end: the model's availability and installation, and the transcription of one
// audio file, on the device's speech engine. Keeps no state between calls except what it writes
// into the diagnostics store; every operation may run on any worker thread, several at once. The
// blocking ones must not run on the main thread.
class SpeechAnalyzerTranscriptionBackend {
public:
    // An optional fraction of the download; nothing when a download runs but its amount is unknown.
    using ProgressCallback = std::function<void(std::optional<double>)>;

    static SpeechAnalyzerTranscriptionBackend& shared();
    SpeechAnalyzerTranscriptionBackend(SpeechEngine& engine, Clock& clock, SpeechModelDiagnosticsStore& diagnostics);

    // The model's availability for locale; never throws. Records the asset status it read.
    SpeechModelAvailability modelAvailability(const QString& locale);
    // Makes sure the model is installed, waiting at most 180 s for an installation; when the
    // installation cannot even be requested, it fails at once instead of waiting. Throws
    // TranscriptionError (speechAnalyzerUnavailable, speechAnalyzerAssetsUnavailable) or, when
    // cancel is cancelled during a wait, CancellationError.
    void prepareAssets(const QString& locale, const CancellationToken* cancel = nullptr);
    // The same with a wait of up to two hours while a download runs, reporting its progress on a
    // worker thread, and 1.0 once more at the end.
    void prepareAssetsReportingProgress(const QString& locale, const ProgressCallback& onProgress,
                                        const CancellationToken* cancel = nullptr);
    // Transcribes one file into segments sorted by start, after making sure the model is
    // installed. contextStrings bias recognition (callers end them with the whole custom
    // vocabulary). onAudioTimeProcessed gets the seconds analysed so far, on this thread. Throws
    // TranscriptionError, AudioPlatformError (a missing or unreadable file), SpeechEngineError (the
    // recogniser's failures) or CancellationError; never returns a partial list. leadIn: audio
    // heard just before the file, reportedLeadInSeconds: its end whose words are the file's (see
    // SpeechAnalysisRequest).
    QList<SpeechAnalyzerSegment> transcribe(const QString& audioPath, const QString& locale, const QStringList& contextStrings,
                                            const std::function<void(double)>& onAudioTimeProcessed = {},
                                            const CancellationToken* cancel = nullptr,
                                            const std::vector<float>& leadIn = {},
                                            double reportedLeadInSeconds = 0);

    // The text stored for an asset status: "unsupported", "supported but not installed",
    // "downloading", "installed", "unknown".
    static QString statusName(SpeechAssetStatus status);

    static constexpr double kStallTimeoutSeconds = 300;
    static constexpr double kBaseWaitSeconds = 180;
    static constexpr double kDownloadServiceWaitCapSeconds = 7200;
    static constexpr qint64 kWaitPollMs = 2000;
    static constexpr qint64 kWatcherTickMs = 300;

private:
    QString supportedLocale(const QString& requested);
    void ensureAssets(const QString& locale, double downloadWaitCap, const ProgressCallback& onProgress,
                      const CancellationToken* cancel);
    void reserveForInstall(const QString& locale);
    bool downloadGuardingAgainstStall(const std::shared_ptr<AssetInstallationRequest>& request, const QString& locale,
                                      const ProgressCallback& onProgress);
    void waitForInstallation(const QString& locale, double downloadWaitCap, const CancellationToken* cancel);
    void closingReservation(const QString& locale);
    QString failureReason(SpeechAssetStatus status, const QString& locale);
    void record(std::optional<QString> SpeechModelDiagnostics::*field, const QString& text);

    SpeechEngine& engine_;
    Clock& clock_;
    SpeechModelDiagnosticsStore& diagnostics_;
};

} // namespace kelvara
