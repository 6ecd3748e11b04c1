/*
 * Feeds a CoreML prediction with one chunk and collects its results in arrays that are reused.
 * `loadInputs` overwrites the mel and mask arrays for each chunk; the prediction then pulls its
 * inputs by name through `featureNames` and `featureValue`, and writes its outputs to the arrays
 * listed in `predictionOptions_`. The state tensors stand on both sides, so the stream's memory
 * moves to the next chunk without a copy.
 */
#include "Sonavox/Diarizer/LS-EEND/LSEENDInput.hpp"

#include <algorithm>

#include "Sonavox/Diarizer/LS-EEND/LSEENDError.hpp"
#include "Sonavox/Shared/ANEMemoryUtils.hpp"

namespace sonavox {
namespace {

using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

void copyChecked(MLMultiArray& array, std::span<const float> values) {
    if (static_cast<std::int64_t>(values.size()) != array.count()) {
        throw LSEENDError::invalidInputSize("Input size mismatch: new=" + std::to_string(values.size()) +
                                            " expected=" + std::to_string(array.count()));
    }
    array.writeFloats(0, values);
}

}  // namespace

LSEENDInput::LSEENDInput(const LSEENDMetadata& metadata, std::optional<LSEENDState> state)
    : state_(state ? std::move(*state) : LSEENDState(metadata)),
      melFeatures_(std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, metadata.melFrames(), metadata.nMels},
                                                  MLMultiArrayDataType::float32)),
      decoderMask_(std::make_shared<MLMultiArray>(std::vector<std::int64_t>{metadata.chunkSize},
                                                  MLMultiArrayDataType::float32)),
      outputProbs_(ANEMemoryUtils::createAlignedArray({1, metadata.chunkSize, metadata.maxSpeakers},
                                                      MLMultiArrayDataType::float32, false)) {
    bindOutputBackings();
}

// The options hold pointers to the tensors bound last, so they must be rebound here. Otherwise a
// prediction would read the new state but write its result into the old arrays.
void LSEENDInput::setState(LSEENDState state) {
    state_ = std::move(state);
    bindOutputBackings();
}

void LSEENDInput::bindOutputBackings() {
    predictionOptions_.outputBackings = {{"probs", outputProbs_},
                                         {"enc_kv_new", state_.encRetKv},
                                         {"enc_scale_new", state_.encRetScale},
                                         {"enc_conv_cache_new", state_.encConvCache},
                                         {"cnn_window_new", state_.cnnWindow},
                                         {"dec_kv_new", state_.decRetKv},
                                         {"dec_scale_new", state_.decRetScale}};
}

void LSEENDInput::loadInputs(std::span<const float> melFeatures, std::span<const float> decoderMask,
                             std::optional<std::int64_t> warmupFrames) {
    // A mel buffer of the wrong size throws after the mask has been written, with the old mel
    // values and `warmupFrames` still in place.
    copyChecked(*decoderMask_, decoderMask);
    copyChecked(*melFeatures_, melFeatures);
    // Zeros are counted wherever they stand, so the count equals the leading frames to discard
    // only when they come first: a mask of 3 zeros and then 7 ones gives 3.
    this->warmupFrames = warmupFrames.value_or(std::count(decoderMask.begin(), decoderMask.end(), 0.0f));
}

std::set<std::string> LSEENDInput::featureNames() const {
    return {"features", "enc_kv", "enc_scale", "enc_conv_cache", "cnn_window", "dec_kv", "dec_scale", "valid_mask"};
}

// Each name from `featureNames` needs a branch here.
std::optional<platform::coreml::MLFeatureValue> LSEENDInput::featureValue(const std::string& name) const {
    if (name == "features") return melFeatures_;
    if (name == "valid_mask") return decoderMask_;
    if (name == "enc_kv") return state_.encRetKv;
    if (name == "enc_scale") return state_.encRetScale;
    if (name == "enc_conv_cache") return state_.encConvCache;
    if (name == "cnn_window") return state_.cnnWindow;
    if (name == "dec_kv") return state_.decRetKv;
    if (name == "dec_scale") return state_.decRetScale;
    return std::nullopt;
}

}  // namespace sonavox
