#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace platform::coreml {
class MLMultiArray;
}

namespace sonavox::G2PDecoding {

// The greedy pick of a decoder's "logits": the index of the greatest score in the last row (the
// last `V` elements, V the size of the last dimension), the first maximum winning and a NaN never;
// 0 when V is 0. Nothing for an array without dimensions, which names no vocabulary.
std::optional<std::int32_t> greedyPick(const platform::coreml::MLMultiArray& logits);

// Dense input arrays holding the values (the shape's element count equals their number).
std::shared_ptr<platform::coreml::MLMultiArray> int32Array(std::vector<std::int64_t> shape,
                                                           std::span<const std::int32_t> values);
std::shared_ptr<platform::coreml::MLMultiArray> float32Array(std::vector<std::int64_t> shape,
                                                             std::span<const float> values);

}  // namespace sonavox::G2PDecoding
