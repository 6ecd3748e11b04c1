#pragma once

#include <memory>

#include "Sonavox/ASR/Parakeet/Streaming/NemotronMultilingual/NemotronMultilingualStreamingConfig.hpp"
#include "Sonavox/ASR/Parakeet/Streaming/NemotronMultilingual/NemotronMultilingualTokenizer.hpp"
#include "platform/CoreML/MLModelConfiguration.hpp"

namespace platform::coreml {
class MLModel;
}  // namespace platform::coreml

namespace sonavox {

class StreamingNemotronMultilingualAsrManager;

// One loaded multilingual model set that several managers adopt at once: the models, the
// tokenizer and the configuration are shared (a copy of the value shares them too); each manager
// keeps its own stream state. Made only by the manager's `preloadShared`. Holds either one fused
// step model (at most one of the three) or both bare models, or both; a batched joint only beside
// both bare models.
class SharedNemotronMultilingualModels {
public:
    using Model = std::shared_ptr<const platform::coreml::MLModel>;

    const Model& encoder() const { return encoder_; }
    const Model& decoder() const { return decoder_; }
    const Model& joint() const { return joint_; }
    const Model& decoderJoint() const { return decoderJoint_; }
    const Model& decoderJointArgmax() const { return decoderJointArgmax_; }
    const Model& decoderJointNoEncProj() const { return decoderJointNoEncProj_; }
    const Model& jointNoEncProjBatched() const { return jointNoEncProjBatched_; }
    // Whether every stream needs an encoder state of its own.
    bool encoderIsStateful() const { return encoderIsStateful_; }
    const NemotronMultilingualStreamingConfig& config() const { return config_; }
    const std::shared_ptr<const NemotronMultilingualTokenizer>& tokenizer() const { return tokenizer_; }
    // The configuration the models were loaded with (the batched joint's override aside).
    const platform::coreml::MLModelConfiguration& mlConfiguration() const { return mlConfiguration_; }

private:
    friend class StreamingNemotronMultilingualAsrManager;
    SharedNemotronMultilingualModels() = default;

    Model encoder_, decoder_, joint_, decoderJoint_, decoderJointArgmax_, decoderJointNoEncProj_, jointNoEncProjBatched_;
    bool encoderIsStateful_ = false;
    NemotronMultilingualStreamingConfig config_;
    std::shared_ptr<const NemotronMultilingualTokenizer> tokenizer_;
    platform::coreml::MLModelConfiguration mlConfiguration_;
};

}  // namespace sonavox
