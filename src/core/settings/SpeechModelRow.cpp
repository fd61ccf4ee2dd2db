/*
 * Maps each download state to the speech-model row's icon, colour, status text and trailing
 * control, and wraps the download service for the settings section. The section model re-emits the
 * service's stateChanged as changed and builds the row from the service's current state on each
 * row() call. It also forwards the row's appearance and retry presses. Without a service it shows
 * the idle row and its actions do nothing.
 */
#include "core/settings/SpeechModelRow.h"

#include <cmath>

namespace kelvara {

// Example: 0.999 gives 99.9, which llround makes 100, so the text is "100%".
QString SpeechModelRow::percent(double fraction) { return QStringLiteral("%1%").arg(qint64(std::llround(fraction * 100))); }

SpeechModelRow SpeechModelRow::make(const ModelDownloadState& state)
{
    using Kind = ModelDownloadState::Kind;
    const QString downloading = QStringLiteral("Downloading the speech model…");
    switch (state.kind()) {
    case Kind::idle:
        return {QStringLiteral("waveform.circle"), ShellColor::secondary, QStringLiteral("Required for transcription."),
                Trailing::downloadButton, {}};
    case Kind::checking:
        return {QStringLiteral("arrow.down.circle"), ShellColor::brandTeal, QStringLiteral("Checking…"), Trailing::spinner, {}};
    case Kind::downloading:
        // A percentage is shown only when the service reports a fraction; otherwise the same text
        // appears with a spinner.
        if (const auto& fraction = state.fraction())
            return {QStringLiteral("arrow.down.circle"), ShellColor::brandTeal, downloading, Trailing::percent, percent(*fraction)};
        return {QStringLiteral("arrow.down.circle"), ShellColor::brandTeal, downloading, Trailing::spinner, {}};
    case Kind::completed:
        return {QStringLiteral("checkmark.circle.fill"), ShellColor::brandTeal, QStringLiteral("Installed. Transcription runs on this computer."),
                Trailing::nothing, {}};
    case Kind::failed:
        return {QStringLiteral("exclamationmark.triangle.fill"), ShellColor::orange, state.message(), Trailing::retryButton, {}};
    case Kind::unsupported:
        return {QStringLiteral("exclamationmark.triangle.fill"), ShellColor::orange, state.message(), Trailing::nothing, {}};
    }
    // Reached only for a kind outside the listed cases: an empty icon with nothing trailing.
    return {};
}

SpeechModelSectionModel::SpeechModelSectionModel(ModelDownloadService* service, QObject* parent) : QObject(parent), service_(service)
{
    if (service_)
        connect(service_, &ModelDownloadService::stateChanged, this, &SpeechModelSectionModel::changed);
}

// With no service, the row is built from the idle state.
SpeechModelRow SpeechModelSectionModel::row() const { return SpeechModelRow::make(service_ ? service_->state() : ModelDownloadState::idle()); }

void SpeechModelSectionModel::rowAppeared()
{
    if (service_)
        service_->verifyAndStartIfMissing(trigger);
}

void SpeechModelSectionModel::retry()
{
    if (service_)
        service_->retry();
}

} // namespace kelvara
