#pragma once

#include "platform/audio/AudioPermissionProbe.h"

#include <QString>

#include <functional>
#include <mutex>
#include <optional>

namespace kelvara {

class Clock;

// Microphone and system-audio permission checks, requests and settings links in one place.
class PermissionManager {
public:
    enum class MicPermissionAction { requestAccess, openSystemSettings };

    static inline const QString microphoneSettingsURL =
        QStringLiteral("x-apple.systempreferences:com.apple.preference.security?Privacy_Microphone");
    static inline const QString systemAudioSettingsURL =
        QStringLiteral("x-apple.systempreferences:com.apple.preference.security?Privacy_ScreenCapture");

    static PermissionManager& shared();
    PermissionManager(AudioPermissionProbe& probe, Clock& clock);

    bool isMicrophoneAuthorized();
    // Authorized: completion(true) at once on the calling thread. Denied or restricted:
    // completion(false) at once. Not determined: asks, and completion runs on the main thread with
    // the answer. Any thread.
    void ensureMicrophonePermission(std::function<void(bool)> completion);
    // What the user can do: ask (not determined), nothing (authorized), or open the settings.
    static std::optional<MicPermissionAction> micAction(MicrophoneAuthorization status);

    // Probes system audio, caches the answer and returns it. Blocks (the probe is bounded); never
    // on the main thread.
    bool checkSystemAudioAuthorized();
    // Probes in the background and drops the answer; the cache stays as it was.
    void requestSystemAudioPermission();
    void openMicrophoneSystemSettings();
    void openSystemAudioSystemSettings();
    // The cached answer when younger than 30 s; else a probe awaited for at most 2 s (then the
    // cached answer however old, or true when none; a late answer is dropped). Never on the main
    // thread with a manual clock.
    bool isSystemAudioAuthorized();

private:
    void storeCache(bool answer);

    AudioPermissionProbe& probe_;
    Clock& clock_;
    std::mutex cacheLock_;
    std::optional<bool> cachedAnswer_;
    std::optional<qint64> cachedAt_;
};

QString toString(PermissionManager::MicPermissionAction action);

} // namespace kelvara
