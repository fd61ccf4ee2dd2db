#pragma once

#include "core/capture/TranscriptionPhase.h"
#include "core/store/Meeting.h"

#include <QDateTime>
#include <QString>

#include <optional>

namespace kelvara {

// What the transcription card says about the meeting in focus. A pure value; derive() is the one
// rule that decides it.
struct TranscriptionPanelState {
    enum class Kind { transcribing, failed, message, needsModel, idle, hidden };

    Kind kind = Kind::idle;
    double progress = 0;                                 // transcribing
    TranscriptionPhase phase = TranscriptionPhase::preparing; // transcribing
    QString text;                                        // failed: the message; message: the line

    static constexpr qint64 readyWindowMs = 10000;

    // The first rule that matches: a transcription runs and no meeting is in focus or the meeting
    // is itself marked transcribing; no meeting; then by the meeting's stored status.
    static TranscriptionPanelState derive(bool isTranscribing, double progress, TranscriptionPhase phase,
                                          const std::optional<Meeting>& meeting, bool recentlyCompleted);
    // now lies less than 10.0 s after completedAt (at exactly 10.0 s it does not).
    static bool isWithinReadyWindow(const QDateTime& completedAt, const QDateTime& now);

    bool showsRetryAction() const { return kind == Kind::failed || kind == Kind::needsModel; }
    // "Transcribe Now" for a meeting waiting for the model, "Retry Transcription" otherwise.
    QString retryButtonTitle() const;
    // transcribing: the phase's label, and in the transcribing phase the progress truncated to a
    // whole percent ("Transcribing audio… 42%").
    QString progressLine() const;
    // The body's text for every kind but transcribing and hidden.
    QString bodyText() const;

    bool operator==(const TranscriptionPanelState&) const = default;
};

QString toString(TranscriptionPanelState::Kind kind);

} // namespace kelvara
