#pragma once

#include "core/transcription/SpeechModelAvailability.h"

#include <optional>

namespace kelvara {

// Which notice the meeting library shows when a recording starts without a usable speech model.
enum class RecordStartModelNotice { downloadRequired, downloadInProgress };

// downloadRequired for notInstalled, downloadInProgress for downloading, no notice otherwise.
std::optional<RecordStartModelNotice> recordStartModelNoticeForAvailability(SpeechModelAvailability availability);
const char* toString(RecordStartModelNotice notice);

} // namespace kelvara
