/*
 * Scripted test doubles: an installation request whose blocking download waits on a condition
 * variable until the test finishes, fails or cancels it, and a speech engine that answers from
 * queues and maps the test fills. Each method takes its object's mutex, so setters, recorded-call
 * getters and engine calls may come from different threads. Queued installation and reservation
 * answers are taken front first, one per call, while asset statuses are stepped through by a call
 * counter. analyzeFile copies what it needs under the lock and runs the handler and onResult after
 * releasing it.
 */
#include "platform/speech/FakeSpeechEngine.h"

#include "platform/audio/AudioPlatformError.h"

#include <QFileInfo>

#include <chrono>

namespace kelvara {

namespace {
// Only keeps a broken test from hanging (a download nobody watches any more); scripted outcomes
// never depend on it.
constexpr auto kSafety = std::chrono::seconds(60);

// "en-US " and "en_us" both become "en_us", which is how supportedLocale matches identifiers
// regardless of case and separator.
QString normalizedLocale(const QString& id)
{
    QString n = id.trimmed().toLower();
    n.replace(u'-', u'_');
    return n;
}
} // namespace

void FakeAssetInstallationRequest::downloadAndInstall()
{
    // A unique_lock rather than a lock_guard, because wait_until must release and retake the
    // mutex.
    std::unique_lock lock(mutex_);
    started_ = true;
    changed_.notify_all();
    // The safety window starts here; fractionCompleted and setFraction move lastTouched_ forward,
    // so each read or write of the fraction restarts the minute.
    lastTouched_ = std::chrono::steady_clock::now();
    // Counts only the time in which nobody looks at the request, so a slow machine that steps a
    // test's clock slowly never ends a download the test still watches.
    bool ended = false;
    // The condition stores its result in ended, so after a break on the safety bound ended is
    // false and the last check below tells a timeout apart from a finish.
    while (!(ended = finished_ || cancelled_ || failure_.has_value())) {
        if (std::chrono::steady_clock::now() - lastTouched_ >= kSafety)
            break;
        // The deadline is recomputed on each pass from lastTouched_, which may have moved while
        // the lock was released; a wakeup that changes nothing just loops.
        changed_.wait_until(lock, lastTouched_ + kSafety);
    }
    // Cancellation is checked before failure, so a request both cancelled and failed reports
    // cancelled; finish() alone returns normally.
    if (cancelled_)
        throw SpeechEngineError(SpeechEngineError::Kind::cancelled, QStringLiteral("The download was cancelled."));
    if (failure_)
        throw SpeechEngineError(SpeechEngineError::Kind::recognitionFailed, *failure_);
    if (!ended)
        throw SpeechEngineError(SpeechEngineError::Kind::recognitionFailed, QStringLiteral("The fake download was never finished."));
}

double FakeAssetInstallationRequest::fractionCompleted() const
{
    std::lock_guard lock(mutex_);
    // lastTouched_ is mutable so that this const reader counts as someone still watching the
    // download.
    lastTouched_ = std::chrono::steady_clock::now();
    return fraction_;
}

void FakeAssetInstallationRequest::cancel()
{
    std::lock_guard lock(mutex_);
    cancelled_ = true;
    changed_.notify_all();
}

void FakeAssetInstallationRequest::setFraction(double fraction)
{
    std::lock_guard lock(mutex_);
    lastTouched_ = std::chrono::steady_clock::now();
    fraction_ = fraction;
}

void FakeAssetInstallationRequest::finish()
{
    std::lock_guard lock(mutex_);
    // A finished request reads as complete even if the test never set the fraction.
    fraction_ = 1.0;
    finished_ = true;
    changed_.notify_all();
}

void FakeAssetInstallationRequest::fail(const QString& description)
{
    std::lock_guard lock(mutex_);
    failure_ = description;
    changed_.notify_all();
}

bool FakeAssetInstallationRequest::hasStarted() const
{
    std::lock_guard lock(mutex_);
    return started_;
}

bool FakeAssetInstallationRequest::wasCancelled() const
{
    std::lock_guard lock(mutex_);
    return cancelled_;
}

FakeSpeechEngine::FakeSpeechEngine() = default;

void FakeSpeechEngine::setAvailable(bool available)
{
    std::lock_guard lock(mutex_);
    available_ = available;
}

void FakeSpeechEngine::setSupportedLocales(const QStringList& locales)
{
    std::lock_guard lock(mutex_);
    locales_ = locales;
}

void FakeSpeechEngine::setAssetStatus(SpeechAssetStatus status) { setAssetStatusSequence({status}); }

void FakeSpeechEngine::setAssetStatusSequence(const QList<SpeechAssetStatus>& statuses)
{
    std::lock_guard lock(mutex_);
    // An empty sequence becomes a single installed, so assetStatus always has an entry to index.
    statuses_ = statuses.isEmpty() ? QList<SpeechAssetStatus>{SpeechAssetStatus::installed} : statuses;
}

void FakeSpeechEngine::queueInstallationRequest(std::shared_ptr<FakeAssetInstallationRequest> request)
{
    std::lock_guard lock(mutex_);
    // Given request, none false, no failure: installationRequest hands out exactly this request.
    requestAnswers_.push_back({std::move(request), false, std::nullopt});
}

void FakeSpeechEngine::queueNoInstallationRequest()
{
    std::lock_guard lock(mutex_);
    // none set: installationRequest returns nullptr.
    requestAnswers_.push_back({nullptr, true, std::nullopt});
}

void FakeSpeechEngine::queueInstallationRequestFailure(const QString& description)
{
    std::lock_guard lock(mutex_);
    // failure set: installationRequest throws assetInstallationUnavailable with this description.
    requestAnswers_.push_back({nullptr, false, description});
}

void FakeSpeechEngine::queueReserveAnswers(const QList<ReserveAnswer>& answers)
{
    std::lock_guard lock(mutex_);
    for (ReserveAnswer a : answers)
        reserveAnswers_.push_back(a);
}

void FakeSpeechEngine::setReservedLocales(const QStringList& locales)
{
    std::lock_guard lock(mutex_);
    reserved_ = locales;
}

void FakeSpeechEngine::setMaximumReservedLocales(int maximum)
{
    std::lock_guard lock(mutex_);
    maximumReserved_ = maximum;
}

void FakeSpeechEngine::setResults(const QString& audioPath, const QList<SpeechResult>& results)
{
    std::lock_guard lock(mutex_);
    results_.insert(audioPath, results);
}

void FakeSpeechEngine::setDefaultResults(const QList<SpeechResult>& results)
{
    std::lock_guard lock(mutex_);
    defaultResults_ = results;
}

void FakeSpeechEngine::setAnalysisFailure(const QString& audioPath, const SpeechEngineError& error, int afterResults)
{
    std::lock_guard lock(mutex_);
    // A later failure for the same path replaces the earlier one.
    failures_.insert_or_assign(audioPath, Failure{error, afterResults});
}

void FakeSpeechEngine::setUnrecognizableContextWords(const QStringList& words)
{
    std::lock_guard lock(mutex_);
    unrecognizable_ = words;
}

void FakeSpeechEngine::setAnalyzeHandler(AnalyzeHandler handler)
{
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
}

int FakeSpeechEngine::assetStatusCalls() const
{
    std::lock_guard lock(mutex_);
    return statusCalls_;
}

int FakeSpeechEngine::installationRequestCalls() const
{
    std::lock_guard lock(mutex_);
    return requestCalls_;
}

std::vector<std::shared_ptr<FakeAssetInstallationRequest>> FakeSpeechEngine::requestsMade() const
{
    std::lock_guard lock(mutex_);
    return requests_;
}

std::shared_ptr<FakeAssetInstallationRequest> FakeSpeechEngine::lastRequest() const
{
    std::lock_guard lock(mutex_);
    return requests_.empty() ? nullptr : requests_.back();
}

QStringList FakeSpeechEngine::reserveCallLocales() const
{
    std::lock_guard lock(mutex_);
    return reserveCalls_;
}

QStringList FakeSpeechEngine::releasedLocales() const
{
    std::lock_guard lock(mutex_);
    return released_;
}

QList<SpeechAnalysisRequest> FakeSpeechEngine::analyses() const
{
    std::lock_guard lock(mutex_);
    return analyses_;
}

bool FakeSpeechEngine::isAvailable() const
{
    std::lock_guard lock(mutex_);
    return available_;
}

std::optional<QString> FakeSpeechEngine::supportedLocale(const QString& requested) const
{
    std::lock_guard lock(mutex_);
    for (const QString& locale : locales_)
        if (normalizedLocale(locale) == normalizedLocale(requested))
            return locale;
    return std::nullopt;
}

SpeechAssetStatus FakeSpeechEngine::assetStatus(const QString&)
{
    std::lock_guard lock(mutex_);
    // The index clamps to the last entry: with a sequence of three statuses, the first three calls
    // get them in order and the fourth and later calls get the third.
    const int index = std::min(statusCalls_, int(statuses_.size()) - 1);
    ++statusCalls_;
    return statuses_.at(index);
}

std::shared_ptr<AssetInstallationRequest> FakeSpeechEngine::installationRequest(const QString&)
{
    std::lock_guard lock(mutex_);
    // Counted even when the answer is a failure or no request.
    ++requestCalls_;
    // A default answer (no request, none false, no failure) stands for an empty queue and ends up
    // as a fresh request below.
    RequestAnswer answer;
    if (!requestAnswers_.empty()) {
        answer = requestAnswers_.front();
        requestAnswers_.pop_front();
    }
    if (answer.failure)
        throw SpeechEngineError(SpeechEngineError::Kind::assetInstallationUnavailable, *answer.failure);
    if (answer.none)
        return nullptr;
    if (!answer.request)
        answer.request = std::make_shared<FakeAssetInstallationRequest>();
    // Only requests actually handed out are kept for requestsMade and lastRequest.
    requests_.push_back(answer.request);
    return answer.request;
}

bool FakeSpeechEngine::reserve(const QString& locale)
{
    std::lock_guard lock(mutex_);
    // Recorded before the answer is chosen, so declined and failing calls also appear in
    // reserveCallLocales.
    reserveCalls_ << locale;
    ReserveAnswer answer = ReserveAnswer::granted;
    if (!reserveAnswers_.empty()) {
        answer = reserveAnswers_.front();
        reserveAnswers_.pop_front();
    }
    switch (answer) {
    case ReserveAnswer::granted:
        // Granting a locale already reserved leaves the list without a duplicate.
        if (!reserved_.contains(locale))
            reserved_ << locale;
        return true;
    case ReserveAnswer::declined:
        return false;
    case ReserveAnswer::fails:
        throw SpeechEngineError(SpeechEngineError::Kind::reservationFailed, QStringLiteral("The reservation failed."));
    }
    return false;
}

QStringList FakeSpeechEngine::reservedLocales()
{
    std::lock_guard lock(mutex_);
    return reserved_;
}

int FakeSpeechEngine::maximumReservedLocales() const
{
    std::lock_guard lock(mutex_);
    return maximumReserved_;
}

void FakeSpeechEngine::release(const QString& locale)
{
    std::lock_guard lock(mutex_);
    // Every call is recorded, even one for a locale that was never reserved; removeAll drops every
    // occurrence.
    released_ << locale;
    reserved_.removeAll(locale);
}

SpeechAnalysisReport FakeSpeechEngine::analyzeFile(const SpeechAnalysisRequest& request,
                                                   const std::function<void(const SpeechResult&)>& onResult)
{
    AnalyzeHandler handler;
    QList<SpeechResult> results;
    std::optional<Failure> failure;
    bool scripted = false;
    SpeechAnalysisReport report;
    {
        std::lock_guard lock(mutex_);
        analyses_ << request;
        handler = handler_;
        // A path with its own results or its own failure counts as scripted, and scripted paths
        // skip the file check below.
        if (results_.contains(request.audioPath)) {
            results = results_.value(request.audioPath);
            scripted = true;
        } else {
            results = defaultResults_;
        }
        if (const auto it = failures_.find(request.audioPath); it != failures_.end()) {
            failure = it->second;
            scripted = true;
        }
        report.unrecognizableContextWords = unrecognizable_;
    }
    // The handler replaces everything after this point, the file check included; the request is
    // still recorded in analyses_.
    if (handler)
        return handler(request, onResult);
    if (!scripted && !QFileInfo::exists(request.audioPath)) {
        throw AudioPlatformError(QStringLiteral("The audio file “%1” couldn’t be opened: System error : No such file or directory.")
                                     .arg(QFileInfo(request.audioPath).fileName()));
    }
    int delivered = 0;
    for (const SpeechResult& result : results) {
        // With afterResults 2 and five results, results one and two are delivered, the loop stops
        // before the third, and the failure is thrown; afterResults 0 throws before any result.
        if (failure && delivered >= failure->afterResults)
            break;
        // Checked before each delivery only, so a cancellation after the last result goes
        // unnoticed and the report is returned.
        if (request.isCancelled && request.isCancelled())
            throw SpeechEngineError(SpeechEngineError::Kind::cancelled, QStringLiteral("The analysis was cancelled."));
        onResult(result);
        ++delivered;
    }
    // A failure whose afterResults exceeds the number of results is still thrown, after all of
    // them are delivered.
    if (failure)
        throw failure->error;
    return report;
}

} // namespace kelvara
