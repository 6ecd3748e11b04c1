#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Sonavox/TTS/Supertonic3/Pipeline/Preprocess/Supertonic3UnicodeProcessor.hpp"
#include "Sonavox/TTS/Supertonic3/Pipeline/Synthesize/Supertonic3LatentSampler.hpp"
#include "Sonavox/TTS/Supertonic3/Supertonic3VoiceStyle.hpp"

namespace platform::coreml {
class MLFeatureProvider;
class MLFeatureValue;
class MLModel;
class MLMultiArray;
}  // namespace platform::coreml

namespace sonavox {

class Supertonic3ModelStore;

// Speaks one chunk of text: the duration predictor sizes the latent, the text encoder embeds the
// tokens, the vector estimator refines Gaussian noise once per flow step, and the vocoder turns
// the latent into samples cut to the predicted duration. Keeps no state of its own; the models
// and the configuration are read from the store on every call.
class Supertonic3Synthesizer {
public:
    // Mono samples and their duration in seconds (after the speed is applied).
    struct Result {
        std::vector<float> samples;
        float duration = 0.0F;
    };

    // `uniform` draws the starting noise (the system's generator unless a test fixes it).
    Supertonic3Synthesizer(std::shared_ptr<Supertonic3ModelStore> store, Supertonic3UnicodeProcessor processor,
                           Supertonic3LatentSampler::UniformSource uniform = Supertonic3LatentSampler::systemUniform());

    // One chunk in one language: mono samples at the configuration's sample rate and the chunk's
    // duration. Errors: those of the processor, `emptyText`, `notInitialized`, `inferenceFailed`
    // with the stage of the failing model (or "input" for arguments or predicted durations out of
    // range), `invalidTensorShape`.
    Result infer(const std::string& text, const std::string& language, const Supertonic3VoiceStyle& style,
                 std::int64_t totalSteps, float speed) const;

    // `inferenceFailed` at stage "input" for a negative step count or a speed that is not finite.
    static void checkArguments(std::int64_t totalSteps, float speed);

private:
    using Inputs = std::map<std::string, platform::coreml::MLFeatureValue>;

    static std::shared_ptr<platform::coreml::MLFeatureProvider> predict(const std::string& stage,
                                                                        const platform::coreml::MLModel& model,
                                                                        Inputs inputs);
    static std::shared_ptr<platform::coreml::MLMultiArray> reshape(
        const std::shared_ptr<platform::coreml::MLMultiArray>& array, const std::vector<std::int64_t>& shape);

    std::shared_ptr<Supertonic3ModelStore> store_;
    Supertonic3UnicodeProcessor processor_;
    Supertonic3LatentSampler::UniformSource uniform_;
};

}  // namespace sonavox
