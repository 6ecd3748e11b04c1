#pragma once

#include <optional>

namespace parlanto::core {

// Stops a practice dictation by itself: 2 s after the speaker falls silent, never before 3 s and
// at the latest after 15 s.
class PracticeSession {
public:
    // Called every 0.1 s while the practice records, with the input level (0...1) and the seconds
    // since capture started.
    bool shouldStop(float level, double elapsed);

    static bool canFinish(bool modelsReady, bool microphoneGranted, bool accessibilityGranted, bool practiceComplete);

private:
    // Seconds since the start of recording when the level last showed a voice.
    std::optional<double> lastVoice_;
};

}  // namespace parlanto::core
