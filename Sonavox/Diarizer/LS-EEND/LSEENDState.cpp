/*
 * Allocates, clears and copies the recurrent tensors. The code distinguishes replacing arrays from
 * rewriting their contents, because an input binds these same arrays as prediction outputs:
 * `reset` and the two-object `copy` keep the arrays, while the other `copy` allocates new ones.
 */
#include "Sonavox/Diarizer/LS-EEND/LSEENDState.hpp"

#include <vector>

#include "Sonavox/Shared/ANEMemoryUtils.hpp"

namespace sonavox {
namespace {

using platform::coreml::MLMultiArrayDataType;

LSEENDState::Array aligned(const std::vector<std::int64_t>& shape) {
    return ANEMemoryUtils::createAlignedArray(shape, MLMultiArrayDataType::float32, true);
}

void zero(platform::coreml::MLMultiArray& array) {
    array.writeFloats(0, std::vector<float>(static_cast<std::size_t>(array.count()), 0.0f));
}

// The source may have been passed in with a different memory layout from the one `aligned`
// produces, so the copy follows strides.
LSEENDState::Array copied(const LSEENDState::Array& source) {
    auto result = aligned(source->shape());
    ANEMemoryUtils::strideAwareCopy(*source, *result);
    return result;
}

}  // namespace

LSEENDState::LSEENDState(Array encRetKv, Array encRetScale, Array encConvCache, Array cnnWindow, Array decRetKv,
                         Array decRetScale)
    : encRetKv(std::move(encRetKv)),
      encRetScale(std::move(encRetScale)),
      encConvCache(std::move(encConvCache)),
      cnnWindow(std::move(cnnWindow)),
      decRetKv(std::move(decRetKv)),
      decRetScale(std::move(decRetScale)) {}

// With 256 units and 4 heads, `headDim` is 64; a `convDelay` of 9 makes `cnnWindow` 18 wide.
LSEENDState::LSEENDState(const LSEENDMetadata& m)
    : LSEENDState(aligned({m.encNLayers, 1, m.nHeads, m.headDim(), m.headDim()}), aligned({m.encNLayers, 1}),
                  aligned({m.encNLayers, 1, m.convKernelSize, m.nUnits}), aligned({1, m.nUnits, 2 * m.convDelay}),
                  aligned({m.decNLayers, m.maxNspks, m.nHeads, m.headDim(), m.headDim()}), aligned({m.decNLayers, 1})) {
    reset();
}

void LSEENDState::reset() {
    // The list copies shared pointers, not tensors, so the zeros reach every holder of these
    // arrays.
    for (const auto& array : {encRetKv, encRetScale, encConvCache, cnnWindow, decRetKv, decRetScale}) zero(*array);
}

LSEENDState LSEENDState::copy() const {
    return LSEENDState(copied(encRetKv), copied(encRetScale), copied(encConvCache), copied(cnnWindow), copied(decRetKv),
                       copied(decRetScale));
}

// Data flows from this state into `other`, whose bindings stay valid.
void LSEENDState::copy(LSEENDState& other) const {
    other.encRetKv->copyElements(*encRetKv);
    other.encRetScale->copyElements(*encRetScale);
    other.encConvCache->copyElements(*encConvCache);
    other.cnnWindow->copyElements(*cnnWindow);
    other.decRetKv->copyElements(*decRetKv);
    other.decRetScale->copyElements(*decRetScale);
}

}  // namespace sonavox
