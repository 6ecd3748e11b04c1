#pragma once

#include <cstdint>
#include <set>
#include <span>
#include <string_view>
#include <vector>

// Pure functions for speaking LuxTTS texts too long for one pass: the span size, balanced cuts of
// the token sequence, the pauses a span may hold, the speech runs and pauses of a span's audio, the
// next span's prompt length, and crossfaded joins. No state; safe on any thread.
namespace sonavox::LuxTtsContinuation {

using TokenSet = std::set<std::int64_t>;

// The stretches of a signal that hold speech, in analysis windows of `windowSize` samples.
struct SpeechRuns {
    struct Run {
        std::int64_t start = 0;  // first window
        std::int64_t end = 0;    // one past the last window

        bool operator==(const Run&) const = default;
    };
    std::vector<Run> runs;
    std::int64_t windowSize = 1;
};

// The most text tokens one span may hold: at most 102, at most 255 − P, and about 468 generated
// frames at the speed (computed in double, so any speed is safe); never below 1.
std::int64_t maxSpanTokens(std::int64_t promptFrames, std::int64_t promptTokenCount, double speed);

// Nearly equal spans of at most `maxTokens` (> 0, precondition) tokens, cut after a boundary token
// when one lies within a quarter of maxTokens of the even cut.
std::vector<std::vector<std::int64_t>> chunks(const std::vector<std::int64_t>& tokenIds, std::int64_t maxTokens,
                                              const TokenSet& boundaryTokenIds);

// The pause tokens of a span after its trailing boundary tokens are dropped.
std::int64_t expectedPauseCount(const std::vector<std::int64_t>& tokens, const TokenSet& pauseTokenIds,
                                const TokenSet& boundaryTokenIds);

// Relative positions (index / characters) of "...", "…", the double quote, brackets and guillemets.
std::vector<double> textPausePositions(std::string_view text);

// The extra pauses each span may hold: each position goes to the span it falls in.
std::vector<std::int64_t> spanPauseAllowances(const std::vector<std::int64_t>& spanLengths,
                                              const std::vector<double>& positions);

// Cuts or zero-extends 24 kHz samples to exactly frames × 256.
void fitPromptLength(std::vector<float>& samples, std::int64_t frames);

// Whether the last token that is not a bare boundary (the space) is a pause token.
bool endsWithPausePunctuation(const std::vector<std::int64_t>& tokens, const TokenSet& pauseTokenIds,
                              const TokenSet& boundaryTokenIds);

// 10 ms windows whose mean square exceeds the peak's power −45 dB, in runs of at least 50 ms.
SpeechRuns speechRuns(std::span<const float> samples, std::int64_t sampleRate);

// Gaps of at least 80 ms between consecutive runs.
std::int64_t innerPauseCount(const SpeechRuns& speech, std::int64_t sampleRate);

// Appends the slice, blending its first n = min(slice, output, crossfadeSamples) samples linearly
// over the output's last n.
void appendWithCrossfade(std::span<const float> slice, std::vector<float>& output, std::int64_t crossfadeSamples);

}  // namespace sonavox::LuxTtsContinuation
