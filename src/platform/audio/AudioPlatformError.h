#pragma once

#include "core/common/AppError.h"

#include <cerrno>

namespace kelvara {

// A failure of the audio platform (sound server, device, file library), passed on as it was
// reported. status is the platform's own code (a PulseAudio error number, a libsndfile error), or
// -1 when there is none. systemError is the operating system's errno behind it, 0 when none.
class AudioPlatformError : public AppError {
public:
    explicit AudioPlatformError(QString text, int status = -1, int systemError = 0)
        : text_(std::move(text)), status_(status), systemError_(systemError)
    {
    }
    QString description() const override { return text_; }
    int status() const { return status_; }
    int systemError() const { return systemError_; }
    // A sound server that cannot be reached: none runs there, it dropped the connection, or it did
    // not answer in time. Such a failure says nothing about the devices or their formats.
    static AudioPlatformError serverUnreachable(QString text, int status = -1)
    {
        AudioPlatformError error(std::move(text), status);
        error.serverUnreachable_ = true;
        return error;
    }
    // The file system had no room left (or the user's quota ran out).
    bool isOutOfSpace() const { return systemError_ == ENOSPC || systemError_ == EDQUOT; }
    bool isServerUnreachable() const { return serverUnreachable_; }

protected:
    bool serverUnreachable_ = false;

private:
    QString text_;
    int status_;
    int systemError_;
};

} // namespace kelvara
