/*
 * Chooses, by activity type, the plain function that updateSegments applies to a frame's
 * probability before summing it.
 */
#include "Sonavox/Diarizer/DiarizerActivityType.hpp"

#include <cmath>

namespace sonavox {
namespace {

float identity(float probability) { return probability; }

float logOdds(float probability) {
    // Without the clamp, 1 would divide by zero and 0 would give minus infinity, and either would
    // swamp a segment's mean. With it, results stay within about -13.8 to 13.8.
    constexpr float lowest = 0.000001f;
    constexpr float highest = 0.999999f;
    if (probability <= lowest) probability = lowest;
    if (probability > highest) probability = highest;
    return std::log(probability / (1 - probability));
}

}  // namespace

DiarizerActivityFunction evaluationFunction(DiarizerActivityType type) {
    return type == DiarizerActivityType::logits ? logOdds : identity;
}

}  // namespace sonavox
