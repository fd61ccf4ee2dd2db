/*
 * Microphone status comes straight from the probe, and a request whose answer comes later hands it
 * to completion on the main thread. System audio is probed either on the calling thread
 * (checkSystemAudioAuthorized) or on a task that the caller waits for with a bound
 * (isSystemAudioAuthorized). Both store the answer with the clock's elapsed time under cacheLock_,
 * and that cache is the only state shared between threads. requestSystemAudioPermission probes
 * without touching the cache.
 */
#include "core/capture/PermissionManager.h"

#include "core/common/Clock.h"
#include "core/common/MainThread.h"
#include "core/common/SettingsLinks.h"
#include "core/common/TaskPool.h"
#include "platform/audio/AudioPlatform.h"

#include <condition_variable>
#include <memory>

namespace kelvara {

namespace {
// An answer stored at elapsed 10000 ms is served until 39999 ms; from 40000 ms a fresh probe runs.
constexpr qint64 cacheLifetimeMs = 30000;
constexpr qint64 probeWaitMs = 2000;
} // namespace

PermissionManager& PermissionManager::shared()
{
    // Built on the first call, with the platform's probe and the system clock.
    static PermissionManager manager(AudioPlatform::permissionProbe(), Clock::system());
    return manager;
}

PermissionManager::PermissionManager(AudioPermissionProbe& probe, Clock& clock) : probe_(probe), clock_(clock) {}

bool PermissionManager::isMicrophoneAuthorized() { return probe_.microphoneStatus() == MicrophoneAuthorization::authorized; }

void PermissionManager::ensureMicrophonePermission(std::function<void(bool)> completion)
{
    switch (probe_.microphoneStatus()) {
    case MicrophoneAuthorization::authorized:
        if (completion)
            completion(true);
        return;
    case MicrophoneAuthorization::notDetermined:
        // The probe's callback may come on any thread, so the answer is posted to the main thread
        // before completion sees it.
        probe_.requestMicrophoneAccess([completion = std::move(completion)](bool granted) {
            onMain([completion, granted] {
                if (completion)
                    completion(granted);
            });
        });
        return;
    case MicrophoneAuthorization::restricted:
    case MicrophoneAuthorization::denied:
        break;
    }
    // Restricted and denied leave the switch and answer false at once.
    if (completion)
        completion(false);
}

std::optional<PermissionManager::MicPermissionAction> PermissionManager::micAction(MicrophoneAuthorization status)
{
    switch (status) {
    case MicrophoneAuthorization::notDetermined: return MicPermissionAction::requestAccess;
    case MicrophoneAuthorization::authorized: return std::nullopt;
    case MicrophoneAuthorization::restricted:
    case MicrophoneAuthorization::denied: break;
    }
    // Restricted and denied reach here, as does any value outside the enum's four.
    return MicPermissionAction::openSystemSettings;
}

bool PermissionManager::checkSystemAudioAuthorized()
{
    const bool answer = probe_.probeSystemAudio();
    storeCache(answer);
    return answer;
}

void PermissionManager::requestSystemAudioPermission()
{
    // Only the probe's address goes to the task, and the task's answer is never stored.
    AudioPermissionProbe* probe = &probe_;
    runTask([probe] { probe->probeSystemAudio(); });
}

void PermissionManager::openMicrophoneSystemSettings() { SettingsLinks::open(microphoneSettingsURL); }

void PermissionManager::openSystemAudioSystemSettings() { SettingsLinks::open(systemAudioSettingsURL); }

bool PermissionManager::isSystemAudioAuthorized()
{
    std::optional<bool> cached;
    {
        std::lock_guard lock(cacheLock_);
        // A cache stored at 10000 ms and read at 35000 ms is 25000 ms old, under 30000, so it is
        // returned without probing.
        if (cachedAnswer_ && cachedAt_ && clock_.elapsedMs() - *cachedAt_ < cacheLifetimeMs)
            return *cachedAnswer_;
        // A stale answer is kept as the fallback for a probe that does not answer in time.
        cached = cachedAnswer_;
    }
    // The box outlives this call: a probe that answers late writes into it and is forgotten.
    struct Box {
        std::mutex mutex;
        std::condition_variable cv;
        std::optional<bool> answer;
    };
    // Shared ownership keeps the box alive for a task that finishes after this call has given up
    // and returned.
    auto box = std::make_shared<Box>();
    AudioPermissionProbe* probe = &probe_;
    runTask([box, probe] {
        const bool answer = probe->probeSystemAudio();
        {
            std::lock_guard lock(box->mutex);
            box->answer = answer;
        }
        box->cv.notify_all();
    });
    std::optional<bool> answer;
    {
        std::unique_lock lock(box->mutex);
        // The deadline is measured on the injected clock, and the predicate guards against
        // spurious wakeups and an answer written before the wait began.
        clock_.waitUntil(lock, box->cv, clock_.elapsedMs() + probeWaitMs, [&] { return box->answer.has_value(); });
        answer = box->answer;
    }
    if (answer) {
        storeCache(*answer);
        return *answer;
    }
    // The probe timed out: the stale answer if there is one, else true.
    return cached.value_or(true);
}

void PermissionManager::storeCache(bool answer)
{
    std::lock_guard lock(cacheLock_);
    cachedAnswer_ = answer;
    cachedAt_ = clock_.elapsedMs();
}

QString toString(PermissionManager::MicPermissionAction action)
{
    switch (action) {
    case PermissionManager::MicPermissionAction::requestAccess: return QStringLiteral("requestAccess");
    case PermissionManager::MicPermissionAction::openSystemSettings: return QStringLiteral("openSystemSettings");
    }
    return QStringLiteral("unknown");
}

} // namespace kelvara
