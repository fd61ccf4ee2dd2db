#pragma once

namespace kelvara {

// The rule behind "Your mic isn't being heard": the microphone stayed quiet for warnAfter seconds
// while the system audio was not. Time with both quiet neither adds nor resets. Fires once.
struct MicDeadDetector {
    double warnAfter;
    float silenceThreshold;
    double micFlatSeconds = 0;
    bool hasWarned = false;

    MicDeadDetector(double warnAfter, float silenceThreshold) : warnAfter(warnAfter), silenceThreshold(silenceThreshold) {}

    // True exactly when the rule fires.
    bool tick(float micDb, float sysDb, double dt)
    {
        if (hasWarned)
            return false;
        if (micDb >= silenceThreshold) {
            micFlatSeconds = 0;
            return false;
        }
        if (sysDb >= silenceThreshold) {
            micFlatSeconds += dt;
            if (micFlatSeconds >= warnAfter) {
                hasWarned = true;
                return true;
            }
        }
        return false;
    }
};

} // namespace kelvara
