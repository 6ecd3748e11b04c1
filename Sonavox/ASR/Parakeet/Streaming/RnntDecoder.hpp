#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace platform::coreml {
class MLModel;
class MLMultiArray;
}  // namespace platform::coreml

namespace sonavox {

// The greedy transducer decoder of the end-of-utterance engine: at most two tokens per encoder
// frame, blanks skipped, and a stop at the end-of-utterance token. The prediction network's state
// carries over from chunk to chunk; it changes only on an emitted token. With a fused model every
// step is one prediction of it instead of the decoder and then the joint.
class RnntDecoder {
public:
    static constexpr std::int32_t blankId = 1026;
    static constexpr std::int32_t eouId = 1024;
    static constexpr int maxSymbolsPerStep = 2;
    static constexpr std::int64_t hiddenSize = 640;
    static constexpr std::int64_t layers = 1;

    struct DecodeResult {
        std::vector<std::int64_t> tokenIds;
        // Per token, its frame in this encoder output.
        std::vector<std::int64_t> tokenFrames;
        bool eouDetected = false;
    };

    // The prediction network's state: what a failed chunk is rolled back to.
    struct State {
        std::shared_ptr<platform::coreml::MLMultiArray> hState;
        std::shared_ptr<platform::coreml::MLMultiArray> cState;
        std::int32_t lastToken;
    };

    RnntDecoder(std::shared_ptr<const platform::coreml::MLModel> decoderModel,
                std::shared_ptr<const platform::coreml::MLModel> jointModel,
                std::shared_ptr<const platform::coreml::MLModel> fusedModel = nullptr);

    // Zero states, last token blank.
    void resetState();
    const State& state() const { return state_; }
    void restore(State state) { state_ = std::move(state); }
    bool isFused() const { return fusedModel_ != nullptr; }

    // Decodes frames [skipFrames, min(T, validOutLen)) of an encoder output [1, D, T]. `timeOffset`
    // is the caller's and changes nothing: frames in the result count from this output's first.
    // Throws the platform's prediction errors and `RnntDecoderError` for a missing (or empty)
    // output; tokens emitted before a failure keep their adopted states.
    DecodeResult decodeWithEOU(const platform::coreml::MLMultiArray& encoderOutput, std::int64_t timeOffset,
                               std::int64_t skipFrames, std::optional<std::int64_t> validOutLen);

private:
    struct Step {
        std::int32_t token;
        std::shared_ptr<platform::coreml::MLMultiArray> hState;
        std::shared_ptr<platform::coreml::MLMultiArray> cState;
    };

    Step fusedStep(const std::shared_ptr<platform::coreml::MLMultiArray>& encoderStep) const;
    Step referenceStep(const std::shared_ptr<platform::coreml::MLMultiArray>& encoderStep) const;

    std::shared_ptr<const platform::coreml::MLModel> decoderModel_;
    std::shared_ptr<const platform::coreml::MLModel> jointModel_;
    std::shared_ptr<const platform::coreml::MLModel> fusedModel_;
    State state_;
};

}  // namespace sonavox
