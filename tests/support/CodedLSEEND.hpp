#pragma once

#include <cstdint>

#include "Sonavox/Diarizer/LS-EEND/LSEENDMetadata.hpp"
#include "tests/support/FixtureModel.hpp"

namespace testsupport {

// A small LS-EEND geometry: 8 kHz, 23 mel bands every 80 samples (200-sample windows, nFFT 256),
// chunks of 10 output frames of 10 mel frames with 7 frames of context (105 mel frames per input),
// 4 speakers, and tiny state tensors.
sonavox::LSEENDMetadata codedLSEENDMetadata(std::int64_t convDelay = 2);

// The mel band of the voice of slot `slot` in the diarizing model below: 1, 4, 7, 10. A tone sounds
// in three neighbouring bands of this geometry, so the voices' bands lie three apart.
constexpr std::int64_t codedLSEENDBandSpacing = 3;
constexpr std::int64_t codedLSEENDVoiceBand(std::int64_t slot) { return 1 + codedLSEENDBandSpacing * slot; }

// An LS-EEND model for `metadata` whose outputs are visible functions of its inputs: "probs" at
// output frame t and speaker s is valid_mask[t] x features[contextSize + t x subsampling, s], and
// the new state tensors are enc_kv + 1, enc_scale + 1, enc_conv_cache + 2, cnn_window + 3,
// dec_kv + 4 and dec_scale + the sum of valid_mask. The "config" metadata is written with the
// fields' names, or with every key in snake case.
//
// `diarizing`: as the real model, the output lags the input by convDelay (at most chunkSize)
// frames: output frame t reads the feature row of frame t - convDelay, from the previous chunk's
// last rows (kept in cnn_window[0, 0:4, 0:convDelay], the rest of the new window zeros) for the
// first convDelay frames, zeros at the start of a stream. And each voice has one slot: the row holds
// the features of the voices' bands (`codedLSEENDVoiceBand` of slots 0-3), and of its four values
// the largest gives probability 1 when it is above 0.5 and more than 0.25 above the next, every
// other gives 0. A tone standing out in slot s's band lights slot s alone, also after other voices
// earlier in the stream have raised the running mean the features are normalised by, as long as it
// fades in and out (20 ms will do): a hard edge spreads over every band and may light another slot.
FixtureModel codedLSEENDModel(const sonavox::LSEENDMetadata& metadata, bool snakeCaseKeys = false, bool diarizing = false);

}  // namespace testsupport
