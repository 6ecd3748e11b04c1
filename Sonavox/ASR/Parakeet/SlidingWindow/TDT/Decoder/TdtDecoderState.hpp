#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "platform/CoreML/MLFeatureProvider.hpp"
#include "platform/CoreML/MLMultiArray.hpp"

namespace sonavox {

// The prediction network's state carried from one decoding call to the next. Decoding updates
// the two LSTM tensors in place, so the state moves but never copies: `from` makes an
// independent copy with tensors of its own.
struct TdtDecoderState {
    // [decoderLayers, 1, 640], 32-bit float.
    std::shared_ptr<platform::coreml::MLMultiArray> hiddenState;
    std::shared_ptr<platform::coreml::MLMultiArray> cellState;
    // The last token fed to the prediction network (emitted or suppressed).
    std::optional<std::int64_t> lastToken;
    // The prediction network's output for `lastToken`, ready for the next joint step; null when absent.
    std::shared_ptr<platform::coreml::MLMultiArray> predictorOutput;
    // Frames by which the previous call ran past the end of its window.
    std::optional<std::int64_t> timeJump;

    // Zeroed, aligned tensors; throws when they cannot be allocated.
    explicit TdtDecoderState(std::int64_t decoderLayers);
    // As the constructor: a failed allocation is thrown, never fatal to the process.
    static TdtDecoderState make(std::int64_t decoderLayers);
    // A deep copy with fresh tensors, without the cached predictor output.
    static TdtDecoderState from(const TdtDecoderState& other);

    TdtDecoderState(TdtDecoderState&&) = default;
    TdtDecoderState& operator=(TdtDecoderState&&) = default;
    TdtDecoderState(const TdtDecoderState&) = delete;
    TdtDecoderState& operator=(const TdtDecoderState&) = delete;

    // Takes "h_out" and "c_out" of the prediction network's output when they are arrays.
    void update(const platform::coreml::MLFeatureProvider& provider);

private:
    TdtDecoderState(std::shared_ptr<platform::coreml::MLMultiArray> hiddenState,
                    std::shared_ptr<platform::coreml::MLMultiArray> cellState);
};

}  // namespace sonavox
