#pragma once

#include <filesystem>

namespace sonavox::SileroVadConverter {

// Builds the voice activity manager's model from the TorchScript Silero detector (whose 16 kHz
// network `_model` takes 64 context samples and 512 new samples with a [2, 1, 128] hidden-and-cell
// state): folder/"silero-vad-unified-256ms-v6.2.1.mlmodelc", with "audio_input" [1, 4160] (64
// context samples, then a 4,096-sample chunk), "hidden_state" and "cell_state" [1, 128] in, and
// "vad_output" [1, 1], "new_hidden_state" and "new_cell_state" [1, 128] out. The chunk runs as
// eight 512-sample windows in order, each with the 64 samples before it and the state the
// previous window left; the chunk's probability is the largest of the eight. Returns the folder
// of the compiled model; MLModelError when the detector cannot be read or compiled.
std::filesystem::path convertUnifiedModel(const std::filesystem::path& torchScriptDetector,
                                          const std::filesystem::path& folder);

}  // namespace sonavox::SileroVadConverter
