#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "Sonavox/ASR/Cohere/CohereMelSpectrogram.hpp"
#include "Sonavox/ASR/Cohere/CoherePipeline.hpp"
#include "platform/CoreML/MLMultiArrayDataType.hpp"

namespace testsupport {

// A Cohere model set in the compiled-model stand-in format that decodes the audio of CodedSpeech
// (see its header for the code) back into the planted tokens, with the real file and feature names.
//
//   Encoder   "input_features" [1, 128, 3500] float32 (the front end's normalised log-mel),
//             "feature_length" [1] int32 → "hidden_states" [1, 438, 4]: channel 0 says that coded
//             frame e (mel frames 8e ...) carries a token below 2048 within the feature length,
//             channel 1 is its id. Read with the standardised mel reader (CodedModelSource.hpp),
//             so every window needs `CodedSpeech::calibration()` among its frames.
//   Decoders  v2 (static self mask [1, 1, 1, 108]) and v1 (dynamic mask [1, 1, 1, p + 1]):
//             "input_ids", "position_ids" [1, 1] int32, "attention_mask", "encoder_hidden_states",
//             "cross_attention_mask", "k_cache_0" ... "v_cache_7" [1, 8, 108, 128] → "logits"
//             [1, 1, 2048] one-hot and the sixteen "..._out" caches. Fed position p, it answers the
//             (p - 9)-th token flagged among the unmasked encoder frames, then the end token 3.
//             "k_cache_0_out" records at [0, 0, p] a mark and the fed id; when the cache it is fed
//             lacks the marks of the earlier positions, when the generated ids fed so far are not
//             the planted ones, or when the self mask is not the variant's, it answers
//             `mismatchId` ("▁MISMATCH") instead.
//   "vocab.json"  an object of pieces; every id without one reads "▁w" followed by the id.
class CodedCohere {
public:
    static constexpr int mismatchId = 1000;

    CodedCohere();

    // The caches' element type (float16 by default).
    CodedCohere& cacheType(platform::coreml::MLMultiArrayDataType type);
    CodedCohere& piece(int id, std::string piece);

    // The text of `ids` as the pipeline writes it.
    std::string text(const std::vector<std::int64_t>& ids) const;

    // Writes the encoder, both decoders and the vocabulary into `folder` and returns it.
    std::filesystem::path write(const std::filesystem::path& folder) const;
    // Writes a v2 decoder that declares no "k_cache_0" into `folder`.
    static void writeDecoderWithoutCache(const std::filesystem::path& folder);

    // The front end the coded encoder reads: 400-sample window, hop 160, 128 bands, 0-8 kHz.
    static std::shared_ptr<sonavox::CohereMelSpectrogram> melSpectrogram();

private:
    platform::coreml::MLMultiArrayDataType cacheType_ = platform::coreml::MLMultiArrayDataType::float16;
    std::map<int, std::string> pieces_;
};

}  // namespace testsupport
