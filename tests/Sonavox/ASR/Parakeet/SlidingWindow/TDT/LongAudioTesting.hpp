#pragma once

#include <cmath>
#include <cstdint>

#include "tests/Sonavox/ASR/Parakeet/SlidingWindow/TDT/AsrManagerTesting.hpp"

// Helpers of the long-audio tests: planted recordings of any length and their checks.
namespace sonavox::longaudiotesting {

using namespace asrmanagertesting;

inline ASRConfig withWorkers(std::int64_t workers, bool dualDecodeArbitration = false, bool seamGapRepair = true) {
    return ASRConfig(16000, TdtConfig::default_(), 1024, workers, true, 480000, std::nullopt, dualDecodeArbitration,
                     seamGapRepair);
}

// `frames` of speech: tokens of every duration with ids below `idLimit` drawn from a fixed
// sequence, at least `spacing` frames apart, and a quiet stretch of three frames in every stride
// of 162 frames, alternately 25 frames before the next nominal chunk boundary (where
// silence-aligned starts move to) and half a stride away from any. Ends in at least 5 quiet frames.
inline CodedSpeech plannedSpeech(int frames, int idLimit = 8192, int spacing = 1) {
    CodedSpeech speech;
    speech.quiet(2);
    std::uint32_t state = 12345;
    const auto next = [&state] {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    };
    for (int stride = 0; speech.frameCount() < frames - 8; ++stride) {
        const int quietAt = stride % 2 == 0 ? (stride + 1) * 162 - 25 : stride * 162 + 81;
        while (speech.frameCount() < std::min(quietAt, frames - 8)) {
            speech.token(static_cast<int>(next() % static_cast<std::uint32_t>(idLimit)), static_cast<int>(next() % 4) + 1);
            speech.quiet(spacing - 1);
        }
        speech.quiet(3);
    }
    return speech.quiet(frames - speech.frameCount());
}

// The samples of `speech` with a faint hum (decoded as blank, but not silent) over the `frames`
// frames after its last token. Where speech stops dead, the chunk cut at the speech end would end
// on the last token's frame, which a window's end holds back.
inline std::vector<float> withHumAfterSpeech(const CodedSpeech& speech, int frames = 3) {
    auto samples = speech.samples();
    const auto& last = speech.planted().back();
    const auto from = static_cast<std::size_t>(last.frame + last.duration) * 1280;
    const auto to = std::min(samples.size(), from + static_cast<std::size_t>(frames) * 1280);
    for (auto i = from; i < to; ++i) {
        samples[i] = 0.002f * static_cast<float>(std::sin(2 * 3.141592653589793 * 50.0 * static_cast<double>(i) / 16000.0));
    }
    return samples;
}

// Token by token, so that a failure names the first token that differs.
inline void expectPlanted(const ASRResult& result, const CodedSpeech& speech, const CodedParakeet& fixture) {
    ASSERT_TRUE(result.tokenTimings);
    const auto& actual = *result.tokenTimings;
    const auto expected = plantedTimings(speech, fixture);
    const auto same = [](const TokenTiming& a, const TokenTiming& b) {
        return a.tokenId == b.tokenId && std::abs(a.startTime - b.startTime) < 1e-9 &&
               std::abs(a.endTime - b.endTime) < 1e-9 && a.confidence == b.confidence;
    };
    const auto at = static_cast<std::size_t>(std::ranges::mismatch(actual, expected, same).in1 - actual.begin());
    if (at < std::min(actual.size(), expected.size())) {
        ADD_FAILURE() << "token " << at << ": " << actual[at].tokenId << " at " << actual[at].startTime
                      << " s, planted " << expected[at].tokenId << " at " << expected[at].startTime << " s";
    }
    EXPECT_EQ(actual.size(), expected.size());
    EXPECT_TRUE(result.text == fixture.text(speech.ids()));
    EXPECT_TRUE(std::ranges::is_sorted(actual, {}, &TokenTiming::startTime));
}

}  // namespace sonavox::longaudiotesting
