/*
 * Builds two fixture models whose answers are computed by lambdas instead of learned weights, and
 * encoder outputs to feed them. Numbers travel inside the tensors: the encoder output holds each
 * frame's index and the decoder's output holds the token it was fed, so the joint can tell from
 * its inputs alone where the loop stands. Each step is recorded in the public vectors, and the
 * joint then picks its answer from the script or the fallback. Both lambdas hold a pointer to the
 * object, which must therefore stay alive and at the same address while its models run.
 */
#include "tests/support/ScriptedTdtModels.hpp"

#include <cmath>

#include "tests/support/FixtureModel.hpp"

namespace testsupport {
namespace {

using platform::coreml::MLFeatureValue;
using platform::coreml::MLMultiArray;
using Type = platform::coreml::MLMultiArrayDataType;

// Writes the values by flat index, so there must be no more of them than the shape has elements.
std::shared_ptr<MLMultiArray> filled(std::vector<std::int64_t> shape, Type type, const std::vector<double>& values) {
    auto array = std::make_shared<MLMultiArray>(std::move(shape), type);
    for (std::size_t i = 0; i < values.size(); ++i) array->set(static_cast<std::int64_t>(i), values[i]);
    return array;
}

}  // namespace

ScriptedTdtModels::ScriptedTdtModels(std::int64_t blankId) : fallback_{.token = blankId} {
    const std::vector<std::int64_t> stateShape{decoderLayers, 1, 640};
    decoder = FixtureModel("Decoder")
                  .input("targets", Type::int32, {1, 1})
                  .input("target_length", Type::int32, {1})
                  .input("h_in", Type::float32, stateShape)
                  .input("c_in", Type::float32, stateShape)
                  .output("decoder", Type::float32, {1, 640, 1})
                  .output("h_out", Type::float32, stateShape)
                  .output("c_out", Type::float32, stateShape)
                  .scripted([this, stateShape](const FixtureModel::Features& inputs, platform::coreml::MLState*) {
                      const auto token = static_cast<std::int64_t>(inputs.at("targets").multiArrayValue()->get(0));
                      decoderTokens.push_back(token);
                      // The states show whether a caller passes them on properly. Starting from
                      // zeros and feeding tokens 5 and then 7, every element of h ends at 2, the
                      // number of steps, and every element of c at 12, the sum of the tokens. A
                      // step whose state is dropped or replayed changes these numbers.
                      const auto h = inputs.at("h_in").multiArrayValue();
                      const auto c = inputs.at("c_in").multiArrayValue();
                      auto hOut = std::make_shared<MLMultiArray>(stateShape, Type::float32);
                      auto cOut = std::make_shared<MLMultiArray>(stateShape, Type::float32);
                      for (std::int64_t i = 0; i < hOut->count(); ++i) {
                          hOut->set(i, h->get(i) + 1);
                          cOut->set(i, c->get(i) + static_cast<double>(token));
                      }
                      auto output = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, 640, 1}, Type::float32);
                      // All 640 elements carry the token, so the joint can read it back from
                      // element 0.
                      for (std::int64_t i = 0; i < output->count(); ++i) output->set(i, static_cast<double>(token));
                      return FixtureModel::Features{{"decoder", MLFeatureValue(output)},
                                                    {"h_out", MLFeatureValue(hOut)},
                                                    {"c_out", MLFeatureValue(cOut)}};
                  });

    joint = FixtureModel("JointDecision")
                .input("encoder_step", Type::float32, {1, hiddenSize, 1})
                .input("decoder_step", Type::float32, {1, 640, 1})
                .output("token_id", Type::int32, {1, 1, 1})
                .output("token_prob", Type::float32, {1, 1, 1})
                .output("duration", Type::int32, {1, 1, 1})
                .scripted([this](const FixtureModel::Features& inputs, platform::coreml::MLState*) {
                    // Element 0 of a step cut from encoderOutput() is the frame index; rounding
                    // turns the float back into a whole number.
                    const auto frame = static_cast<std::int64_t>(std::lround(inputs.at("encoder_step").multiArrayValue()->get(0)));
                    jointFrames.push_back(frame);
                    jointContextTokens.push_back(
                        static_cast<std::int64_t>(std::lround(inputs.at("decoder_step").multiArrayValue()->get(0))));
                    // The hook runs before the script is consulted, so a decision it scripts for
                    // this frame already applies to this step.
                    if (onJointStep) onJointStep();
                    // Read at each step rather than when the model is built, so a later
                    // setFallback() takes effect at once.
                    Decision decision = fallback_;
                    if (const auto scripted = script_.find(frame); scripted != script_.end()) {
                        // A frame asked for the first time gets a count of 0 here. With decisions
                        // for tokens 42 and 43 scripted at frame 3, the first two steps there
                        // answer 42 and 43, and the third falls back.
                        auto& next = used_[frame];
                        if (next < scripted->second.size()) decision = scripted->second[next++];
                    }
                    FixtureModel::Features outputs{
                        {"token_id", MLFeatureValue(filled({1, 1, 1}, Type::int32, {static_cast<double>(decision.token)}))},
                        {"token_prob", MLFeatureValue(filled({1, 1, 1}, Type::float32, {decision.probability}))},
                        {"duration", MLFeatureValue(filled({1, 1, 1}, Type::int32, {static_cast<double>(decision.durationBin)}))},
                    };
                    // These two outputs are not among the declared ones and are present only when
                    // the decision has candidates, so both kinds of model output can be played.
                    if (!decision.topKIds.empty()) {
                        const auto k = static_cast<std::int64_t>(decision.topKIds.size());
                        outputs.emplace("top_k_ids", filled({1, 1, k}, Type::int32,
                                                            std::vector<double>(decision.topKIds.begin(), decision.topKIds.end())));
                        outputs.emplace("top_k_logits",
                                        filled({1, 1, static_cast<std::int64_t>(decision.topKLogits.size())}, Type::float32,
                                               std::vector<double>(decision.topKLogits.begin(), decision.topKLogits.end())));
                    }
                    return outputs;
                });
}

void ScriptedTdtModels::script(std::int64_t frame, std::vector<Decision> decisions) {
    script_[frame] = std::move(decisions);
    // Forgetting the count makes a frame that is scripted again start from its first new decision.
    used_.erase(frame);
}

std::shared_ptr<MLMultiArray> ScriptedTdtModels::encoderOutput(std::int64_t frames, bool timeMajor,
                                                               std::int64_t padding) const {
    const std::vector<std::int64_t> shape = timeMajor ? std::vector<std::int64_t>{1, frames, hiddenSize}
                                                      : std::vector<std::int64_t>{1, hiddenSize, frames};
    // Padding widens only the distance between rows, not the shape. For 10 frames, channel-major,
    // with padding 2, the shape is [1, 4, 10], the strides are [48, 12, 1] and the buffer has 48
    // elements.
    const std::int64_t rowStride = shape[2] + padding;
    const std::vector<std::int64_t> strides{shape[1] * rowStride, rowStride, 1};
    // Padding elements keep the value -1, which is no frame index, so a reader that ignores the
    // strides gets visibly wrong numbers.
    auto storage = std::make_shared<std::vector<float>>(static_cast<std::size_t>(shape[1] * rowStride), -1.0f);
    // The array only borrows the raw pointer; the copy of the shared pointer held by its deleter
    // keeps the buffer alive after this function returns.
    auto array = std::make_shared<MLMultiArray>(storage->data(), shape, Type::float32, strides,
                                                [storage](void*) mutable { storage.reset(); });
    for (std::int64_t t = 0; t < frames; ++t) {
        for (std::int64_t h = 0; h < hiddenSize; ++h) {
            // The other hidden elements get a constant, as only element 0 identifies the frame.
            const double value = h == 0 ? static_cast<double>(t) : 0.5;
            if (timeMajor) {
                array->set({0, t, h}, value);
            } else {
                array->set({0, h, t}, value);
            }
        }
    }
    return array;
}

}  // namespace testsupport
