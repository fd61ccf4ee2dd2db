/*
 * Builds the dictation service's errors and turns them into text. The two factories that carry
 * extra data set their fields on a fresh error. description() gives a user-facing sentence for
 * each kind, and toString gives a stable identifier for each kind. Because operator== compares
 * every field, the factories decide which errors count as equal.
 */
#include "core/dictation/DictationServiceError.h"

#include "core/capture/AudioCaptureError.h"

namespace kelvara {

// Only this factory sets both modes. Every other kind keeps holdToTalk in both, so two
// noActiveSession errors compare equal.
DictationServiceError DictationServiceError::mismatchedStop(DictationSessionMode expected, DictationSessionMode actual)
{
    DictationServiceError error(Kind::mismatchedStop);
    error.expected_ = expected;
    error.actual_ = actual;
    return error;
}

// The problem text takes part in operator==, so two folder errors with different problems are not
// equal.
DictationServiceError DictationServiceError::recordingFolderUnusable(QString problem)
{
    DictationServiceError error(Kind::recordingFolderUnusable);
    error.problem_ = std::move(problem);
    return error;
}

QString DictationServiceError::description() const
{
    switch (kind_) {
    case Kind::mismatchedStop: return QStringLiteral("The active Speak session must be stopped with its matching control.");
    case Kind::disabled: return QStringLiteral("Speak is turned off.");
    case Kind::accessibilityPermissionMissing: return QStringLiteral("Accessibility permission is required for Speak.");
    case Kind::meetingRecordingActive: return QStringLiteral("Speak is unavailable while a meeting is recording.");
    case Kind::alreadyListening: return QStringLiteral("Speak is already listening.");
    case Kind::noActiveSession: return QStringLiteral("No active Speak session.");
    case Kind::microphoneUnavailable: return QStringLiteral("Microphone capture failed.");
    case Kind::transcriptionFailed: return QStringLiteral("Speak couldn't transcribe that.");
    // The stored problem is appended after the colon. An empty problem leaves the sentence ending
    // in "record: ".
    case Kind::recordingFolderUnusable: return QStringLiteral("Speak can't record: %1").arg(problem_);
    case Kind::soundServerNotResponding: return soundServerNotRespondingText();
    }
    // This is reached only for a Kind value outside the enumerators, such as one cast from an
    // integer. It reuses the transcription-failed wording so description() is never empty.
    return QStringLiteral("Speak couldn't transcribe that.");
}

// Returns the enumerator name spelled exactly as declared (mismatchedStop, not snake_case). This
// differs from the raw values in the StoredEnumTable tables.
QString toString(DictationServiceError::Kind kind)
{
    switch (kind) {
    case DictationServiceError::Kind::mismatchedStop: return QStringLiteral("mismatchedStop");
    case DictationServiceError::Kind::disabled: return QStringLiteral("disabled");
    case DictationServiceError::Kind::accessibilityPermissionMissing: return QStringLiteral("accessibilityPermissionMissing");
    case DictationServiceError::Kind::meetingRecordingActive: return QStringLiteral("meetingRecordingActive");
    case DictationServiceError::Kind::alreadyListening: return QStringLiteral("alreadyListening");
    case DictationServiceError::Kind::noActiveSession: return QStringLiteral("noActiveSession");
    case DictationServiceError::Kind::microphoneUnavailable: return QStringLiteral("microphoneUnavailable");
    case DictationServiceError::Kind::transcriptionFailed: return QStringLiteral("transcriptionFailed");
    case DictationServiceError::Kind::recordingFolderUnusable: return QStringLiteral("recordingFolderUnusable");
    case DictationServiceError::Kind::soundServerNotResponding: return QStringLiteral("soundServerNotResponding");
    }
    // Same out-of-range fallback as description(): a stray Kind value maps to "unknown" instead of
    // leaving the function without a return.
    return QStringLiteral("unknown");
}

} // namespace kelvara
