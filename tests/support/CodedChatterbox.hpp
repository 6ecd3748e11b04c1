#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <vector>

#include "Sonavox/TTS/Chatterbox/ChatterboxModels.hpp"
#include "Sonavox/TTS/Chatterbox/Nano/ChatterboxNanoModels.hpp"
#include "platform/CoreML/MLModel.hpp"

// Coded Chatterbox stage models whose outputs carry what they were fed, so that a test reads the
// engine's work back from the samples.
namespace testsupport::codedchatterbox {

// A flow of `tokenBucket` token slots and 2 x tokenBucket mel frames whose "mel" holds token slot i
// in frames 2i and 2i + 1 of channel 0 (zeros elsewhere), and a vocoder of `melFrames` frames whose
// "audio" [1, melFrames x 480] repeats mel channel 0 frame by frame, 480 samples each; in-process,
// one per size and process.
std::shared_ptr<platform::coreml::MLModel> flow(std::int64_t tokenBucket);
std::shared_ptr<platform::coreml::MLModel> vocoder(std::int64_t melFrames);

// A coded multilingual T3 pair. The prefill takes the first token and the stop step K from the
// first conditioning row (values 0 and 1), puts the first token's conditional logit at 10, and
// fills "kv_k"/"kv_v" (f16, 30 x 2,097,152) with layer l's code l + 1 / -(l + 1) first and L second.
// The decode reads the fed token (speech row value 0) and position p (speech position row value 1),
// checks its state codes, both rows and "cur_len" = L + p - 1, and answers token + 1 (5000 when a
// check fails), or the stop token once p reaches K. Their attention reads the text one token per
// step: heads 0 and 1 give 1.5 to text token p (token 0 in both prefill rows; the last text token
// once p passes it, found from "cur_len"), head 2 gives 3.0 to conditioning row 0, so the heads'
// mean gives 1.0 to the text token read and none to the other text tokens.
std::shared_ptr<platform::coreml::MLModel> multilingualPrefill();
std::shared_ptr<platform::coreml::MLModel> multilingualDecode();

// A multilingual model set of the coded models: speech row r holds r in column 0 and the stop step
// in column 2, speech position row p holds p in column 1, text rows and text position rows hold their
// index in columns 3 and 4; the voice's 34 conditioning rows start with the first token, and it has
// `promptTokens` prompt tokens. The tokenizer is the small grapheme one of ChatterboxFiles.
std::shared_ptr<const sonavox::ChatterboxModels> multilingualModels(std::int64_t firstToken, std::int64_t stopStep,
                                                                    std::int64_t promptTokens = 3);

// A coded Nano pair, in-process (so that no step copies the 28 MB caches). The prefill answers the
// first conditioning value as its token (all other logits minus infinity), or 5000 when row L - 1
// of its input is not the speech-start row (value 0 = 6561) or row L is not zero, and fills
// "kv_k"/"kv_v" (f16, 12 x 1,179,648) with layer l's codes l + 1 / -(l + 1) first and L second.
// The decode counts its steps k in the third value of "kv_k_0", reads the fed speech row (value 0:
// the token, 1: the token to answer, 2: the stop step K), checks its 24 state codes and "cur_len" =
// L + k - 1, and answers the row's next token (5000 when a check fails), or the stop token once k
// reaches K.
std::shared_ptr<platform::coreml::MLModel> nanoPrefill();
std::shared_ptr<platform::coreml::MLModel> nanoDecode();

// What the coded Nano pair is to do.
struct NanoScript {
    std::int64_t firstToken = 100;
    std::int64_t stopStep = 5;
    std::int64_t promptTokens = 3;
    std::int64_t conditioningRows = 34;
    // The decode's answer to a token; r + 1 when absent.
    std::map<std::int64_t, std::int64_t> next;
};

// A Nano model set of the coded pair and the coded flow and vocoder of `capacity`: 6,563 speech rows
// as the script says, 256 text rows (row r holds r in column 3), a voice whose conditioning starts
// with the first token, and a byte-level tokenizer whose ids are the text's UTF-8 bytes.
std::shared_ptr<const sonavox::ChatterboxNanoModels> nanoModels(sonavox::ChatterboxNanoOutputCapacity capacity,
                                                                const NanoScript& script);

// The speech tokens a coded flow and vocoder rendered, read from every 960-sample token block after
// the first (the first is silenced and faded in).
std::vector<std::int64_t> tokensAfterTheFirst(const std::vector<float>& samples);

}  // namespace testsupport::codedchatterbox
