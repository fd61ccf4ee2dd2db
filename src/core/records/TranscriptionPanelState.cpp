/*
 * Turns the transcription flag, progress, phase, the meeting in focus and the ready flag into one
 * card state, and renders a state as its button title, progress line and body text. derive()
 * checks its rules from top to bottom, so a running transcription is shown ahead of any stored
 * status. The other members read only the fields of the value they are called on.
 */
#include "core/records/TranscriptionPanelState.h"

#include <cmath>

namespace kelvara {

namespace {

// Builds a message state whose text field is the line shown; progress and phase keep their
// defaults.
TranscriptionPanelState messageState(const QString& text)
{
    TranscriptionPanelState state;
    state.kind = TranscriptionPanelState::Kind::message;
    state.text = text;
    return state;
}

// Builds a state with only its kind set, for kinds whose text comes from bodyText() instead of a
// field.
TranscriptionPanelState ofKind(TranscriptionPanelState::Kind kind)
{
    TranscriptionPanelState state;
    state.kind = kind;
    return state;
}

} // namespace

TranscriptionPanelState TranscriptionPanelState::derive(bool isTranscribing, double progress, TranscriptionPhase phase,
                                                        const std::optional<Meeting>& meeting, bool recentlyCompleted)
{
    // Progress is shown only when no meeting is in focus or the focused meeting is itself marked
    // transcribing; a selected complete meeting while another one transcribes falls through to its
    // own status.
    if (isTranscribing && (!meeting || meeting->status == MeetingStatus::transcribing)) {
        TranscriptionPanelState state;
        state.kind = Kind::transcribing;
        state.progress = progress;
        state.phase = phase;
        return state;
    }
    // Nothing is transcribing and nothing is in focus.
    if (!meeting)
        return ofKind(Kind::idle);
    switch (meeting->status) {
    case MeetingStatus::recording: return messageState(QStringLiteral("Recording is in progress."));
    case MeetingStatus::paused: return messageState(QStringLiteral("Recording is paused."));
    case MeetingStatus::transcribing: return messageState(QStringLiteral("Turning your meeting into text\u2026"));
    case MeetingStatus::summarizing: return messageState(QStringLiteral("Transcript is ready; notes are being generated."));
    case MeetingStatus::complete:
        // A complete meeting shows the ready line only while the caller's ready flag holds; after
        // that the card is hidden.
        return recentlyCompleted ? messageState(QStringLiteral("Transcript is ready.")) : ofKind(Kind::hidden);
    case MeetingStatus::error: {
        TranscriptionPanelState state;
        state.kind = Kind::failed;
        // A stored error message is preferred; without one the generic line is used.
        state.text = meeting->errorMessage.value_or(
            QStringLiteral("Transcription did not complete. Audio is preserved when available."));
        return state;
    }
    case MeetingStatus::needsModel: return ofKind(Kind::needsModel);
    }
    // Reached only when status holds a value outside the listed cases.
    return ofKind(Kind::idle);
}

bool TranscriptionPanelState::isWithinReadyWindow(const QDateTime& completedAt, const QDateTime& now)
{
    // msecsTo is negative when now precedes completedAt, so that case counts as inside. Example:
    // completed at 12:00:00.000 and now 12:00:09.999 gives 9999 < 10000, true; now 12:00:10.000
    // gives 10000, false.
    return completedAt.msecsTo(now) < readyWindowMs;
}

QString TranscriptionPanelState::retryButtonTitle() const
{
    return kind == Kind::needsModel ? QStringLiteral("Transcribe Now") : QStringLiteral("Retry Transcription");
}

QString TranscriptionPanelState::progressLine() const
{
    QString line = label(phase);
    if (showsPercent(phase))
        line += QStringLiteral(" %1%").arg(qint64(std::trunc(progress * 100)));
    return line;
}

QString TranscriptionPanelState::bodyText() const
{
    switch (kind) {
    case Kind::failed:
    // Both kinds keep their line in the text field that derive() filled.
    case Kind::message: return text;
    case Kind::needsModel:
        return QStringLiteral("Waiting for the speech model (PocketSphinx, US English). This recording will be transcribed once it's installed.");
    case Kind::idle: return QStringLiteral("Start listening and your transcript shows up here.");
    case Kind::transcribing: return progressLine();
    // A hidden card has no body.
    case Kind::hidden: return {};
    }
    return {};
}

// Spells each kind as its enumerator name; an out-of-range value gives an empty string.
QString toString(TranscriptionPanelState::Kind kind)
{
    switch (kind) {
    case TranscriptionPanelState::Kind::transcribing: return QStringLiteral("transcribing");
    case TranscriptionPanelState::Kind::failed: return QStringLiteral("failed");
    case TranscriptionPanelState::Kind::message: return QStringLiteral("message");
    case TranscriptionPanelState::Kind::needsModel: return QStringLiteral("needsModel");
    case TranscriptionPanelState::Kind::idle: return QStringLiteral("idle");
    case TranscriptionPanelState::Kind::hidden: return QStringLiteral("hidden");
    }
    return {};
}

} // namespace kelvara
