#pragma once

#include <string>

namespace testsupport {

// TorchScript methods that read the code of CodedSpeech, shared by the coded model fixtures.
//
// `features(self, audio_signal [1, N], audio_length [1])` → (mel [1, 128, N / 160 + 1], length [1]):
// channel c (c <= 80) is the amplitude of the c × 100 Hz component around each 10 ms frame,
// zero from `length` = audio_length / 160 + 1 on.
std::string codedFeaturesSource();

// `frames(self, mel, mel_length)` → (flag, token, duration, length): per 80 ms encoder frame
// ((mel frames - 1) / 8 + 1 of them), whether it carries a valid token below `blankId` within
// `length` = (mel_length - 1) / 8 + 1, and the token's id and duration.
std::string codedFramesSource(int blankId);

// How `codedMelCodeSource` decides that a tone sounds in a mel frame.
enum class MelScale {
    // Raw log-mel (log(energy + 2^-24)): silence is -16.6, a tone above -5, a neighbour's leakage
    // below -9; the threshold is -7.
    logMel,
    // Log-mel standardised per band over the valid frames: a tone sounds where its band lies in
    // the top quarter of the band's range over the valid frames. A band that never sounds has no
    // range (a threshold, not a sign); one that only catches a neighbour's leakage would read as
    // sounding, so every window needs `CodedSpeech::calibration()` among its valid frames.
    standardised,
};

// `melCode(self, mel, mel_length, first: int, count: int)` → (flag, token, ordinal), one entry
// per CodedSpeech frame k < count, read from the band-major log-mel [1, 128, N] of the library's
// front end: frame k is mel frames first + 8k ... first + 8k + 7, of which the central ones
// first + 8k + 2 ... + 6 (all below N and `mel_length`) must carry its chord. `flag` says the
// pilot sounds and the parity holds; `token` is bits 0-12, `ordinal` bits 13-15.
std::string codedMelCodeSource(MelScale scale);

}  // namespace testsupport
