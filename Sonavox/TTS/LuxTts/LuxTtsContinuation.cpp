/*
 * Cuts long token sequences into spans, judges the pauses in text and audio, and joins audio
 * slices. The limit from maxSpanTokens is at least 1, which meets the precondition of chunks.
 * textPausePositions gives fractions of the text, which spanPauseAllowances turns into a count per
 * span. speechRuns passes its runs and window size to innerPauseCount, which needs the same sample
 * rate to measure gaps correctly. The functions keep no state between calls.
 */
#include "Sonavox/TTS/LuxTts/LuxTtsContinuation.hpp"

#include <algorithm>
#include <cmath>

#include "platform/Accelerate/VectorStatistics.hpp"
#include "platform/Foundation/Graphemes.hpp"
#include "platform/Foundation/Precondition.hpp"

namespace sonavox::LuxTtsContinuation {

namespace {

constexpr std::int64_t tokenSlotsForPromptAndText = 255;
// This and spanFrameBudget repeat continuationSpanTokens and continuationSpanFrameBudget of
// LuxTtsConstants.hpp as separate literals, so both places have to change together.
constexpr std::int64_t spanTokens = 102;
constexpr double spanFrameBudget = 468;
constexpr std::int64_t promptSamplesPerFrame = 256;
// −45 dB as a ratio of powers, 10^(−45/10) ≈ 3.162e-5; it scales a squared peak, not an amplitude.
constexpr float powerRatio = 3.1622778e-5F;

}  // namespace

std::int64_t maxSpanTokens(std::int64_t promptFrames, std::int64_t promptTokenCount, double speed) {
    auto limit = std::min(tokenSlotsForPromptAndText - promptTokenCount, spanTokens);
    // The prompt's own pace predicts the frames per text token. With 300 frames for 50 tokens, a
    // token takes 6 frames, so at speed 1 the budget allows floor(468 / 6) = 78 tokens, below the
    // fixed limit of 102. Without a usable prompt or speed only the fixed limits apply.
    if (promptFrames >= 1 && promptTokenCount >= 1 && speed > 0) {
        const double framesPerToken = static_cast<double>(promptFrames) / static_cast<double>(promptTokenCount);
        const double byBudget = std::floor(speed * spanFrameBudget / framesPerToken);
        // Compared as doubles first: the cast happens only for a value below the small limit, so a
        // huge speed cannot overflow the integer.
        if (byBudget < static_cast<double>(limit)) limit = static_cast<std::int64_t>(byBudget);
    }
    return std::max<std::int64_t>(limit, 1);
}

std::vector<std::vector<std::int64_t>> chunks(const std::vector<std::int64_t>& tokenIds, std::int64_t maxTokens,
                                              const TokenSet& boundaryTokenIds) {
    platform::foundation::precondition(maxTokens > 0, "chunks needs maxTokens > 0");
    const auto n = static_cast<std::int64_t>(tokenIds.size());
    if (n == 0) return {};
    if (n <= maxTokens) return {tokenIds};
    // The fewest spans that can hold n tokens, rounded up: 250 tokens at 102 each need 3.
    const auto k = (n + maxTokens - 1) / maxTokens;
    const auto window = maxTokens >= 4 ? maxTokens / 4 : 1;
    const auto span = [&](std::int64_t from, std::int64_t to) {
        return std::vector<std::int64_t>(tokenIds.begin() + from, tokenIds.begin() + to);
    };
    std::vector<std::vector<std::int64_t>> spans;
    std::int64_t start = 0;
    for (std::int64_t i = 0; i + 1 < k; ++i) {
        const auto remaining = k - i;
        const auto after = remaining - 1;
        // The even cut is worked out afresh from what is left, so a cut moved to a boundary is
        // evened out over the later spans.
        const auto ideal = start + static_cast<std::int64_t>(
                                       std::round(static_cast<double>(n - start) / static_cast<double>(remaining)));
        // hi leaves at least one token for each later span and keeps this one within maxTokens; lo
        // takes enough that the later spans can hold the rest. For n = 250 and maxTokens = 102,
        // the first cut has ideal 83, lo 46 and hi 102, and with a window of 25 the search covers
        // 58 to 102.
        const auto hi = std::min(n - after, start + maxTokens);
        const auto lo = std::max(start + 1, n - maxTokens * after);
        std::int64_t cut = -1;
        for (auto j = std::max(lo, ideal - window); j <= std::min(ideal + window, hi); ++j) {
            // A cut at j ends the span with token j − 1, so the boundary token stays with the text
            // before it.
            if (!boundaryTokenIds.count(tokenIds[static_cast<std::size_t>(j - 1)])) continue;
            // The strict comparison keeps the earlier of two cuts equally far from the ideal.
            if (cut < 0 || std::abs(j - ideal) < std::abs(cut - ideal)) cut = j;
        }
        if (cut < 0) cut = std::min(hi, std::max(lo, ideal));
        spans.push_back(span(start, cut));
        start = cut;
    }
    spans.push_back(span(start, n));
    return spans;
}

std::int64_t expectedPauseCount(const std::vector<std::int64_t>& tokens, const TokenSet& pauseTokenIds,
                                const TokenSet& boundaryTokenIds) {
    // Trailing boundary tokens go even when they are pause tokens too, since a pause at the very
    // end is not inside the span.
    auto end = tokens.size();
    while (end > 0 && boundaryTokenIds.count(tokens[end - 1])) --end;
    return std::count_if(tokens.begin(), tokens.begin() + static_cast<std::ptrdiff_t>(end),
                         [&](std::int64_t id) { return pauseTokenIds.count(id) > 0; });
}

std::vector<double> textPausePositions(std::string_view text) {
    const auto characters = platform::foundation::graphemeClusters(text);
    const auto n = characters.size();
    std::vector<double> positions;
    for (std::size_t j = 0; j < n;) {
        const auto position = static_cast<double>(j) / static_cast<double>(n);
        // Three dots count as one pause and are skipped together; the position is that of the
        // first dot.
        if (j + 2 < n && characters[j] == "." && characters[j + 1] == "." && characters[j + 2] == ".") {
            positions.push_back(position);
            j += 3;
            continue;
        }
        const auto& c = characters[j];
        if (c == "…" || c == "\"" || c == "(" || c == ")" || c == "[" || c == "]" || c == "«" || c == "»") {
            positions.push_back(position);
        }
        ++j;
    }
    return positions;
}

std::vector<std::int64_t> spanPauseAllowances(const std::vector<std::int64_t>& spanLengths,
                                              const std::vector<double>& positions) {
    std::vector<std::int64_t> counts(spanLengths.size(), 0);
    if (spanLengths.empty()) return counts;
    std::int64_t total = 0;
    for (const auto length : spanLengths) total += length;
    if (total <= 0) return counts;
    for (const auto p : positions) {
        // The fraction becomes a token index. With span lengths 40 and 60, position 0.5 gives t =
        // 50, which is past the first span's end at 40 and so counts for the second.
        const auto t = static_cast<std::int64_t>(p * static_cast<double>(total));
        std::size_t j = 0;
        std::int64_t end = 0;
        for (; j < spanLengths.size(); ++j) {
            end += spanLengths[j];
            if (end > t) break;
        }
        // A position of 1 or more passes every span and is given to the last one.
        ++counts[std::min(j, counts.size() - 1)];
    }
    return counts;
}

void fitPromptLength(std::vector<float>& samples, std::int64_t frames) {
    samples.resize(static_cast<std::size_t>(std::max<std::int64_t>(frames, 0) * promptSamplesPerFrame), 0.0F);
}

bool endsWithPausePunctuation(const std::vector<std::int64_t>& tokens, const TokenSet& pauseTokenIds,
                              const TokenSet& boundaryTokenIds) {
    for (auto token = tokens.rbegin(); token != tokens.rend(); ++token) {
        // A token in both sets is punctuation, not a bare boundary, so it is not skipped and
        // decides the answer.
        if (boundaryTokenIds.count(*token) && !pauseTokenIds.count(*token)) continue;
        return pauseTokenIds.count(*token) > 0;
    }
    return false;
}

SpeechRuns speechRuns(std::span<const float> samples, std::int64_t sampleRate) {
    if (sampleRate < 1 || samples.empty()) return {{}, 1};
    const auto w = sampleRate >= 100 ? sampleRate / 100 : 1;
    const auto count = static_cast<std::int64_t>(samples.size());
    if (count < w) return {{}, w};
    const float peak = platform::accelerate::maximumMagnitude(samples);
    // Silence has no peak to measure against; written this way, the test also turns away a NaN
    // peak.
    if (!(peak > 0)) return {{}, w};
    // 50 ms in whole windows, rounded up: at 24000 Hz a window is 240 samples, so a run needs 5
    // windows.
    const auto minRun = std::max<std::int64_t>(
        1, static_cast<std::int64_t>(std::ceil(static_cast<double>(sampleRate) * 0.05 / static_cast<double>(w))));
    const float threshold = peak * peak * powerRatio;
    const auto windows = count / w;
    SpeechRuns speech{{}, w};
    std::int64_t open = -1;
    // The extra pass at m == windows is never voiced and closes a run that reaches the end.
    // Samples after the last full window are not examined.
    for (std::int64_t m = 0; m <= windows; ++m) {
        const bool voiced =
            m < windows &&
            platform::accelerate::meanSquare(samples.subspan(static_cast<std::size_t>(m * w), static_cast<std::size_t>(w))) >
                threshold;
        if (voiced && open < 0) {
            open = m;
        } else if (!voiced && open >= 0) {
            if (m - open >= minRun) speech.runs.push_back({open, m});
            open = -1;
        }
    }
    return speech;
}

std::int64_t innerPauseCount(const SpeechRuns& speech, std::int64_t sampleRate) {
    if (speech.runs.size() < 2) return 0;
    const auto minGap = std::max<std::int64_t>(
        1, static_cast<std::int64_t>(std::ceil(static_cast<double>(sampleRate) * 0.08 /
                                               static_cast<double>(speech.windowSize))));
    std::int64_t pauses = 0;
    for (std::size_t i = 1; i < speech.runs.size(); ++i) {
        // Only gaps between two runs are compared, so silence before the first or after the last
        // does not count. At 24000 Hz with 240-sample windows the gap must be 8 windows.
        if (speech.runs[i].start - speech.runs[i - 1].end >= minGap) ++pauses;
    }
    return pauses;
}

// The output grows by the slice's length less the n blended samples. The slice must not view the
// output's own storage, which may be reallocated here.
void appendWithCrossfade(std::span<const float> slice, std::vector<float>& output, std::int64_t crossfadeSamples) {
    if (output.empty()) {
        output.assign(slice.begin(), slice.end());
        return;
    }
    if (slice.empty()) return;
    const auto n = std::min({static_cast<std::int64_t>(slice.size()), static_cast<std::int64_t>(output.size()),
                             crossfadeSamples});
    if (n < 1) {
        output.insert(output.end(), slice.begin(), slice.end());
        return;
    }
    const auto o = output.size() - static_cast<std::size_t>(n);
    // A single sample is averaged, because the ramp below would divide by n − 1 = 0.
    if (n == 1) {
        output[o] = (output[o] + slice[0]) * 0.5F;
    } else {
        for (std::int64_t i = 0; i < n; ++i) {
            // The weight runs from exactly 0 to exactly 1, so both ends of the blend meet their
            // neighbours: for n = 3 it is 0, 0.5, 1.
            const float w = static_cast<float>(i) / static_cast<float>(n - 1);
            auto& sample = output[o + static_cast<std::size_t>(i)];
            sample = (1 - w) * sample + w * slice[static_cast<std::size_t>(i)];
        }
    }
    output.insert(output.end(), slice.begin() + n, slice.end());
}

}  // namespace sonavox::LuxTtsContinuation
