#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Sonavox/ASR/Canary/CanaryModels.hpp"
#include "platform/CoreML/MLMultiArrayDataType.hpp"

namespace testsupport {

// A Canary model set in the compiled-model stand-in format that decodes the audio of
// CodedSpeech (see its header for the code) back into the planted tokens, with the real file
// names, feature names and shapes.
//
//   Preprocessor  "audio_signal" [1, 240000] float32, "audio_length" [1] int32
//                 → "processed" [1, 128, 1501] float32 (the coded features), "processed_length" [1]
//   Encoder       "features", "features_length" → "encoder" [1, 1024, 188] (hidden before frame;
//                 channel 0 the token flag of the frame, channel 1 its id), "encoder_length" [1]
//   Decoder       "input_ids" [1, L] int32, "decoder_mask" [1, L], "encoder_embeddings"
//                 [1, 188, 1024], "encoder_mask" [1, 188] float32 → "decoder" [1, L, 1024]. With
//                 i filled positions (ones in the mask) and P the prompt length, the hidden state
//                 at position i - 1 holds in channel 0 the (i - P)-th token flagged among the
//                 valid encoder frames, or the end token 3 after the last. When the generated
//                 positions P ... i - 1 do not hold the tokens before it, it holds
//                 `mismatchId` instead, which reads "▁MISMATCH".
//   Projection    "hidden" [1, 1024] → "logits" [1, 16384] float32, one-hot at channel 0's id.
//
// Planted ids must lie in 5 ... 2047 (exact in half precision, clear of the special ids).
class CodedCanary {
public:
    static constexpr int mismatchId = 1;

    explicit CodedCanary(int promptLength = 10);

    // "encoder" and "decoder" in this type (float32 by default).
    CodedCanary& outputType(platform::coreml::MLMultiArrayDataType type);
    // The "input_ids" length the decoder declares (128 by default).
    CodedCanary& sequenceLength(int length);
    // Writes these models (base names) as uncompiled packages only.
    CodedCanary& packaged(std::set<std::string> modelNames);
    // The vocabulary piece of `id`; every id without one is "▁w" followed by the id.
    CodedCanary& piece(int id, std::string piece);

    std::string piece(int id) const;
    // The text a transcription of `ids` reads.
    std::string text(const std::vector<int>& ids) const;

    // Writes preprocessor, projection, vocabulary, and the encoder and decoder of each precision
    // into `folder` (created when missing) and returns it.
    std::filesystem::path write(const std::filesystem::path& folder,
                                const std::vector<sonavox::CanaryPrecision>& precisions = {
                                    sonavox::CanaryPrecision::int8}) const;
    sonavox::CanaryModels load(const std::filesystem::path& folder,
                               sonavox::CanaryPrecision precision = sonavox::CanaryPrecision::int8) const;

private:
    int promptLength_;
    platform::coreml::MLMultiArrayDataType outputType_ = platform::coreml::MLMultiArrayDataType::float32;
    int sequenceLength_ = 128;
    std::set<std::string> packaged_;
    std::map<int, std::string> pieces_;
};

}  // namespace testsupport
