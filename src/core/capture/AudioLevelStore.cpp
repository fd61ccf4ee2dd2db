/*
 * Keeps the latest microphone and system-audio power levels, each paired with the clock time it
 * was stored, behind one mutex. Writers read the clock first and then store a level with its time
 * under the lock. Readers either return a stored value as it is, or pass it through fresh(), which
 * turns a level never stored, or older than 3000 ms, into -160. shared() builds one instance on
 * the system clock.
 */
#include "core/capture/AudioLevelStore.h"

#include "core/common/Clock.h"

#include <algorithm>

namespace kelvara {

namespace {
// Compared with a strict greater-than, so a level exactly 3000 ms old still counts as fresh.
constexpr qint64 staleAfterMs = 3000;

float fresh(float level, const std::optional<qint64>& time, qint64 nowMs)
{
    // A level never stored is as old as can be.
    if (!time || nowMs - *time > staleAfterMs)
        return -160.0f;
    return level;
}
} // namespace

AudioLevelStore& AudioLevelStore::shared()
{
    static AudioLevelStore store(Clock::system());
    return store;
}

AudioLevelStore::AudioLevelStore(Clock& clock) : clock_(clock) {}

void AudioLevelStore::update(float powerLevel)
{
    // Read before locking, so the lock covers only the two stores.
    const qint64 now = clock_.elapsedMs();
    std::lock_guard lock(levelLock_);
    mic_ = powerLevel;
    micTime_ = now;
}

void AudioLevelStore::updateSystemPowerLevel(float powerLevel)
{
    const qint64 now = clock_.elapsedMs();
    std::lock_guard lock(levelLock_);
    system_ = powerLevel;
    systemTime_ = now;
}

float AudioLevelStore::lastPowerLevel() const
{
    std::lock_guard lock(levelLock_);
    return mic_;
}

float AudioLevelStore::lastSystemPowerLevel() const
{
    std::lock_guard lock(levelLock_);
    return system_;
}

float AudioLevelStore::effectivePowerLevel() const
{
    std::lock_guard lock(levelLock_);
    // Both are read under one lock, so the pair is consistent; for example, -40 and -12 give -12.
    return std::max(mic_, system_);
}

float AudioLevelStore::currentMicPowerLevel(qint64 nowMs) const
{
    std::lock_guard lock(levelLock_);
    return fresh(mic_, micTime_, nowMs);
}

float AudioLevelStore::currentSystemPowerLevel(qint64 nowMs) const
{
    std::lock_guard lock(levelLock_);
    return fresh(system_, systemTime_, nowMs);
}

std::optional<qint64> AudioLevelStore::lastStoredAtMs() const
{
    std::lock_guard lock(levelLock_);
    // For example, mic stored at 5000 and system at 7000 gives 7000.
    if (micTime_ && systemTime_)
        return std::max(*micTime_, *systemTime_);
    return micTime_ ? micTime_ : systemTime_;
}

} // namespace kelvara
