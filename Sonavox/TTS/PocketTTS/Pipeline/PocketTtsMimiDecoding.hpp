#pragma once

#include <filesystem>
#include <vector>

#include "Sonavox/TTS/PocketTTS/Pipeline/MimiState.hpp"
#include "Sonavox/TTS/PocketTTS/PocketTtsMimiKeys.hpp"
#include "platform/CoreML/MLModel.hpp"

// The last stage: one latent frame to 1920 samples with the streaming Mimi decoder, its state
// passed in and out on every call.
namespace sonavox::PocketTtsSynthesizer {

// Each state input's initial tensor from "constants_bin/mimi_init_state/<name>.bin" under the
// language root; zeros where that file is missing or not exactly the tensor's size.
MimiState loadMimiInitialState(const std::filesystem::path& languageRoot, const PocketTtsMimiKeys& mimiKeys);

// Decodes one frame and replaces the state's tensors with the model's next ones, pair by pair.
std::vector<float> runMimiDecoder(const std::vector<float>& latent, MimiState& state, const platform::coreml::MLModel& model,
                                  const PocketTtsMimiKeys& mimiKeys);

}  // namespace sonavox::PocketTtsSynthesizer
