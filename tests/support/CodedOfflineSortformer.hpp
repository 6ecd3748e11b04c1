#pragma once

#include <cstdint>

#include "tests/support/FixtureModel.hpp"

namespace testsupport {

// An offline Sortformer model that reads the CodedSpeakers code: "mel" [1, 128, 3072] (mel-major)
// and "mel_length" [1] give "speaker_preds" [1, outputFrames, 4], where slot k is 0.95 in an
// output frame when both tones of coded speaker k sound (log-mel above -11) in at least 4 of its
// 8 valid mel frames, else 0.05.
struct CodedOfflineSortformerOptions {
    // Rotates the slots by the index of the speaker sounding in most frames of the window: only
    // stitching the windows restores one order.
    bool permuted = false;
    bool withoutPredictions = false;  // the output is named "other_preds"
    std::int64_t outputFrames = 384;
};
FixtureModel codedOfflineSortformerModel(CodedOfflineSortformerOptions options = {});

}  // namespace testsupport
