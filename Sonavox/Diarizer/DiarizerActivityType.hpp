#pragma once

namespace sonavox {

// How a frame's speaker probability becomes the activity averaged into a segment.
enum class DiarizerActivityType {
    sigmoids,  // the probability itself
    logits,    // its log-odds, the probability first clamped to [0.000001, 0.999999]; NaN stays NaN
};

using DiarizerActivityFunction = float (*)(float probability);

DiarizerActivityFunction evaluationFunction(DiarizerActivityType type);

}  // namespace sonavox
