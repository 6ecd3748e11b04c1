#pragma once

#include <memory>

#include "Sonavox/Diarizer/LS-EEND/LSEENDMetadata.hpp"
#include "platform/CoreML/MLMultiArray.hpp"

namespace sonavox {

// The six recurrent tensors the LS-EEND model carries from one prediction to the next, float32
// arrays laid out for the Neural Engine (rows padded to 16 elements). A copy of the value shares
// the tensors; `copy()` makes independent ones.
struct LSEENDState {
    using Array = std::shared_ptr<platform::coreml::MLMultiArray>;

    Array encRetKv;      // [encNLayers, 1, nHeads, headDim, headDim]
    Array encRetScale;   // [encNLayers, 1]
    Array encConvCache;  // [encNLayers, 1, convKernelSize, nUnits]
    Array cnnWindow;     // [1, nUnits, 2 convDelay]
    Array decRetKv;      // [decNLayers, maxNspks, nHeads, headDim, headDim]
    Array decRetScale;   // [decNLayers, 1]

    LSEENDState(Array encRetKv, Array encRetScale, Array encConvCache, Array cnnWindow, Array decRetKv,
                Array decRetScale);
    // Zero-filled tensors of the record's shapes; allocation errors pass unchanged.
    explicit LSEENDState(const LSEENDMetadata& metadata);

    // Zeros into every element; the arrays stay the same objects.
    void reset();
    LSEENDState copy() const;
    // Copies every tensor element by element into `other`'s tensors (equal shapes required).
    void copy(LSEENDState& other) const;
};

}  // namespace sonavox
