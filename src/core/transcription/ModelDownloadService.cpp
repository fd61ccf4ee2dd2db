/*
 * Holds the published state of the speech-model download and runs download attempts one at a time,
 * each tied to its own cancellation token kept in run_. The blocking back-end calls run on a
 * worker through runTask. Their results come back to the main thread through onMain, where a
 * QPointer check and the token check drop answers for a service that is gone or a run that was
 * replaced. A run that completes, from a fresh download or a check that finds the model installed,
 * sets completed and asks for the waiting meetings to be transcribed.
 */
#include "core/transcription/ModelDownloadService.h"
#include "core/transcription/TranscriptionService.h"

#include "core/common/Logging.h"
#include "core/common/MainThread.h"
#include "core/common/TaskPool.h"
#include "core/transcription/CancellationToken.h"
#include "core/transcription/SpeechModelDiagnosticsStore.h"
#include "core/transcription/TranscriptionError.h"
#include "core/transcription/TranscriptionService.h"

#include <QPointer>

#include <algorithm>

Q_LOGGING_CATEGORY(lcModelDownload, "com.kelvara.ModelDownloadService")

namespace kelvara {

// The fraction is stored as given; the clamp to 0…1 is applied by the progress callback in start
// before it gets here.
ModelDownloadState ModelDownloadState::downloading(std::optional<double> fraction)
{
    ModelDownloadState s(Kind::downloading);
    s.fraction_ = fraction;
    return s;
}

ModelDownloadState ModelDownloadState::failed(const QString& message)
{
    ModelDownloadState s(Kind::failed);
    s.message_ = message;
    return s;
}

ModelDownloadState ModelDownloadState::unsupported(const QString& message)
{
    ModelDownloadState s(Kind::unsupported);
    s.message_ = message;
    return s;
}

// For example, a downloading state without a fraction reads "downloading(nil)"; idle, checking and
// completed print only their name.
QString ModelDownloadState::toString() const
{
    const QString name = QString::fromLatin1(kelvara::toString(kind_));
    switch (kind_) {
    case Kind::downloading:
        return name + u'(' + (fraction_ ? QString::number(*fraction_) : QStringLiteral("nil")) + u')';
    case Kind::failed:
    case Kind::unsupported:
        return name + u'(' + message_ + u')';
    default:
        return name;
    }
}

const char* toString(ModelDownloadState::Kind kind)
{
    switch (kind) {
    case ModelDownloadState::Kind::idle: return "idle";
    case ModelDownloadState::Kind::checking: return "checking";
    case ModelDownloadState::Kind::downloading: return "downloading";
    case ModelDownloadState::Kind::completed: return "completed";
    case ModelDownloadState::Kind::failed: return "failed";
    case ModelDownloadState::Kind::unsupported: return "unsupported";
    }
    // Reached only for a value outside the listed enumerators.
    return "unknown";
}

// The lambdas keep a reference to backend, so backend must outlive these dependencies.
// transcribeMeetingsAwaitingModel is left empty here; shared() fills it.
ModelDownloadService::Dependencies ModelDownloadService::Dependencies::from(SpeechAnalyzerTranscriptionBackend& backend)
{
    Dependencies d;
    d.modelAvailability = [&backend](const QString& locale) { return backend.modelAvailability(locale); };
    d.prepareAssetsReportingProgress = [&backend](const QString& locale, const SpeechAnalyzerTranscriptionBackend::ProgressCallback& onProgress,
                                                  const CancellationToken& cancel) {
        // The token goes in as a pointer so the back end can poll it while it waits for the
        // install.
        backend.prepareAssetsReportingProgress(locale, onProgress, &cancel);
    };
    d.friendlyError = [](const std::exception& error) {
        // The diagnostics summary is read when the failure happens, so it reflects the asset
        // checks of that run.
        return friendlyTranscriptionError(error, SpeechModelDiagnosticsStore::shared().snapshot().summary());
    };
    return d;
}

ModelDownloadService& ModelDownloadService::shared()
{
    // Built on the first call and kept until the process ends.
    static ModelDownloadService* service = [] {
        Dependencies d = Dependencies::from(SpeechAnalyzerTranscriptionBackend::shared());
        d.transcribeMeetingsAwaitingModel = [] { TranscriptionService::shared().transcribeMeetingsAwaitingModel(); };
        return new ModelDownloadService(std::move(d));
    }();
    return *service;
}

ModelDownloadService::ModelDownloadService(Dependencies dependencies, QObject* parent)
    : QObject(parent), dependencies_(std::move(dependencies))
{
}

ModelDownloadService::~ModelDownloadService()
{
    // Cancelling makes the completion and failure callbacks of the running worker drop their
    // result.
    if (run_)
        run_->cancel();
}

bool ModelDownloadService::isFinished() const
{
    // failed doesn't count as finished, so startIfNeeded can start a new run from it.
    return state_.kind() == State::Kind::completed || state_.kind() == State::Kind::unsupported;
}

void ModelDownloadService::setState(const State& state)
{
    // An equal state changes nothing and emits nothing, so repeated reports of the same fraction
    // don't flood the log or the views.
    if (state == state_)
        return;
    qCInfo(lcModelDownload) << "state" << state_.toString() << "->" << state.toString();
    state_ = state;
    emit stateChanged();
}

void ModelDownloadService::verifyAndStartIfMissing(const QString& trigger)
{
    if (state_.kind() == State::Kind::downloading || state_.kind() == State::Kind::checking)
        return;
    QPointer<ModelDownloadService> self(this);
    // The worker gets a copy of the function and never touches the service; only the main-thread
    // callback does, after the QPointer check.
    auto availability = dependencies_.modelAvailability;
    runTask([self, availability, trigger] {
        const SpeechModelAvailability answer = availability(QString::fromLatin1(kLocale));
        onMain([self, answer, trigger] {
            if (!self)
                return;
            // A run started while the model was looked for (the onboarding's model step) goes on:
            // this late answer must not start it over.
            if (self->state_.kind() == State::Kind::downloading || self->state_.kind() == State::Kind::checking)
                return;
            // unsupported and unknown leave the state as it was; for example idle stays idle.
            switch (answer) {
            case SpeechModelAvailability::installed:
                self->setState(State::completed());
                if (self->dependencies_.transcribeMeetingsAwaitingModel)
                    self->dependencies_.transcribeMeetingsAwaitingModel();
                break;
            case SpeechModelAvailability::notInstalled:
            // A download the system already has under way also starts a run, so its progress is
            // followed and published.
            case SpeechModelAvailability::downloading:
                Logging::plain(QStringLiteral("ModelDownloadService: speech model %1 (%2) — starting background download")
                                   .arg(rawValue(answer), trigger));
                self->start();
                break;
            case SpeechModelAvailability::unsupported:
            case SpeechModelAvailability::unknown:
                break;
            }
        });
    });
}

// start cancels any run under way, so retry always begins a fresh one.
void ModelDownloadService::retry() { start(); }

void ModelDownloadService::startIfNeeded()
{
    switch (state_.kind()) {
    case State::Kind::idle:
    case State::Kind::failed:
        start();
        break;
    case State::Kind::completed:
        // A completed state is checked again, so a model that is no longer installed gets fetched
        // again.
        verifyAndStartIfMissing(QStringLiteral("startIfNeeded on completed state"));
        break;
    default:
        break;
    }
}

void ModelDownloadService::start()
{
    // A replaced run is cancelled; its completion and failure callbacks then see the cancelled
    // token and drop their result.
    if (run_)
        run_->cancel();
    setState(State::checking());
    auto token = CancellationToken::make();
    run_ = token;
    QPointer<ModelDownloadService> self(this);
    // The worker uses this copy of the dependencies, not the service's members.
    const Dependencies deps = dependencies_;

    // Progress reports don't know their run: only a completed state is safe from them.
    auto onProgress = [self](std::optional<double> fraction) {
        onMain([self, fraction] {
            if (!self || self->state_.kind() == State::Kind::completed)
                return;
            // For example, 1.3 is published as 1.0 and -0.2 as 0; an absent fraction stays absent.
            self->setState(State::downloading(fraction ? std::optional<double>(std::clamp(*fraction, 0.0, 1.0)) : std::nullopt));
        });
    };

    runTask([self, token, deps, onProgress] {
        // A run cancelled before the worker starts does nothing at all.
        if (token->isCancelled())
            return;
        try {
            deps.prepareAssetsReportingProgress(QString::fromLatin1(kLocale), onProgress, *token);
            onMain([self, token] {
                if (!self || token->isCancelled())
                    return;
                self->setState(State::completed());
                if (self->dependencies_.transcribeMeetingsAwaitingModel)
                    self->dependencies_.transcribeMeetingsAwaitingModel();
            });
        } catch (const std::exception& error) {
            // Without friendlyError the plain error description is shown.
            const QString message = deps.friendlyError ? deps.friendlyError(error) : errorDescription(error);
            const auto* transcription = dynamic_cast<const TranscriptionError*>(&error);
            // Only speechAnalyzerUnavailable becomes unsupported, which counts as finished and is
            // not restarted by startIfNeeded. Every other error becomes failed.
            const bool unsupported = transcription && transcription->kind() == TranscriptionError::Kind::speechAnalyzerUnavailable;
            onMain([self, token, message, unsupported] {
                if (!self || token->isCancelled())
                    return;
                self->setState(unsupported ? State::unsupported(message) : State::failed(message));
            });
        }
    });
}

} // namespace kelvara
