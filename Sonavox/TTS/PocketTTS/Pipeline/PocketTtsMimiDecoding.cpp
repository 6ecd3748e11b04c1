/*
 * Runs the streaming decoder that turns latents into audio, carrying its state between calls in a
 * map of named tensors. The initial state is built once from the shapes the model declares and the
 * files found on disk. Each decode feeds the whole mapped state in with the latent, takes the
 * samples out, and then stores every mapped output under the name of its input. Frames must
 * therefore be decoded in order, with one state per audio stream.
 */
#include "Sonavox/TTS/PocketTTS/Pipeline/PocketTtsMimiDecoding.hpp"

#include <cstring>
#include <map>
#include <string>

#include "Sonavox/TTS/PocketTTS/PocketTTSError.hpp"
#include "Sonavox/TTS/PocketTTS/PocketTtsConstants.hpp"
#include "platform/CoreML/MLFeatureProvider.hpp"
#include "platform/Foundation/FileData.hpp"

namespace sonavox::PocketTtsSynthesizer {
namespace {

using platform::coreml::MLFeatureValue;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

}  // namespace

MimiState loadMimiInitialState(const std::filesystem::path& languageRoot, const PocketTtsMimiKeys& mimiKeys) {
    const auto folder = languageRoot / "constants_bin" / "mimi_init_state";
    MimiState state;
    for (const auto& [name, shape] : mimiKeys.stateShapes) {
        auto tensor = std::make_shared<MLMultiArray>(shape, MLMultiArrayDataType::float32);
        if (tensor->count() > 0) {
            const auto file = folder / (name + ".bin");
            if (std::filesystem::exists(file)) {
                const auto data = platform::foundation::readData(file);
                // The byte count must match exactly before the copy, so a file of another size can
                // neither overrun the tensor nor fill it in part. A tensor of 1000 floats needs
                // 4000 bytes.
                if (data.size() == static_cast<std::size_t>(tensor->count()) * sizeof(float)) std::memcpy(tensor->data<float>(), data.data(), data.size());
            }
        }
        // Stored even when it is empty or had no file, because `runMimiDecoder` throws for a
        // mapped input that is not in the map.
        state.tensors[name] = std::move(tensor);
    }
    return state;
}

std::vector<float> runMimiDecoder(const std::vector<float>& latent, MimiState& state, const platform::coreml::MLModel& model,
                                  const PocketTtsMimiKeys& mimiKeys) {
    constexpr auto latentDim = PocketTtsConstants::latentDim;
    constexpr auto samples = PocketTtsConstants::samplesPerFrame;
    // A longer latent is accepted, and only its first 32 values are used.
    if (static_cast<std::int64_t>(latent.size()) < latentDim) {
        throw PocketTTSError::processingFailed("PocketTTS latent has " + std::to_string(latent.size()) + " values, expected 32");
    }
    auto input = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, latentDim}, MLMultiArrayDataType::float32);
    std::memcpy(input->data<float>(), latent.data(), static_cast<std::size_t>(latentDim) * sizeof(float));
    std::map<std::string, MLFeatureValue> inputs = {{"latent", input}};
    for (const auto& pair : mimiKeys.stateMapping) {
        const auto tensor = state.tensors.find(pair.input);
        if (tensor == state.tensors.end()) throw PocketTTSError::processingFailed("Mimi state missing tensor '" + pair.input + "'");
        inputs.insert_or_assign(pair.input, tensor->second);
    }
    const auto outputs = model.prediction(platform::coreml::MLDictionaryFeatureProvider(std::move(inputs)));
    const auto audio = outputs->multiArray(mimiKeys.audioOutput);
    if (!audio) throw PocketTTSError::processingFailed("Missing Mimi audio output");
    // More samples than a frame are accepted too; the read below takes the first 1920.
    if (audio->count() < samples) {
        throw PocketTTSError::processingFailed("Mimi audio output has " + std::to_string(audio->count()) + " values, expected 1920");
    }
    std::vector<float> frame(static_cast<std::size_t>(samples));
    audio->readFloats(0, frame);
    // The state is replaced only after the audio has been checked and copied, so a failed
    // prediction or a bad audio output leaves the map's tensors in place.
    for (const auto& pair : mimiKeys.stateMapping) {
        auto next = outputs->multiArray(pair.output);
        if (!next) throw PocketTTSError::processingFailed("Missing Mimi state output: " + pair.output + " (for " + pair.input + ")");
        // The output goes under the input's name, which is where the next call looks for it.
        state.tensors[pair.input] = std::move(next);
    }
    return frame;
}

}  // namespace sonavox::PocketTtsSynthesizer
