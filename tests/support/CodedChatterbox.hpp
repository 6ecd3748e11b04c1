#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "Sonavox/TTS/Chatterbox/ChatterboxModels.hpp"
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

// A coded multilingual T3 pair. The prefill takes the first token and the stop step K from the
// first conditioning row (values 0 and 1), puts the first token's conditional logit at 10, and
// fills "kv_k"/"kv_v" (f16, 30 x 2,097,152) with layer l's code l + 1 / -(l + 1) first and L second.
// The decode reads the fed token (speech row value 0) and position p (speech position row value 1),
// checks its state codes, both rows and "cur_len" = L + p - 1, and answers token + 1 (5000 when a
// check fails), or the stop token once p reaches K. Attention rows are zero.
std::shared_ptr<platform::coreml::MLModel> multilingualPrefill();
std::shared_ptr<platform::coreml::MLModel> multilingualDecode();

// A multilingual model set of the coded models: speech row r holds r in column 0 and the stop step
// in column 2, speech position row p holds p in column 1, text rows and text position rows hold their
// index in columns 3 and 4; the voice's 34 conditioning rows start with the first token, and it has
// `promptTokens` prompt tokens. The tokenizer is the small grapheme one of ChatterboxFiles.
std::shared_ptr<const sonavox::ChatterboxModels> multilingualModels(std::int64_t firstToken, std::int64_t stopStep,
                                                                    std::int64_t promptTokens = 3);

// The speech tokens a coded flow and vocoder rendered, read from every 960-sample token block after
// the first (the first is silenced and faded in).
std::vector<std::int64_t> tokensAfterTheFirst(const std::vector<float>& samples);

}  // namespace testsupport::codedchatterbox
