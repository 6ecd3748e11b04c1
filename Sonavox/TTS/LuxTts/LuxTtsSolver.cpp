/*
 * Holds the pure arithmetic of a draw, with no state between calls. The frame count comes first,
 * since the token map is built from it; the time grid then supplies the tCur and tNext of each
 * update.
 */
#include "Sonavox/TTS/LuxTts/LuxTtsSolver.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "Sonavox/TTS/LuxTts/LuxTtsError.hpp"
#include "platform/Foundation/Precondition.hpp"

namespace sonavox::LuxTtsSolver {

using platform::foundation::precondition;

std::int64_t featuresLength(std::int64_t promptFrames, std::int64_t promptTokenCount, std::int64_t textTokenCount,
                            double speed) {
    precondition(promptTokenCount > 0, "featuresLength needs prompt tokens");
    precondition(speed > 0, "featuresLength needs a positive speed");
    const auto m = static_cast<double>(promptFrames);
    // With 200 prompt frames, 40 prompt tokens, 60 text tokens and speed 1.3, this is 200 +
    // ceil(230.77) = 431.
    const double frames = m + std::ceil(m / static_cast<double>(promptTokenCount) *
                                        static_cast<double>(textTokenCount) / speed);
    // 2^63 is the first double past the 64-bit range.
    constexpr double limit = 9223372036854775808.0;
    // Converting a double beyond the range is undefined, so the check comes before the cast; its
    // negated form catches NaN too.
    if (!(frames < limit)) return std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(frames);
}

std::vector<double> timeSteps(int numSteps, double tShift) {
    std::vector<double> steps;
    steps.reserve(static_cast<std::size_t>(numSteps) + 1);
    for (int i = 0; i <= numSteps; ++i) {
        const double u = static_cast<double>(i) / numSteps;
        // numSteps must be at least 1. Four steps with a shift of 0.5 give 0, 0.143, 0.333, 0.6
        // and 1.
        steps.push_back(tShift * u / ((tShift - 1) * u + 1));
    }
    return steps;
}

std::vector<std::int64_t> tokensIndex(std::int64_t tokensCount, std::int64_t featuresLength) {
    precondition(tokensCount > 0, "tokensIndex needs tokens");
    const auto perToken = featuresLength / tokensCount;
    if (perToken < 1) throw LuxTtsError::degenerateDuration(featuresLength, tokensCount);
    // Starting with the pad slot everywhere leaves the remainder on it: 11 frames for 3 tokens
    // give 0 0 0 1 1 1 2 2 2 3 3.
    std::vector<std::int64_t> index(static_cast<std::size_t>(featuresLength), tokensCount);
    for (std::int64_t j = 0; j < tokensCount; ++j) {
        std::fill_n(index.begin() + j * perToken, perToken, j);
    }
    return index;
}

std::vector<double> anchorEulerUpdate(const std::vector<double>& x, const std::vector<double>& v, double tCur,
                                      double tNext, bool isLast) {
    precondition(x.size() == v.size(), "anchorEulerUpdate needs x and v of one length");
    std::vector<double> next(x.size());
    for (std::size_t i = 0; i < x.size(); ++i) {
        const double x1 = x[i] + (1 - tCur) * v[i];
        // The blend equals x + (tNext - tCur)·v: x = 1, v = 2, tCur = 0.25 and tNext = 0.5 give
        // 1.5.
        next[i] = isLast ? x1 : (1 - tNext) * (x[i] - tCur * v[i]) + tNext * x1;
    }
    return next;
}

}  // namespace sonavox::LuxTtsSolver
