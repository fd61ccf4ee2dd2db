#pragma once

#include "platform/audio/MicrophoneActivity.h"

#include <mutex>

namespace kelvara {

// Microphone use that tests set; changes are announced at once while started.
class FakeMicrophoneActivity : public MicrophoneActivity {
    Q_OBJECT
public:
    using MicrophoneActivity::MicrophoneActivity;

    void start() override { started_ = true; }
    void stop() override { started_ = false; }
    MicrophoneActivitySnapshot snapshot() const override
    {
        std::lock_guard lock(mutex_);
        return snapshot_;
    }

    bool isStarted() const { return started_; }
    void set(const MicrophoneActivitySnapshot& next)
    {
        MicrophoneActivitySnapshot previous;
        {
            std::lock_guard lock(mutex_);
            previous = snapshot_;
            snapshot_ = next;
        }
        if (!started_)
            return;
        if (previous.inUse != next.inUse)
            emit activityChanged(next.inUse);
        if (previous.capturingPids != next.capturingPids)
            emit capturingChanged();
    }
    // The microphone in use by pids (empty: only the device is busy, e.g. by a process we cannot see).
    void setInUse(bool inUse, std::vector<qint64> pids = {})
    {
        set({true, inUse, std::move(pids)});
    }

private:
    mutable std::mutex mutex_;
    MicrophoneActivitySnapshot snapshot_{true, false, {}};
    bool started_ = false;
};

} // namespace kelvara
