#pragma once

#include <ostream>
#include <string>

namespace kelvara::test {

// The two servers of the PulseAudio protocol that the live tests run on: PulseAudio itself, and
// PipeWire with WirePlumber and pipewire-pulse, whose session manager links streams by its own
// rules and whose graph adds its own latency.
enum class SoundServer { pulseAudio, pipeWire };

inline std::string toString(SoundServer server) { return server == SoundServer::pulseAudio ? "PulseAudio" : "PipeWire"; }
inline void PrintTo(SoundServer server, std::ostream* out) { *out << toString(server); }

} // namespace kelvara::test
