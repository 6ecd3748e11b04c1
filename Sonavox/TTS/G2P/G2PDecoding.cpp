/*
 * Bridges the G2P models' tensors and plain C++ values: it picks the next token from a decoder's
 * scores and builds the integer and float arrays fed to the models. Both builders share one
 * template that allocates by shape and copies the values in.
 */
#include "Sonavox/TTS/G2P/G2PDecoding.hpp"

#include <cstring>
#include <limits>
#include <vector>

#include "platform/CoreML/MLMultiArray.hpp"

namespace sonavox::G2PDecoding {

std::optional<std::int32_t> greedyPick(const platform::coreml::MLMultiArray& logits) {
    if (logits.shape().empty()) return std::nullopt;
    const auto size = logits.shape().back();
    // Fewer elements than one row, as with shape {1, 0, 50}, would make the read offset below
    // negative.
    if (size == 0 || logits.count() < size) return 0;
    std::vector<float> scores(static_cast<std::size_t>(size));
    // Only the last position predicts the next token: with shape {1, 3, 50} this reads 50 scores
    // from offset 100.
    logits.readFloats(logits.count() - size, scores);
    std::int32_t best = 0;
    float bestScore = -std::numeric_limits<float>::infinity();
    for (std::size_t i = 0; i < scores.size(); ++i) {
        // A strict comparison keeps the first of equal scores and is false for a NaN, so a row of
        // NaNs yields 0.
        if (scores[i] > bestScore) {
            bestScore = scores[i];
            best = static_cast<std::int32_t>(i);
        }
    }
    return best;
}

namespace {

template <typename Element>
std::shared_ptr<platform::coreml::MLMultiArray> denseArray(std::vector<std::int64_t> shape,
                                                           std::span<const Element> values,
                                                           platform::coreml::MLMultiArrayDataType dataType) {
    auto array = std::make_shared<platform::coreml::MLMultiArray>(std::move(shape), dataType);
    // The copy length comes from the values, not from the shape, so the two must agree.
    if (!values.empty()) std::memcpy(array->dataPointer(), values.data(), values.size_bytes());
    return array;
}

}  // namespace

std::shared_ptr<platform::coreml::MLMultiArray> int32Array(std::vector<std::int64_t> shape,
                                                           std::span<const std::int32_t> values) {
    return denseArray(std::move(shape), values, platform::coreml::MLMultiArrayDataType::int32);
}

std::shared_ptr<platform::coreml::MLMultiArray> float32Array(std::vector<std::int64_t> shape,
                                                             std::span<const float> values) {
    return denseArray(std::move(shape), values, platform::coreml::MLMultiArrayDataType::float32);
}

}  // namespace sonavox::G2PDecoding
