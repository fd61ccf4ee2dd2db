/*
 * Builds a capture service on a fake microphone, fake system audio, a fake device list and a fake
 * permission probe. The level store, monitor, tap and capture all read the manual clock, so a
 * benchmark advances recorded time itself; only the notification panel uses the system clock.
 * Members are built in declaration order, so each collaborator exists before the service that
 * takes it.
 */
#pragma once

#include "core/capture/AudioCaptureService.h"
#include "core/capture/AudioLevelMonitor.h"
#include "core/capture/AudioLevelStore.h"
#include "core/capture/AudioTapService.h"
#include "core/capture/MicrophoneManager.h"
#include "core/common/Clock.h"
#include "core/common/DefaultsStore.h"
#include "core/notices/NotificationPanel.h"
#include "platform/audio/FakeAudioDeviceList.h"
#include "platform/audio/FakeAudioInput.h"
#include "platform/audio/FakeAudioPermissionProbe.h"
#include "platform/audio/FakeSystemAudio.h"

#include <optional>

namespace kelvara::bench {

// The capture service on fake devices, recording on a clock the benchmark moves; everything else
// runs on the real clock. Benchmarks that record a meeting through the capture share it.
struct FakeCaptureRig {
    // The comma expression fills the fake device list with one built-in microphone before the
    // microphone manager reads it; the capture's disk-space query always returns an empty
    // optional.
    FakeCaptureRig(const QString& defaultsPath, double micRate)
        : mic{AudioFormat{micRate, 1}}, defaults(defaultsPath),
          microphones((devices.setDevices({{11, QStringLiteral("Built-in Microphone"), QStringLiteral("builtin"), 1}}),
                       devices),
                      defaults),
          tap(clock, [this] { return system.makeStream(); }, levels),
          capture(AudioCaptureService::Collaborators{clock, [this] { return mic.makeEngine(); }, tap, monitor, microphones,
                                                     permissions, notices,
                                                     [](const QString&) { return std::optional<qint64>(); }})
    {
    }

    ManualClock clock;
    AudioLevelStore levels{clock};
    // The pause question always answers false, so the monitor never treats the recording as
    // paused.
    AudioLevelMonitor monitor{clock, levels, [] { return false; }};
    FakeAudioInput mic;
    FakeSystemAudio system;
    FakeAudioDeviceList devices;
    FakeAudioPermissionProbe permissions;
    NotificationPanel notices{Clock::system()};
    DefaultsStore defaults;
    MicrophoneManager microphones;
    AudioTapService tap;
    AudioCaptureService capture;
};

} // namespace kelvara::bench
