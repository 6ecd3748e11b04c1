#pragma once

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "Sonavox/ASR/Paraformer/ParaformerModels.hpp"
#include "platform/CoreML/MLMultiArrayDataType.hpp"

namespace testsupport {

// A Paraformer model set in the compiled-model stand-in format that decodes the audio of
// CodedSpeech (see its header for the code) back into the planted tokens, with the real file and
// feature names.
//
//   Preprocessor  "waveform" [1, N] float32 (samples × 32768) → "features" [1, N / 960 + 1, 560]:
//                 60 ms frames; frame 4w / 3 holds in values 0 and 1 the token flag and id of
//                 CodedSpeech frame w (every other frame 0)
//   Encoder       "speech" [1, B, 560], "speech_lengths" [1] → "enc_out" [1, B, 512]: row r holds
//                 the flag and id of feature frame r (and, split, of frame r - 1 too) within the length
//   CifAlphas     "enc_out" → "alphas" [1, B]: the row's flag, or half of it when split
//   Decoder       "enc" [1, 512, 512], "elen", "ac" [1, 128, 512], "tn" → "logits" [1, 128, 2048]
//                 one-hot at the id in value 1 of each of the first "tn" embeddings, blank after
//
// Split, a token's weight lies half on its row and half on the next, so it fires one row later
// with the same embedding: plant tokens at least two coded frames apart. Planted ids must lie in
// 3 ... 2047; every id without a piece reads "w" followed by the id.
class CodedParaformer {
public:
    static constexpr int vocabularySize = 2048;

    CodedParaformer& encoderOutputType(platform::coreml::MLMultiArrayDataType type);
    CodedParaformer& splitWeights();
    CodedParaformer& packaged(std::set<std::string> modelNames);
    CodedParaformer& piece(int id, std::string piece);

    std::string piece(int id) const;

    // Writes the preprocessor, the weight predictor, the encoders and decoders of `precisions`
    // and the vocabulary (an object) into `folder`.
    std::filesystem::path write(const std::filesystem::path& folder,
                                const std::vector<sonavox::ParaformerPrecision>& precisions = {
                                    sonavox::ParaformerPrecision::int8}) const;
    sonavox::ParaformerModels load(const std::filesystem::path& folder,
                                   sonavox::ParaformerPrecision precision = sonavox::ParaformerPrecision::int8) const;

private:
    platform::coreml::MLMultiArrayDataType encoderOutputType_ = platform::coreml::MLMultiArrayDataType::float32;
    bool splitWeights_ = false;
    std::set<std::string> packaged_;
    std::map<int, std::string> pieces_;
};

}  // namespace testsupport
