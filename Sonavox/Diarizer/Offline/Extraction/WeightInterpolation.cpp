/*
 * Resamples a sequence linearly to another length. The constructor works out, for each output
 * position, two neighbouring input indices and their weights; interpolate then applies that table,
 * so one instance can serve many inputs of the same length.
 */
#include "Sonavox/Diarizer/Offline/Extraction/WeightInterpolation.hpp"

#include <algorithm>
#include <cmath>

#include "platform/Foundation/Precondition.hpp"

namespace sonavox::WeightInterpolation {

InterpolationCoefficients::InterpolationCoefficients(std::int64_t inputLength, std::int64_t outputLength)
    : outputLength(outputLength) {
    platform::foundation::precondition(inputLength >= 1 && outputLength >= 1, "interpolation lengths below 1");
    const float scale = static_cast<float>(outputLength) / static_cast<float>(inputLength);
    const auto last = static_cast<float>(inputLength - 1);
    for (std::int64_t i = 0; i < outputLength; ++i) {
        // Maps the centre of output cell i to input coordinates. From 4 values to 2 the positions
        // are 0.5 and 2.5, the means of each pair; from 2 to 4 the first is -0.25, clamped to 0.
        const float position = std::clamp((static_cast<float>(i) + 0.5f) / scale - 0.5f, 0.0f, last);
        const auto lower = static_cast<std::int64_t>(std::floor(position));
        // At the last input value both indices coincide and the fraction is 0.
        const std::int64_t upper = std::min(inputLength - 1, lower + 1);
        const float fraction = position - static_cast<float>(lower);
        lowerIndices.push_back(lower);
        upperIndices.push_back(upper);
        lowerWeights.push_back(1 - fraction);
        upperWeights.push_back(fraction);
        maxUpperIndex = std::max(maxUpperIndex, upper);
    }
}

std::vector<float> InterpolationCoefficients::interpolate(std::span<const float> input) const {
    if (input.empty()) return {};
    const auto at = [&](std::int64_t index) {
        return index < static_cast<std::int64_t>(input.size()) ? input[static_cast<std::size_t>(index)] : 0.0f;
    };
    std::vector<float> output(static_cast<std::size_t>(outputLength));
    for (std::size_t i = 0; i < output.size(); ++i) {
        const float low = at(lowerIndices[i]) * lowerWeights[i];
        const float high = at(upperIndices[i]) * upperWeights[i];
        output[i] = low + high;
    }
    return output;
}

}  // namespace sonavox::WeightInterpolation
