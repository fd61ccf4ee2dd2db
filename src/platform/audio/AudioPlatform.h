#pragma once

#include "platform/audio/AudioDeviceList.h"
#include "platform/audio/AudioInputEngine.h"
#include "platform/audio/AudioPermissionProbe.h"
#include "platform/audio/SystemAudioStream.h"

#include <memory>

namespace kelvara {

// The process's real audio platform (PulseAudio). Services take these through their constructors;
// only their shared() instances reach here.
namespace AudioPlatform {
std::unique_ptr<AudioInputEngine> makeInputEngine();
// The microphone for Speak: a client of its own at the server, apart from the meeting's.
std::unique_ptr<AudioInputEngine> makeDictationInputEngine();
std::unique_ptr<SystemAudioStream> makeSystemAudioStream();
AudioDeviceList& deviceList();
AudioPermissionProbe& permissionProbe();
} // namespace AudioPlatform

} // namespace kelvara
