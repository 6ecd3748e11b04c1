#pragma once

#include <cstdint>
#include <vector>

namespace platform::coreml {
class MLMultiArray;
}

// The greedy step of the non-autoregressive recognisers: the best vocabulary entry of each of the
// leading frames of a [batch, frame, vocabulary] logits tensor.
namespace sonavox::LogitsArgmax {

// For frames t < `frames` of the first batch entry, the index of the largest of the V entries
// starting at t × (stride of axis 1), read with element stride 1: the lowest index among equal
// maxima, a NaN never winning (it counts as minus infinity). Float32 tensors are read in place;
// any other is read as half precision, widened in one bulk pass first. The caller keeps the
// tensor's rank at 3, a vocabulary axis of stride 1 and 0 <= `frames` <= its frame count.
std::vector<std::int64_t> argmaxPerFrame(const platform::coreml::MLMultiArray& logits, std::int64_t frames);

}  // namespace sonavox::LogitsArgmax
