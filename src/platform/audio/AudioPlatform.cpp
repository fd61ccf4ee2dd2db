/*
 * Binds the platform's audio factories to the PulseAudio classes. Engines and system-audio streams
 * are made anew on each call and owned by the caller, while the device list and permission probe
 * are each one function-local static that every caller shares.
 */
#include "platform/audio/AudioPlatform.h"

#include "platform/audio/PulseDeviceList.h"
#include "platform/audio/PulseInputEngine.h"
#include "platform/audio/PulsePermissionProbe.h"
#include "platform/audio/PulseSystemAudioStream.h"

namespace kelvara::AudioPlatform {

std::unique_ptr<AudioInputEngine> makeInputEngine() { return std::make_unique<PulseInputEngine>(); }

std::unique_ptr<AudioInputEngine> makeDictationInputEngine()
{
    // The dictation engine differs from makeInputEngine only in these two client options.
    PulseInputEngine::Options options;
    options.clientName = QStringLiteral("Kelvara Speak");
    options.applicationId = QStringLiteral("com.kelvara.speak");
    return std::make_unique<PulseInputEngine>(options);
}

std::unique_ptr<SystemAudioStream> makeSystemAudioStream() { return std::make_unique<PulseSystemAudioStream>(); }

AudioDeviceList& deviceList()
{
    // Built on the first call and kept until the process exits; every caller gets this same list.
    static PulseDeviceList list;
    return list;
}

AudioPermissionProbe& permissionProbe()
{
    static PulsePermissionProbe probe;
    return probe;
}

} // namespace kelvara::AudioPlatform
