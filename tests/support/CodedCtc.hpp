#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "Sonavox/ASR/Parakeet/SlidingWindow/CTC/CtcModels.hpp"
#include "platform/CoreML/MLMultiArrayDataType.hpp"

namespace testsupport {

// A CTC spotter model pair in the compiled-model stand-in format whose head spells the tokens
// planted in CodedSpeech audio (see its header): each 80 ms encoder frame carrying a token puts
// a logit of 10 on that id, every other frame on the blank (id `blankId`, the last column).
//
//   MelSpectrogram  "audio" [1, 240000] (or [240000]) float32 (or float16), "audio_length" [1] int32
//                   → "melspectrogram_features" [1, 128, 1501] float32, "mel_length" [1] int32
//   AudioEncoder    "melspectrogram_features", "mel_length", "input_1" [1, 1, 1, 1] float16
//                   → "ctc_head_raw_output" (logits) and/or "ctc_head_output" (softmax), as
//                   [1, 188, blank + 1] or [1, blank + 1, 1, 188]
//
// The folder also holds "vocab.json" and a character-level "tokenizer.json": id 0 "<unk>",
// 1 "▁", 2-27 "a"-"z", every other id "x" followed by the id. Windows of long audio start at
// 208,000-sample steps, half an 80 ms frame off the code: plant tokens in the first 15 s.
class CodedCtc {
public:
    enum class Layout { rank3, rank4 };
    enum class Outputs { raw, softmax, both };

    explicit CodedCtc(int blankId = 1024);

    CodedCtc& audioInput(platform::coreml::MLMultiArrayDataType dataType, int rank);
    CodedCtc& head(Layout layout, Outputs outputs);

    int blankId() const { return blankId_; }
    // The ids of a lower-case text as the tokenizer writes it: "▁" first, spaces as "▁".
    std::vector<int> ids(const std::string& text) const;

    std::filesystem::path write(const std::filesystem::path& folder) const;
    // Writes into `folder` and loads it directly.
    sonavox::CtcModels load(const std::filesystem::path& folder) const;

private:
    int blankId_;
    platform::coreml::MLMultiArrayDataType audioType_ = platform::coreml::MLMultiArrayDataType::float32;
    int audioRank_ = 2;
    Layout layout_ = Layout::rank3;
    Outputs outputs_ = Outputs::raw;
};

}  // namespace testsupport
