#include "Sonavox/ASR/Shared/LogitsArgmax.hpp"

#include <algorithm>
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

void search(const float* data, std::int64_t frames, std::int64_t vocabulary, std::int64_t stride,
            std::vector<std::int64_t>& indices) {
    for (std::int64_t t = 0; t < frames; ++t) indices.push_back(maximumIndex(data + t * stride, vocabulary));
}

// Half-precision rows are widened a block of frames at a time into one reused buffer (about 1 MiB
// of floats), so that a large tensor costs no allocation of its own size.
constexpr std::int64_t blockElements = 1 << 18;

}  // namespace

std::vector<std::int64_t> argmaxPerFrame(const platform::coreml::MLMultiArray& logits, std::int64_t frames) {
    const auto vocabulary = logits.shape()[2];
    const auto stride = logits.strides()[1];
    std::vector<std::int64_t> indices;
    if (frames <= 0) return indices;
    indices.reserve(static_cast<std::size_t>(frames));
    if (logits.dataType() == platform::coreml::MLMultiArrayDataType::float32) {
        search(static_cast<const float*>(logits.dataPointer()), frames, vocabulary, stride, indices);
        return indices;
    }
    const auto* halves = static_cast<const platform::accelerate::Float16Bits*>(logits.dataPointer());
    const std::int64_t blockFrames = std::max<std::int64_t>(1, blockElements / std::max<std::int64_t>(stride, 1));
    std::vector<float> widened;
    for (std::int64_t first = 0; first < frames; first += blockFrames) {
        const auto count = std::min(blockFrames, frames - first);
        // The last row's padding may lie beyond the storage: it is not read.
        const auto elements = static_cast<std::size_t>((count - 1) * stride + vocabulary);
        widened.resize(elements);
        platform::accelerate::convertFloat16ToFloat(std::span(halves + first * stride, elements), widened);
        search(widened.data(), count, vocabulary, stride, indices);
    }
    return indices;
}

}  // namespace sonavox::LogitsArgmax
