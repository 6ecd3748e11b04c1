#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "platform/CoreML/MLModel.hpp"

namespace testsupport {

// A joint and a prediction-network model for the TDT decoding loop, scripted frame by frame.
// The encoder outputs it makes carry each frame's index in hidden element 0, so the joint knows
// which frame it is asked about; the prediction network's output carries the token it was fed,
// and its hidden state counts its steps.
//
//   ScriptedTdtModels models;
//   models.script(3, {{.token = 42, .durationBin = 0}, {.token = 43}});
//   decoder.decodeWithTimings(models.encoderOutput(10), 10, 10, *models.decoder, *models.joint, ...);
class ScriptedTdtModels {
public:
    struct Decision {
        std::int64_t token = 0;
        float probability = 0.9f;
        std::int32_t durationBin = 1;
        // Written as "top_k_ids" and "top_k_logits" when not empty.
        std::vector<std::int32_t> topKIds;
        std::vector<float> topKLogits;
    };

    static constexpr std::int64_t hiddenSize = 4;
    static constexpr std::int64_t decoderLayers = 2;

    explicit ScriptedTdtModels(std::int64_t blankId = 8192);

    // Successive joint steps at `frame` take these decisions in order; an unscripted frame, or
    // one whose decisions are used up, answers blank with duration bin 1.
    void script(std::int64_t frame, std::vector<Decision> decisions);
    // Every joint step answers `decision` where the script says nothing.
    void setFallback(Decision decision) { fallback_ = decision; }

    // [1, H, T] (or [1, T, H] when `timeMajor`), 32-bit float; `padding` extra elements after
    // each row of the innermost axis.
    std::shared_ptr<platform::coreml::MLMultiArray> encoderOutput(std::int64_t frames, bool timeMajor = false,
                                                                  std::int64_t padding = 0) const;

    std::shared_ptr<platform::coreml::MLModel> joint;
    std::shared_ptr<platform::coreml::MLModel> decoder;

    // What the loop asked: the frame of every joint step, the token fed at every prediction-network
    // step, and for every joint step the token whose prediction-network output it was given.
    std::vector<std::int64_t> jointFrames;
    std::vector<std::int64_t> decoderTokens;
    std::vector<std::int64_t> jointContextTokens;
    // Runs at every joint step, after it is recorded.
    std::function<void()> onJointStep;

private:
    Decision fallback_;
    std::map<std::int64_t, std::vector<Decision>> script_;
    std::map<std::int64_t, std::size_t> used_;
};

}  // namespace testsupport
