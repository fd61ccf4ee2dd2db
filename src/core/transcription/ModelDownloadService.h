#pragma once

#include "core/transcription/SpeechAnalyzerTranscriptionBackend.h"
#include "core/transcription/SpeechModelAvailability.h"

#include <QMetaType>
#include <QObject>
#include <QString>
#include <QVariant>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace kelvara {

class CancellationToken;

// The published state of the speech-model download. Two states are equal when their cases and
// payloads are (two absent fractions are equal).
class ModelDownloadState {
    Q_GADGET
    Q_PROPERTY(Kind kind READ kind)
    Q_PROPERTY(QString message READ message)
    Q_PROPERTY(QVariant fraction READ fractionValue)
public:
    enum class Kind { idle, checking, downloading, completed, failed, unsupported };
    Q_ENUM(Kind)

    ModelDownloadState() = default;
    static ModelDownloadState idle() { return {}; }
    static ModelDownloadState checking() { return ModelDownloadState(Kind::checking); }
    // A fraction between 0 and 1, or nothing when the amount isn't reported.
    static ModelDownloadState downloading(std::optional<double> fraction);
    static ModelDownloadState completed() { return ModelDownloadState(Kind::completed); }
    static ModelDownloadState failed(const QString& message);
    static ModelDownloadState unsupported(const QString& message);

    Kind kind() const { return kind_; }
    const std::optional<double>& fraction() const { return fraction_; }
    // The fraction for views: a double, or an invalid value when there is none.
    QVariant fractionValue() const { return fraction_ ? QVariant(*fraction_) : QVariant(); }
    // The user-facing message of failed and unsupported; empty otherwise.
    QString message() const { return message_; }

    bool operator==(const ModelDownloadState& other) const = default;
    // "downloading(0.42)", "failed(…)" for logs and test output.
    QString toString() const;

private:
    explicit ModelDownloadState(Kind kind) : kind_(kind) {}

    Kind kind_ = Kind::idle;
    std::optional<double> fraction_;
    QString message_;
};

const char* toString(ModelDownloadState::Kind kind);

// Owns the one-time download of the speech model and publishes its progress for the views. Lives
// on the main thread: every operation must be called there, and the state changes only there. It
// downloads nothing itself; the speech back end does, on a worker thread.
class ModelDownloadService : public QObject {
    Q_OBJECT
    Q_PROPERTY(kelvara::ModelDownloadState state READ state NOTIFY stateChanged)
    Q_PROPERTY(bool isFinished READ isFinished NOTIFY stateChanged)
public:
    using State = ModelDownloadState;

    struct Dependencies {
        std::function<SpeechModelAvailability(const QString& locale)> modelAvailability;
        // Blocks a worker thread until the model is installed; throws like the back end's call.
        std::function<void(const QString& locale, const SpeechAnalyzerTranscriptionBackend::ProgressCallback&,
                           const CancellationToken& cancel)>
            prepareAssetsReportingProgress;
        // The user-facing text of a failure.
        std::function<QString(const std::exception&)> friendlyError;
        // Starts the transcription of the meetings that wait for the model; returns at once.
        std::function<void()> transcribeMeetingsAwaitingModel;

        // The availability and preparation of backend; friendlyError from the transcription errors.
        static Dependencies from(SpeechAnalyzerTranscriptionBackend& backend);
    };

    static constexpr const char* kLocale = "en_US";

    static ModelDownloadService& shared();
    explicit ModelDownloadService(Dependencies dependencies, QObject* parent = nullptr);
    ~ModelDownloadService() override;

    const State& state() const { return state_; }
    // True for completed and unsupported.
    bool isFinished() const;

    // Checks the model in the background unless a run is under way: installed → completed and the
    // waiting meetings are transcribed; not installed or downloading → a download run starts;
    // otherwise nothing changes. trigger names the caller in the process log. Returns at once.
    void verifyAndStartIfMissing(const QString& trigger);
    // (Re)starts the download run at once, whatever the state.
    void retry();
    // Starts a run from idle or failed; re-verifies from completed; otherwise does nothing.
    void startIfNeeded();

signals:
    void stateChanged();

private:
    void start();
    void setState(const State& state);

    Dependencies dependencies_;
    State state_;
    std::shared_ptr<CancellationToken> run_;
};

} // namespace kelvara

Q_DECLARE_METATYPE(kelvara::ModelDownloadState)
