#pragma once

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "Sonavox/ASR/SenseVoice/SenseVoiceModels.hpp"
#include "platform/CoreML/MLMultiArrayDataType.hpp"

namespace testsupport {

// A SenseVoice model set in the compiled-model stand-in format that decodes the audio of
// CodedSpeech (see its header for the code) back into the planted tokens, with the real file and
// feature names.
//
//   Preprocessor  "waveform" [1, N] float32 (samples × 32768) → "features" [1, T, 560], T = N / 160 + 1:
//                 values 0-127 of frame t are the coded features (CodedModelSource.hpp) of mel frame t
//   Encoder       "speech" [1, B, 560], "speech_lengths", "language", "textnorm" [1] int32
//                 → "ctc_logits" [1, 4 + B, 2048]. Query frames 0-3 give the tags `languageTag`
//                 + language, "<|NEUTRAL|>", "<|Speech|>" and `textNormTag` - 15 + textnorm; audio
//                 frame 8w + 4 (logits frame 8w + 8) gives the token of CodedSpeech frame w within
//                 "speech_lengths", every other frame blank (id 0).
//
// Planted ids must lie in 100 ... 2047; every id without a piece reads "▁w" followed by the id.
class CodedSenseVoice {
public:
    static constexpr int vocabularySize = 2048;
    // "<|en|>", "<|zh|>", "<|ja|>" for language ids 0, 1, 2.
    static constexpr int languageTag = 10;
    // "<|withitn|>" for text normalisation 14, "<|woitn|>" for 15.
    static constexpr int textNormTag = 30;

    CodedSenseVoice();

    // "features" (preprocessor) and "ctc_logits" (encoder) in this type (float32 by default).
    CodedSenseVoice& outputType(platform::coreml::MLMultiArrayDataType type);
    // Writes the vocabulary as a JSON object keyed by decimal ids instead of an array.
    CodedSenseVoice& vocabularyAsObject();
    // Writes these models (base names) as uncompiled packages only.
    CodedSenseVoice& packaged(std::set<std::string> modelNames);
    // `load` gives "ctc_logits" rows 2048 + `padding` elements apart.
    CodedSenseVoice& paddedLogitRows(int padding);
    CodedSenseVoice& piece(int id, std::string piece);

    std::string piece(int id) const;
    // The text a transcription of `ids` reads, without tags.
    std::string text(const std::vector<int>& ids) const;

    // Writes the preprocessor, the encoders of `precisions` and the vocabulary into `folder`.
    std::filesystem::path write(const std::filesystem::path& folder,
                                const std::vector<sonavox::SenseVoiceEncoderPrecision>& precisions = {
                                    sonavox::SenseVoiceEncoderPrecision::fp16}) const;
    sonavox::SenseVoiceModels load(const std::filesystem::path& folder,
                                   sonavox::SenseVoiceEncoderPrecision precision = sonavox::SenseVoiceEncoderPrecision::fp16) const;

private:
    platform::coreml::MLMultiArrayDataType outputType_ = platform::coreml::MLMultiArrayDataType::float32;
    bool vocabularyAsObject_ = false;
    std::set<std::string> packaged_;
    int logitPadding_ = 0;
    std::map<int, std::string> pieces_;
};

}  // namespace testsupport
