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
//
// `diarizing`: as the real model, the output lags the input by convDelay (at most chunkSize)
// frames: output frame t reads the feature row of frame t - convDelay, from the previous chunk's
// last rows (kept in cnn_window[0, 0:4, 0:convDelay], the rest of the new window zeros) for the
// first convDelay frames, zeros at the start of a stream. And each voice has one slot: of the row's
// four values, the largest gives probability 1 when it is above 0.5 and more than 0.25 above the next,
// every other gives 0, so a tone standing out in mel band s (0-3) lights slot s alone.
FixtureModel codedLSEENDModel(const sonavox::LSEENDMetadata& metadata, bool snakeCaseKeys = false, bool diarizing = false);

}  // namespace testsupport
