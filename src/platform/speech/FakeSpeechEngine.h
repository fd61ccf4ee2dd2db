#pragma once

#include "platform/speech/SpeechEngine.h"
#include "platform/speech/SpeechEngineError.h"

#include <QHash>
#include <QList>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

namespace kelvara {

// An installation that the test drives: downloadAndInstall() blocks until the test calls finish()
// or fail(), or the request is cancelled (then it throws). A safety bound keeps a broken test from
// hanging: a minute of real time in which nobody read or set the fraction.
class FakeAssetInstallationRequest : public AssetInstallationRequest {
public:
    void downloadAndInstall() override;
    double fractionCompleted() const override;
    void cancel() override;

    void setFraction(double fraction);
    void finish();
    void fail(const QString& description);
    bool hasStarted() const;
    bool wasCancelled() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    double fraction_ = 0;
    mutable std::chrono::steady_clock::time_point lastTouched_;
    bool started_ = false;
    bool finished_ = false;
    bool cancelled_ = false;
    std::optional<QString> failure_;
};

// A speech engine that answers what the test scripts: availability, locales, asset statuses,
// installation requests with their fractions, reservations, and per-file results or errors. It
// records every call. Thread-safe.
class FakeSpeechEngine : public SpeechEngine {
public:
    enum class ReserveAnswer { granted, declined, fails };

    FakeSpeechEngine();

    // --- script ---
    void setAvailable(bool available);
    // Identifiers this engine supports; a request matches one ignoring case and "-" versus "_".
    void setSupportedLocales(const QStringList& locales);
    // Every later status question answers status.
    void setAssetStatus(SpeechAssetStatus status);
    // Later status questions answer these in turn; the last one repeats.
    void setAssetStatusSequence(const QList<SpeechAssetStatus>& statuses);
    // The next installation requests: a given request, no request, or a failure with description.
    // With nothing queued, each request is a fresh FakeAssetInstallationRequest.
    void queueInstallationRequest(std::shared_ptr<FakeAssetInstallationRequest> request);
    void queueNoInstallationRequest();
    void queueInstallationRequestFailure(const QString& description);
    // Answers of the next reservations; granted once the queue is empty.
    void queueReserveAnswers(const QList<ReserveAnswer>& answers);
    void setReservedLocales(const QStringList& locales);
    void setMaximumReservedLocales(int maximum);
    // Results for one file (matched by path) or for every file without its own.
    void setResults(const QString& audioPath, const QList<SpeechResult>& results);
    void setDefaultResults(const QList<SpeechResult>& results);
    // The analysis of audioPath reports the first afterResults results, then throws error.
    void setAnalysisFailure(const QString& audioPath, const SpeechEngineError& error, int afterResults = 0);
    void setUnrecognizableContextWords(const QStringList& words);
    // Full control over analyses; replaces the scripted results when set.
    using AnalyzeHandler = std::function<SpeechAnalysisReport(const SpeechAnalysisRequest&,
                                                              const std::function<void(const SpeechResult&)>&)>;
    void setAnalyzeHandler(AnalyzeHandler handler);

    // --- what happened ---
    int assetStatusCalls() const;
    int installationRequestCalls() const;
    // Every request handed out, in order.
    std::vector<std::shared_ptr<FakeAssetInstallationRequest>> requestsMade() const;
    // The latest request handed out, or nullptr.
    std::shared_ptr<FakeAssetInstallationRequest> lastRequest() const;
    QStringList reserveCallLocales() const;
    QStringList releasedLocales() const;
    QList<SpeechAnalysisRequest> analyses() const;

    // --- SpeechEngine ---
    bool isAvailable() const override;
    std::optional<QString> supportedLocale(const QString& requested) const override;
    SpeechAssetStatus assetStatus(const QString& locale) override;
    std::shared_ptr<AssetInstallationRequest> installationRequest(const QString& locale) override;
    bool reserve(const QString& locale) override;
    QStringList reservedLocales() override;
    int maximumReservedLocales() const override;
    void release(const QString& locale) override;
    // Without a script for the path, a missing file fails like the real engine and an existing
    // one gives the default results.
    SpeechAnalysisReport analyzeFile(const SpeechAnalysisRequest& request,
                                     const std::function<void(const SpeechResult&)>& onResult) override;

private:
    struct Failure {
        SpeechEngineError error;
        int afterResults;
    };
    struct RequestAnswer {
        std::shared_ptr<FakeAssetInstallationRequest> request;
        bool none = false;
        std::optional<QString> failure;
    };

    mutable std::mutex mutex_;
    bool available_ = true;
    QStringList locales_{QStringLiteral("en_US")};
    QList<SpeechAssetStatus> statuses_{SpeechAssetStatus::installed};
    int statusCalls_ = 0;
    std::deque<RequestAnswer> requestAnswers_;
    int requestCalls_ = 0;
    std::vector<std::shared_ptr<FakeAssetInstallationRequest>> requests_;
    std::deque<ReserveAnswer> reserveAnswers_;
    QStringList reserved_;
    int maximumReserved_ = 1;
    QStringList reserveCalls_;
    QStringList released_;
    QHash<QString, QList<SpeechResult>> results_;
    QList<SpeechResult> defaultResults_;
    std::map<QString, Failure> failures_;
    QStringList unrecognizable_;
    AnalyzeHandler handler_;
    QList<SpeechAnalysisRequest> analyses_;
};

} // namespace kelvara
