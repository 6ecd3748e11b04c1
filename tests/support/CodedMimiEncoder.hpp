#pragma once

#include <filesystem>
#include <memory>

#include "platform/CoreML/MLModel.hpp"

// A coded Mimi encoder, "audio" [1, 1, 240000] -> "conditioning" [1, 125, width]: value d of
// frame f is the mean of input samples f * 1920 ..< (f + 1) * 1920, plus d / 1024. So a
// constant input shows in every frame it covers, and the zero padding after the audio shows too.
namespace testsupport::codedpockettts {

// Writes folder/mimi_encoderv2.mlmodelc (32-bit floats, packed) and returns its path.
std::filesystem::path writeCodedMimiEncoder(const std::filesystem::path& folder, int width = 1024);

// The same frames in process, as half-precision floats with a frame stride of 1040.
std::shared_ptr<platform::coreml::MLModel> stridedHalfPrecisionMimiEncoder();

}  // namespace testsupport::codedpockettts
