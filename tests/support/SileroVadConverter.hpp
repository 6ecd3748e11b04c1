#pragma once

#include <filesystem>

namespace testsupport {

// Wraps the TorchScript Silero detector into a bare step model; the manager's own model comes
// from sonavox::SileroVadConverter.
namespace SileroVadConverter {

// One bare detector step, folder/"SileroWindow.mlmodelc": "window" [1, 576] (64 context samples,
// then 512 new ones) in, "probability" [1, 1] out, the detector's recurrent state kept as the
// model state "state" [2, 1, 128].
std::filesystem::path convertWindowModel(const std::filesystem::path& torchScriptDetector,
                                         const std::filesystem::path& folder);

}  // namespace SileroVadConverter

}  // namespace testsupport
