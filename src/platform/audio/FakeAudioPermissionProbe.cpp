/*
 * Scripted permission answers for tests, with every field guarded by one mutex. A microphone
 * request counts the call, sets the status from the scripted answer and hands the answer to
 * runTask, so `done` runs outside the lock. A system-audio probe blocks while probes are held,
 * until releaseProbes() moves the generation on or a minute passes.
 */
#include "platform/audio/FakeAudioPermissionProbe.h"

#include "core/common/TaskPool.h"

#include <chrono>

namespace kelvara {

MicrophoneAuthorization FakeAudioPermissionProbe::microphoneStatus()
{
    std::lock_guard lock(mutex_);
    return status_;
}

void FakeAudioPermissionProbe::requestMicrophoneAccess(std::function<void(bool)> done)
{
    bool grant;
    {
        std::lock_guard lock(mutex_);
        ++requestCalls_;
        grant = answer_;
        // The status is set before the answer is handed on, so a `done` that reads
        // microphoneStatus() already sees authorized or denied.
        status_ = grant ? MicrophoneAuthorization::authorized : MicrophoneAuthorization::denied;
    }
    runTask([done = std::move(done), grant] {
        // An empty `done` is skipped; the status change and the call count still happen.
        if (done)
            done(grant);
    });
}

bool FakeAudioPermissionProbe::probeSystemAudio()
{
    std::unique_lock lock(mutex_);
    ++probeCalls_;
    if (hold_) {
        // The wait ends only when releaseProbes() bumps the generation, or after 60 s, so a
        // spurious wake-up cannot end it early.
        const quint64 generation = generation_;
        cv_.wait_for(lock, std::chrono::seconds(60), [&] { return generation_ != generation; });
    }
    return systemAudio_;
}

void FakeAudioPermissionProbe::setMicrophoneStatus(MicrophoneAuthorization status)
{
    std::lock_guard lock(mutex_);
    status_ = status;
}

void FakeAudioPermissionProbe::setRequestAnswer(bool grant)
{
    std::lock_guard lock(mutex_);
    answer_ = grant;
}

void FakeAudioPermissionProbe::setSystemAudioAuthorized(bool authorized)
{
    std::lock_guard lock(mutex_);
    systemAudio_ = authorized;
}

void FakeAudioPermissionProbe::holdProbes(bool hold)
{
    std::lock_guard lock(mutex_);
    hold_ = hold;
}

void FakeAudioPermissionProbe::releaseProbes()
{
    {
        std::lock_guard lock(mutex_);
        hold_ = false;
        // Bumping the generation frees every probe waiting now, and clearing hold_ lets later
        // probes return at once.
        ++generation_;
    }
    cv_.notify_all();
}

int FakeAudioPermissionProbe::requestCalls() const
{
    std::lock_guard lock(mutex_);
    return requestCalls_;
}

int FakeAudioPermissionProbe::probeCalls() const
{
    std::lock_guard lock(mutex_);
    return probeCalls_;
}

} // namespace kelvara
