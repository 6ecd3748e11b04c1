#pragma once

#include <filesystem>

namespace testsupport {

// Wraps the TorchScript Silero detector (its 16 kHz network `_model`: 64 context samples and
// 512 new samples, with a [2, 1, 128] hidden-and-cell state) into compiled models.
namespace SileroVadConverter {

// The voice activity manager's model, folder/"silero-vad-unified-256ms-v6.2.1.mlmodelc":
// "audio_input" [1, 4160] (64 context samples, then a 4,096-sample chunk), "hidden_state" and
// "cell_state" [1, 128] in; "vad_output" [1, 1], "new_hidden_state" and "new_cell_state"
// [1, 128] out. The chunk runs as eight 512-sample windows in order, each with the 64 samples
// before it and the state the previous window left; the chunk's probability is the largest of
// the eight window probabilities.
std::filesystem::path convertUnifiedModel(const std::filesystem::path& torchScriptDetector,
                                          const std::filesystem::path& folder);

// One bare detector step, folder/"SileroWindow.mlmodelc": "window" [1, 576] (64 context samples,
// then 512 new ones) in, "probability" [1, 1] out, the detector's recurrent state kept as the
// model state "state" [2, 1, 128].
std::filesystem::path convertWindowModel(const std::filesystem::path& torchScriptDetector,
                                         const std::filesystem::path& folder);

}  // namespace SileroVadConverter

}  // namespace testsupport
