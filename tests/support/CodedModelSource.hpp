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

}  // namespace testsupport
