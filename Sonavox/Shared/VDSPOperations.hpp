#pragma once

#include <span>
#include <vector>

namespace sonavox::VDSPOperations {

// A copy of `v` scaled to unit Euclidean length; the norm is floored at 1e-12, so a zero
// vector stays zero. An empty vector comes back empty.
std::vector<float> l2Normalize(std::span<const float> v);

// log(sum(exp(v))) computed around the maximum so that large values do not overflow.
// An empty vector gives -infinity; when the maximum is infinite, the result is that maximum.
float logSumExp(std::span<const float> v);

}  // namespace sonavox::VDSPOperations
