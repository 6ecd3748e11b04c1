#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "Sonavox/Diarizer/LS-EEND/LSEENDMetadata.hpp"
#include "Sonavox/Diarizer/LS-EEND/LSEENDState.hpp"
#include "platform/CoreML/MLFeatureProvider.hpp"
#include "platform/CoreML/MLPredictionOptions.hpp"

namespace sonavox {

// The LS-EEND model's input, reused for every chunk: the mel chunk, the decoder mask and the six
// state tensors. Each state tensor is also the backing of the matching "_new" output, so a
// prediction reads the old state and leaves the new one in the same arrays; the probabilities
// land in `outputProbs`.
class LSEENDInput final : public platform::coreml::MLFeatureProvider {
public:
    using Array = std::shared_ptr<platform::coreml::MLMultiArray>;

    // A fresh zero state when none is given. Allocation errors pass unchanged.
    explicit LSEENDInput(const LSEENDMetadata& metadata, std::optional<LSEENDState> state = std::nullopt);

    const LSEENDState& state() const { return state_; }
    // Adopts other tensors and binds them as the output backings.
    void setState(LSEENDState state);
    void resetState() { state_.reset(); }

    std::int64_t warmupFrames = 0;  // leading output frames of this chunk to discard

    const Array& melFeatures() const { return melFeatures_; }   // [1, melFrames, nMels]
    const Array& decoderMask() const { return decoderMask_; }   // [chunkSize]
    const Array& outputProbs() const { return outputProbs_; }   // [1, chunkSize, maxSpeakers], aligned
    const platform::coreml::MLPredictionOptions& predictionOptions() const { return predictionOptions_; }

    // Copies both buffers in; `warmupFrames` becomes the given value or the mask's zeros. Throws
    // LSEENDError::invalidInputSize ("Input size mismatch: new=N expected=M") for a buffer of another
    // size, the mask checked first.
    void loadInputs(std::span<const float> melFeatures, std::span<const float> decoderMask,
                    std::optional<std::int64_t> warmupFrames = std::nullopt);

    std::set<std::string> featureNames() const override;
    std::optional<platform::coreml::MLFeatureValue> featureValue(const std::string& featureName) const override;

private:
    void bindOutputBackings();

    LSEENDState state_;
    Array melFeatures_;
    Array decoderMask_;
    Array outputProbs_;
    platform::coreml::MLPredictionOptions predictionOptions_;
};

}  // namespace sonavox
