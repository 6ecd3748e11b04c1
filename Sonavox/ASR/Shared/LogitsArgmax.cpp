#include "Sonavox/ASR/Shared/LogitsArgmax.hpp"

#include <limits>
#include <span>

#include "platform/Accelerate/Float16.hpp"
#include "platform/CoreML/MLMultiArray.hpp"

namespace sonavox::LogitsArgmax {
namespace {

std::int64_t maximumIndex(const float* row, std::int64_t count) {
    float best = -std::numeric_limits<float>::infinity();
    std::int64_t bestIndex = 0;
    for (std::int64_t v = 0; v < count; ++v) {
        if (row[v] > best) {
            best = row[v];
            bestIndex = v;
        }
    }
    return bestIndex;
}

std::vector<std::int64_t> search(const float* data, std::int64_t frames, std::int64_t vocabulary, std::int64_t stride) {
    std::vector<std::int64_t> indices;
    indices.reserve(static_cast<std::size_t>(frames));
    for (std::int64_t t = 0; t < frames; ++t) indices.push_back(maximumIndex(data + t * stride, vocabulary));
    return indices;
}

}  // namespace

std::vector<std::int64_t> argmaxPerFrame(const platform::coreml::MLMultiArray& logits, std::int64_t frames) {
    const auto vocabulary = logits.shape()[2];
    const auto stride = logits.strides()[1];
    if (frames <= 0) return {};
    if (logits.dataType() == platform::coreml::MLMultiArrayDataType::float32) {
        return search(static_cast<const float*>(logits.dataPointer()), frames, vocabulary, stride);
    }
    // The rows are widened in one pass, padding between them included, so the search runs as above.
    const auto count = static_cast<std::size_t>((frames - 1) * stride + vocabulary);
    std::vector<float> widened(count);
    platform::accelerate::convertFloat16ToFloat(
        std::span(static_cast<const platform::accelerate::Float16Bits*>(logits.dataPointer()), count), widened);
    return search(widened.data(), frames, vocabulary, stride);
}

}  // namespace sonavox::LogitsArgmax
