#pragma once

namespace kelvara {

// When the Listen tab shows its consent reminder.
namespace ConsentBannerPolicy {
// Visible exactly when nothing records and the notice has not been shown for this recording.
constexpr bool isVisible(bool isRecording, bool consentShownForCurrentRecording)
{
    return !isRecording && !consentShownForCurrentRecording;
}
// The "shown for this recording" flag after the recording state changes: kept while recording,
// cleared when nothing records.
constexpr bool flagAfterRecordingStateChange(bool isRecording, bool flag) { return isRecording && flag; }
} // namespace ConsentBannerPolicy

} // namespace kelvara
