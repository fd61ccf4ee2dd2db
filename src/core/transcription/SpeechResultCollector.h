#pragma once

#include "core/transcription/SpeechAnalyzerSegment.h"
#include "platform/speech/SpeechEngine.h"

#include <functional>

namespace kelvara {

// Turns the recogniser's results of one file into segments: final results only, times truncated
// to milliseconds and clamped, blank text dropped, the list sorted by start (stable).
class SpeechResultCollector {
public:
    // onAudioTimeProcessed gets the end of every final result in seconds, blank ones included.
    explicit SpeechResultCollector(std::function<void(double)> onAudioTimeProcessed = {});

    void add(const SpeechResult& result);
    // The segments sorted by startMs; equal starts keep their arrival order.
    QList<SpeechAnalyzerSegment> finish() const;

private:
    std::function<void(double)> onAudioTimeProcessed_;
    QList<SpeechAnalyzerSegment> segments_;
};

} // namespace kelvara
