#pragma once

#include <cstdint>
#include <vector>

// The arithmetic of one LuxTTS draw: the frame budget from the prompt's pace, the shifted time
// grid of the flow-matching solver, the token-to-frame map and the anchored Euler step.
namespace sonavox::LuxTtsSolver {

// m + ⌈(m / P) × T / speed⌉ frames, computed in double and saturated at the largest 64-bit
// integer (a huge or infinite quotient). `promptTokenCount` > 0 and `speed` > 0 (preconditions).
std::int64_t featuresLength(std::int64_t promptFrames, std::int64_t promptTokenCount, std::int64_t textTokenCount,
                            double speed);

// numSteps + 1 times from 0 to 1, u = i / n mapped to s·u / ((s − 1)·u + 1): a shift below 1
// crowds the steps toward 0.
std::vector<double> timeSteps(int numSteps, double tShift);

// The token slot of each of the F frames: a = F / N frames per token in order, the leftover frames
// on the pad slot N. `degenerateDuration` when F < N; N > 0 (precondition).
std::vector<std::int64_t> tokensIndex(std::int64_t tokensCount, std::int64_t featuresLength);

// x1 = x + (1 − tCur)·v; the last step gives x1, the others (1 − tNext)·(x − tCur·v) + tNext·x1.
std::vector<double> anchorEulerUpdate(const std::vector<double>& x, const std::vector<double>& v, double tCur,
                                      double tNext, bool isLast);

}  // namespace sonavox::LuxTtsSolver
