#pragma once

#include "core/common/AppError.h"

namespace kelvara {

// A failure of the audio platform (sound server, device, file library), passed on as it was
// reported. status is the platform's own code (a PulseAudio error number, a libsndfile error), or
// -1 when there is none.
class AudioPlatformError : public AppError {
public:
    explicit AudioPlatformError(QString text, int status = -1) : text_(std::move(text)), status_(status) {}
    QString description() const override { return text_; }
    int status() const { return status_; }

private:
    QString text_;
    int status_;
};

} // namespace kelvara
