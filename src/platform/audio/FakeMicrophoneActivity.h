#pragma once

#include "platform/audio/MicrophoneActivity.h"

#include <algorithm>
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
    // Processes that capture here and did not before began together, after every earlier one,
    // unless next says when they began.
    void set(MicrophoneActivitySnapshot next)
    {
        MicrophoneActivitySnapshot previous;
        {
            std::lock_guard lock(mutex_);
            previous = snapshot_;
            bool began = false;
            for (qint64 pid : next.capturingPids) {
                if (next.captureOrder.count(pid))
                    continue;
                const auto before = previous.captureOrder.find(pid);
                began = began || before == previous.captureOrder.end();
                next.captureOrder[pid] = before != previous.captureOrder.end() ? before->second : streams_ + 1;
            }
            if (began)
                ++streams_;
            snapshot_ = next;
        }
        if (!started_)
            return;
        if (previous.inUse != next.inUse || previous.soundServerAway != next.soundServerAway)
            emit activityChanged(next.inUse);
        if (previous.capturingPids != next.capturingPids)
            emit capturingChanged();
    }
    // The microphone in use by pids (empty: only the device is busy, e.g. by a process we cannot see).
    void setInUse(bool inUse, std::vector<qint64> pids = {})
    {
        std::sort(pids.begin(), pids.end());
        set({true, inUse, std::move(pids), {}, false});
    }
    // The sound server goes away; any set() after it is the server answering again.
    void loseServer()
    {
        MicrophoneActivitySnapshot away;
        away.soundServerAway = true;
        set(away);
    }

private:
    mutable std::mutex mutex_;
    MicrophoneActivitySnapshot snapshot_{true, false, {}, {}, false};
    bool started_ = false;
    quint64 streams_ = 0;
};

} // namespace kelvara
