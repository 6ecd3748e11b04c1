#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "Sonavox/ASR/Parakeet/Unified/UnifiedConfig.hpp"
#include "Sonavox/ASR/Parakeet/Unified/UnifiedEncoderPrecision.hpp"
#include "tests/support/LocalHub.hpp"
#include "tests/support/StreamingCodedModels.hpp"

namespace testsupport {

// A coded Parakeet Unified model set (the code in StreamingCodedModels.hpp), with the real file,
// feature and shape names:
//
//   offline encoders ("parakeet_unified_encoder_int8.mlmodelc", fp16 "parakeet_unified_encoder
//   .mlmodelc") and streaming encoders ("parakeet_unified_encoder_streaming_<l>_<c>_<r>[_int8]
//   .mlmodelc")  "mel" [1, 128, window samples / 160 + 1] (log-mel standardised per band over
//       "mel_length" frames, zero beyond), "mel_length" [1] → "encoder" [1, 16, window / 1280 + 1],
//       "encoder_length" [1] = (mel_length - 1) / 8 + 1. Speech frame k of the window is read from
//       mel frames 8k on. The offline encoders give each token, as its ordinal, its index among
//       the window's tokens (the offline manager resets the decoder for every window); the
//       streaming encoders give the speech's own ordinal (the streaming manager keeps it).
//   "parakeet_unified_decoder.mlmodelc"  "targets" [1, 1], "target_length" [1], "h_in", "c_in"
//       [2, 1, 640] → "decoder" [1, 640, 1], "h_out", "c_out" (the counting prediction network).
//   "parakeet_unified_joint_decision_single_step.mlmodelc"  "encoder_step" [1, 16, 1],
//       "decoder_step" [1, 640, 1] → "token_id" [1, 1, 1] (blank 1024), "token_prob" [1, 1, 1].
//   "vocab.json" (ids 0-1023) and "metadata.json".
//
// Rules of use: the features are standardised per band, so every window needs
// `CodedSpeech::calibration()` and a quiet frame among its valid frames: plant a calibration at
// the start and at least every 60 speech frames (4.8 s, less than the shortest streaming window
// of 74 frames). Keep tokens below one in every second frame, and end with two quiet frames.
class CodedUnified {
public:
    static constexpr int blankId = 1024;

    CodedUnified();

    CodedUnified& piece(int id, std::string piece);
    // The offline encoders of these precisions (int8 unless set).
    CodedUnified& offlineEncoders(std::vector<sonavox::UnifiedEncoderPrecision> precisions);
    // A streaming encoder for `config`'s window.
    CodedUnified& streamingEncoder(const sonavox::UnifiedConfig& config, sonavox::UnifiedEncoderPrecision precision);
    CodedUnified& switches(CodedStreamingSwitches switches);

    std::string text(const std::vector<int>& ids) const { return codedText(ids, pieces_); }

    std::filesystem::path write(const std::filesystem::path& folder) const;
    void serve(LocalHub& hub, const std::filesystem::path& staging) const;

private:
    struct StreamingEncoder {
        sonavox::UnifiedConfig config;
        sonavox::UnifiedEncoderPrecision precision;
    };

    void writeEncoder(const std::filesystem::path& folder, const std::string& fileName, std::int64_t windowSamples,
                      bool offline) const;

    std::map<int, std::string> pieces_;
    std::vector<sonavox::UnifiedEncoderPrecision> offline_{sonavox::UnifiedEncoderPrecision::int8};
    std::vector<StreamingEncoder> streaming_;
    CodedStreamingSwitches switches_;
};

}  // namespace testsupport
