#pragma once

#include <QString>
#include <QtGlobal>

#include <optional>

namespace kelvara {

// The system's identifier of an input device while the sound server runs (on PulseAudio the source
// index); it can change after a restart of the server.
using AudioDeviceId = quint32;

// An input device as the pickers and the capture know it.
struct AudioInputDevice {
    AudioDeviceId id = 0;
    QString name; // "Unknown Device" when the system gives none
    QString uid;  // persistent identifier, or the decimal id when the system gives none

    bool operator==(const AudioInputDevice& other) const = default;
};

// A device exactly as the platform lists it, before the input-device rules (fallback texts,
// skipped devices) are applied in core.
struct AudioDeviceInfo {
    AudioDeviceId id = 0;
    std::optional<QString> name;
    std::optional<QString> uid;
    int inputChannels = 0; // summed over all input streams

    bool operator==(const AudioDeviceInfo& other) const = default;
};

} // namespace kelvara
