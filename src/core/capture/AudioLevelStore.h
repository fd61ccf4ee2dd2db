#pragma once

#include <QtGlobal>

#include <mutex>
#include <optional>

namespace kelvara {

class Clock;

// The latest microphone and system-audio levels (dB of full scale) with the time each was stored.
// Written from the capture threads, read on the main thread; every access holds one lock.
class AudioLevelStore {
public:
    static AudioLevelStore& shared();
    explicit AudioLevelStore(Clock& clock);

    // Stores a level and its time together. Any thread.
    void update(float powerLevel);
    void updateSystemPowerLevel(float powerLevel);
    // The stored levels, however old.
    float lastPowerLevel() const;
    float lastSystemPowerLevel() const;
    // The larger of the two, read under one hold.
    float effectivePowerLevel() const;
    // The stored level, or -160 when it is more than 3 s older than nowMs (the clock's elapsedMs).
    float currentMicPowerLevel(qint64 nowMs) const;
    float currentSystemPowerLevel(qint64 nowMs) const;
    // When either level was last stored (the clock's elapsedMs), or nothing when neither was.
    std::optional<qint64> lastStoredAtMs() const;

    Clock& clock() const { return clock_; }

private:
    Clock& clock_;
    mutable std::mutex levelLock_;
    float mic_ = -160.0f;
    std::optional<qint64> micTime_;
    float system_ = -160.0f;
    std::optional<qint64> systemTime_;
};

} // namespace kelvara
