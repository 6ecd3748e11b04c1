#pragma once

#include <cstdint>

#include "Sonavox/Diarizer/LS-EEND/LSEENDMetadata.hpp"
#include "tests/support/FixtureModel.hpp"

namespace testsupport {

// A small LS-EEND geometry: 8 kHz, 23 mel bands every 80 samples (200-sample windows, nFFT 256),
// chunks of 10 output frames of 10 mel frames with 7 frames of context (105 mel frames per input),
// 4 speakers, and tiny state tensors.
sonavox::LSEENDMetadata codedLSEENDMetadata(std::int64_t convDelay = 2);

// An LS-EEND model for `metadata` whose outputs are visible functions of its inputs: "probs" at
// output frame t and speaker s is valid_mask[t] x features[contextSize + t x subsampling, s], and
// the new state tensors are enc_kv + 1, enc_scale + 1, enc_conv_cache + 2, cnn_window + 3,
// dec_kv + 4 and dec_scale + the sum of valid_mask. The "config" metadata is written with the
// fields' names, or with every key in snake case.
FixtureModel codedLSEENDModel(const sonavox::LSEENDMetadata& metadata, bool snakeCaseKeys = false);

}  // namespace testsupport
