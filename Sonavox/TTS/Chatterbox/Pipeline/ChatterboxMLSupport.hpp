#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace platform::coreml {
class MLFeatureProvider;
class MLMultiArray;
class MLState;
}  // namespace platform::coreml

// Model inputs and outputs: one-value inputs, outputs read into floats, and seeding a stateful decode model's caches from a prefill.
namespace sonavox::ChatterboxMLSupport {

// The elements in logical row-major order. The outer strides may be anything; the innermost must
// be 1. ChatterboxError (processingFailed) for another innermost stride or a type other than
// float16 and float32.
std::vector<float> floatBuffer(const platform::coreml::MLMultiArray& array);

// Writes layer l's slice [l * layerElements, (l + 1) * layerElements) of the caches' logical
// elements, as float16, into the state tensors "kv_k_<l>" and "kv_v_<l>" from their first element
// in memory order. Both caches are checked before anything is written; a cache with fewer than
// layerCount * layerElements values, or a state tensor with fewer than layerElements, is
// processingFailed. The state's own errors (no such tensor, not float16) pass unchanged.
// A one-value int32 array [1].
std::shared_ptr<platform::coreml::MLMultiArray> int32Scalar(std::int64_t value);

// The output `name` as an array; empty when it is missing or not an array.
std::shared_ptr<platform::coreml::MLMultiArray> outputArray(const platform::coreml::MLFeatureProvider& outputs, const char* name);

void seedState(platform::coreml::MLState& state, const platform::coreml::MLMultiArray& kvK,
               const platform::coreml::MLMultiArray& kvV, std::int64_t layerCount, std::int64_t layerElements);

}  // namespace sonavox::ChatterboxMLSupport
