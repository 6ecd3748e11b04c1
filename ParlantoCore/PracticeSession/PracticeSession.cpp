/*
 * Decides when a practice recording ends and whether the practice step may be completed.
 */
#include "ParlantoCore/PracticeSession/PracticeSession.hpp"

namespace parlanto::core {

namespace {
constexpr float voiceLevel = 0.07f;
constexpr double longest = 15;
constexpr double shortest = 3;
constexpr double silence = 2;
}  // namespace

// With the last voice at 4 s it stops at 6 s; at 0.5 s it waits until 3 s. Without any voice only
// the 15 s limit applies.
bool PracticeSession::shouldStop(float level, double elapsed) {
    if (level >= voiceLevel) lastVoice_ = elapsed;
    return elapsed >= longest || (elapsed >= shortest && lastVoice_ && elapsed - *lastVoice_ >= silence);
}

bool PracticeSession::canFinish(bool modelsReady, bool microphoneGranted, bool accessibilityGranted,
                                bool practiceComplete) {
    return modelsReady && microphoneGranted && accessibilityGranted && practiceComplete;
}

}  // namespace parlanto::core
