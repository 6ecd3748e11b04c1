#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "platform/CoreML/MLModel.hpp"

// Coded Chatterbox stage models whose outputs carry what they were fed, so that a test reads the
// engine's work back from the samples.
namespace testsupport::codedchatterbox {

// A flow model of `tokenBucket` token slots and 2 x tokenBucket mel frames whose "mel" holds token
// slot i in frames 2i and 2i + 1 of channel 0 (zeros elsewhere), written as folder/fileName.
std::filesystem::path writeFlow(const std::filesystem::path& folder, const std::string& fileName, std::int64_t tokenBucket);
// A vocoder of `melFrames` frames whose "audio" [1, melFrames x 480] repeats mel channel 0 frame
// by frame, 480 samples each.
std::filesystem::path writeVocoder(const std::filesystem::path& folder, const std::string& fileName, std::int64_t melFrames);

// The same models, loaded once per process for each size.
std::shared_ptr<platform::coreml::MLModel> flow(std::int64_t tokenBucket);
std::shared_ptr<platform::coreml::MLModel> vocoder(std::int64_t melFrames);

// The speech tokens a coded flow and vocoder rendered, read from every 960-sample token block after
// the first (the first is silenced and faded in).
std::vector<std::int64_t> tokensAfterTheFirst(const std::vector<float>& samples);

}  // namespace testsupport::codedchatterbox
