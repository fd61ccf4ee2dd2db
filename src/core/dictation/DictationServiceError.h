#pragma once

#include "core/common/AppError.h"
#include "core/dictation/DictationTypes.h"

#include <variant>

namespace kelvara {

// The only error the dictation service gives; description() is never empty.
class DictationServiceError : public AppError {
public:
    enum class Kind {
        mismatchedStop,
        disabled,
        accessibilityPermissionMissing,
        meetingRecordingActive,
        alreadyListening,
        noActiveSession,
        microphoneUnavailable,
        transcriptionFailed,
        recordingFolderUnusable,
        soundServerNotResponding,
    };

    // expected: the running session's mode; actual: the mode of the control that tried to stop it.
    static DictationServiceError mismatchedStop(DictationSessionMode expected, DictationSessionMode actual);
    static DictationServiceError disabled() { return DictationServiceError(Kind::disabled); }
    static DictationServiceError accessibilityPermissionMissing() { return DictationServiceError(Kind::accessibilityPermissionMissing); }
    static DictationServiceError meetingRecordingActive() { return DictationServiceError(Kind::meetingRecordingActive); }
    static DictationServiceError alreadyListening() { return DictationServiceError(Kind::alreadyListening); }
    static DictationServiceError noActiveSession() { return DictationServiceError(Kind::noActiveSession); }
    static DictationServiceError microphoneUnavailable() { return DictationServiceError(Kind::microphoneUnavailable); }
    static DictationServiceError transcriptionFailed() { return DictationServiceError(Kind::transcriptionFailed); }
    // The microphone could not be reached because the sound server is down or hung.
    static DictationServiceError soundServerNotResponding() { return DictationServiceError(Kind::soundServerNotResponding); }
    // Speak's private recording folder cannot be used; problem says what is wrong with which folder.
    static DictationServiceError recordingFolderUnusable(QString problem);

    Kind kind() const { return kind_; }
    // The two modes of mismatchedStop (holdToTalk for the other cases).
    DictationSessionMode expected() const { return expected_; }
    DictationSessionMode actual() const { return actual_; }

    QString description() const override;
    QString errorDescription() const { return description(); }

    bool operator==(const DictationServiceError& other) const
    {
        return kind_ == other.kind_ && expected_ == other.expected_ && actual_ == other.actual_ && problem_ == other.problem_;
    }

private:
    explicit DictationServiceError(Kind kind) : kind_(kind) {}

    Kind kind_;
    DictationSessionMode expected_ = DictationSessionMode::holdToTalk;
    DictationSessionMode actual_ = DictationSessionMode::holdToTalk;
    QString problem_;
};

QString toString(DictationServiceError::Kind kind);

// What a session operation hands its completion: the value, or the error.
template <class T>
class SessionResult {
public:
    SessionResult(T value) : value_(std::move(value)) {}
    SessionResult(DictationServiceError error) : value_(std::move(error)) {}

    bool ok() const { return value_.index() == 0; }
    const T& value() const { return std::get<0>(value_); }
    const DictationServiceError& error() const { return std::get<1>(value_); }

private:
    std::variant<T, DictationServiceError> value_;
};

} // namespace kelvara
