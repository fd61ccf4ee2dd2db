#pragma once

#include "core/common/AppError.h"

#include <QtGlobal>

namespace kelvara {

// Errors of the system-audio capture. The first five kinds carry a status code that the
// description does not show.
class AudioTapError : public AppError {
public:
    enum class Kind {
        tapCreationFailed,
        aggregateDeviceFailed,
        ioProcFailed,
        startFailed,
        noOutputDevice,
        invalidFormat,
        noDisplay,
        permissionDenied,
        // The sound server could not be reached (down, hung, or the connection lost).
        soundServerNotResponding,
    };

    explicit AudioTapError(Kind kind, qint32 code = 0) : kind_(kind), code_(code) {}
    Kind kind() const { return kind_; }
    qint32 code() const { return code_; }
    QString description() const override;
    bool operator==(const AudioTapError& other) const { return kind_ == other.kind_ && code_ == other.code_; }

private:
    Kind kind_;
    qint32 code_;
};

QString toString(AudioTapError::Kind kind);

} // namespace kelvara
