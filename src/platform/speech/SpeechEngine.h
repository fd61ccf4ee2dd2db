#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace kelvara {

// The status of the speech assets (the model for one locale) as the engine reports it. `other`
// stands for any answer the system does not name.
enum class SpeechAssetStatus { unsupported, supported, downloading, installed, other };
const char* toString(SpeechAssetStatus status);

// One recognition result: a piece of text with its time range in the file, in seconds. Interim
// (non-final) results may be reported before the final one of the same stretch.
struct SpeechResult {
    QString text;
    double startSeconds = 0;
    double endSeconds = 0;
    bool isFinal = true;
};

// An installation of missing assets. downloadAndInstall() blocks until the assets are installed
// (returns) or the installation fails or is cancelled (throws). The fraction may be read from any
// thread while it runs.
class AssetInstallationRequest {
public:
    virtual ~AssetInstallationRequest() = default;
    virtual void downloadAndInstall() = 0;
    // 0 to 1.
    virtual double fractionCompleted() const = 0;
    // Makes a running downloadAndInstall() throw soon. Any thread.
    virtual void cancel() = 0;
};

struct SpeechAnalysisRequest {
    QString audioPath;
    QString locale; // an identifier that supportedLocale() answered, e.g. "en_US"
    // Hints that bias recognition towards these words and names (vocabulary, titles, names).
    QStringList contextualStrings;
    // Polled between pieces of work; when it answers true the analysis stops with
    // SpeechEngineError::Kind::cancelled.
    std::function<bool()> isCancelled;
    // Audio heard just before the file (16 kHz mono, -1 to 1), e.g. the end of the previous piece
    // of a recording. The recogniser hears it first, so a word or voice that goes on into the file
    // is heard whole, but reports only words that lie mostly in the file; times stay the file's own.
    std::vector<float> leadIn;
    // Seconds at the end of the lead-in whose words are reported too, times then counting from
    // their start: the piece before left its last words, cut by its end, to this file.
    double reportedLeadInSeconds = 0;
};

// What an analysis found out besides its results.
struct SpeechAnalysisReport {
    // Words of the contextual strings that the recogniser cannot recognise, as written, in order.
    QStringList unrecognizableContextWords;
};

// The on-device speech recogniser with its asset inventory. All operations may be called from any
// thread and from several threads at once; none of them may be called on an audio callback thread.
class SpeechEngine {
public:
    virtual ~SpeechEngine() = default;

    // Whether on-device transcription exists on this machine at all.
    virtual bool isAvailable() const = 0;
    // The supported locale equivalent to the requested identifier ("en_US", "en-US", "en"), or
    // nothing.
    virtual std::optional<QString> supportedLocale(const QString& requested) const = 0;

    virtual SpeechAssetStatus assetStatus(const QString& locale) = 0;
    // A request for the missing assets, or nullptr when an installation already runs elsewhere.
    // Throws SpeechEngineError when no request can be made.
    virtual std::shared_ptr<AssetInstallationRequest> installationRequest(const QString& locale) = 0;
    // True when granted, false when declined; throws SpeechEngineError when the reservation fails.
    virtual bool reserve(const QString& locale) = 0;
    virtual QStringList reservedLocales() = 0;
    virtual int maximumReservedLocales() const = 0;
    virtual void release(const QString& locale) = 0;

    // Recognises the whole file, calling onResult for each result in time order on the calling
    // thread, and returns when the file is done. Throws AudioPlatformError when the file can't be
    // opened as audio (before anything else), SpeechEngineError audioFormatUnsupported before any
    // result, the other SpeechEngineError kinds at any time.
    virtual SpeechAnalysisReport analyzeFile(const SpeechAnalysisRequest& request,
                                             const std::function<void(const SpeechResult&)>& onResult) = 0;

    // The process's engine (PocketSphinx with the US English model).
    static SpeechEngine& shared();
};

} // namespace kelvara
