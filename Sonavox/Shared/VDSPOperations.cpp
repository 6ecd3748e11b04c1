#include "Sonavox/Shared/VDSPOperations.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "platform/Accelerate/VectorOperations.hpp"

namespace sonavox::VDSPOperations {

namespace accelerate = platform::accelerate;

std::vector<float> l2Normalize(std::span<const float> v) {
    if (v.empty()) return {};
    const float norm = std::sqrt(accelerate::dotProduct(v, v));
    std::vector<float> result(v.size());
    accelerate::multiplyScalar(v, 1.0f / std::max(norm, 1e-12f), result);
    return result;
}

float logSumExp(std::span<const float> v) {
    if (v.empty()) return -std::numeric_limits<float>::infinity();
    float maximum = v[0];
    for (float value : v) {
        if (value > maximum) maximum = value;
    }
    // All -infinity would give -inf - -inf = NaN below, one +infinity inf - inf = NaN.
    if (!std::isfinite(maximum)) return maximum;

    // Short rows (a frame's class scores) stay off the heap.
    std::array<float, 32> local;
    std::vector<float> large;
    if (v.size() > local.size()) large.resize(v.size());
    const std::span<float> shifted = large.empty() ? std::span<float>(local).first(v.size()) : std::span<float>(large);
    accelerate::addScalar(v, -maximum, shifted);
    accelerate::exponential(shifted, shifted);
    return maximum + std::log(accelerate::sum(shifted));
}

}  // namespace sonavox::VDSPOperations
