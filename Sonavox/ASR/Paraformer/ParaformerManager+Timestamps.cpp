// Timed segments of a Paraformer transcript: token positions from integrate-and-fire over the
// weights at three steps per encoder frame, each refined against the audio's energy envelope.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "Sonavox/ASR/Paraformer/ParaformerConfig.hpp"
#include "Sonavox/ASR/Paraformer/ParaformerManager.hpp"
#include "Sonavox/ASR/Shared/LogitsArgmax.hpp"
#include "platform/CoreML/MLMultiArray.hpp"

namespace sonavox {
namespace {

// Three steps make one encoder frame, so a frame lasts 0.06 s.
constexpr double stepSeconds = 0.02;
constexpr double envelopeSeconds = 0.01;
// Slightly below 1, so a sum that float rounding leaves just short of 1 still fires.
constexpr float fireThreshold = 0.9999f;
constexpr std::string_view wordBoundary = "\u2581";
constexpr std::string_view continuation = "@@";

struct Span {
    std::string text;
    double start;
    double end;
};

// The stretches of at least three envelope frames above `threshold` within [first, last].
std::vector<std::pair<std::int64_t, std::int64_t>> raisedRuns(const std::vector<float>& envelope, std::int64_t first,
                                                               std::int64_t last, float threshold) {
    std::vector<std::pair<std::int64_t, std::int64_t>> runs;
    for (std::int64_t k = first; k <= last;) {
        // Written as a negated "greater than" so that a NaN level counts as not raised and ends a
        // run.
        if (!(envelope[static_cast<std::size_t>(k)] > threshold)) {
            ++k;
            continue;
        }
        std::int64_t end = k;
        while (end + 1 <= last && envelope[static_cast<std::size_t>(end + 1)] > threshold) ++end;
        if (end - k + 1 >= 3) runs.emplace_back(k, end);
        k = end + 1;
    }
    return runs;
}

}  // namespace

std::vector<TimestampedSegment> ParaformerManager::decodeWithTimestamps(const platform::coreml::MLMultiArray& logits,
                                                                        std::int64_t tokenCount,
                                                                        const std::vector<float>& alphas,
                                                                        std::span<const float> audio) const {
    std::vector<std::string> tokens;
    for (const auto id : LogitsArgmax::argmaxPerFrame(logits, tokenCount)) {
        // Ids 0 to 2 are the blank, start and end marks, which carry no text and must not take up
        // a fire.
        if (id < 3) continue;
        const auto found = models_.vocabulary.find(id);
        if (found != models_.vocabulary.end() && !found->second.empty()) tokens.push_back(found->second);
    }
    if (tokens.empty()) return {};

    std::vector<float> upsampled;
    upsampled.reserve(alphas.size() * 3 + 1);
    for (const float alpha : alphas) upsampled.insert(upsampled.end(), 3, alpha);
    upsampled.push_back(ParaformerConfig::cifTailThreshold);
    auto fires = cifWoHiddenFireIndices(upsampled, fireThreshold);
    // One fire more than there are tokens is wanted. Tripling the weights also triples their sum,
    // so the count seldom fits at first: 10 tokens whose weights add up to 10 give 30.45 with the
    // tail. Scaling by 11 / 30.45 brings the sum to 11, and the fires are then taken again.
    if (fires.size() != tokens.size() + 1) {
        float sum = 0.0f;
        for (const float value : upsampled) sum += value;
        const float scale = static_cast<float>(tokens.size() + 1) / std::max(sum, 0.000001f);
        for (auto& value : upsampled) value *= scale;
        fires = cifWoHiddenFireIndices(upsampled, fireThreshold);
    }
    if (fires.size() < 2) return {};
    std::vector<double> fireTimes;
    for (const int fire : fires) fireTimes.push_back(fire * stepSeconds);

    const auto envelope = smooth(energyEnvelope(audio, ParaformerConfig::sampleRate, envelopeSeconds), 3);
    // The quietest tenth of the envelope stands for the background: a level of 0.002 there gives a
    // threshold of 0.005. The floor keeps digital silence from setting the threshold to zero.
    const float threshold = envelope.empty() ? 0.0001f : std::max(percentile(envelope, 0.1f) * 2.5f, 0.0001f);
    // The rescaled fires can still differ in number from the tokens, so the smaller count bounds
    // both lists; tokens beyond it get no segment.
    const std::size_t spans = std::min(fires.size() - 1, tokens.size());
    std::vector<float> gaps;
    for (std::size_t k = 1; k < spans; ++k) gaps.push_back(static_cast<float>(fireTimes[k] - fireTimes[k - 1]));
    const double typicalGap = gaps.empty() ? static_cast<double>(0.6f) : 2.0 * static_cast<double>(percentile(gaps, 0.5f));
    const double total = static_cast<double>(audio.size()) / ParaformerConfig::sampleRate;

    std::vector<Span> timed;
    double cursor = 0.0;
    for (std::size_t i = 0; i < spans; ++i) {
        const double start = fireTimes[i];
        // The last span has no following fire to end it, so it gets twice the median gap, at least
        // 0.4 s, but not past the end of the audio.
        const double span = i + 1 < spans ? fireTimes[i + 1] - start : std::min(total - start, std::max(typicalGap, 0.4));
        // The search may run past the expected end: a start of 1.0 s and a span of 0.2 s give a
        // limit of 1.45 s.
        const double limit = std::min(start + 1.5 * span + 0.15, total);
        std::optional<std::pair<double, double>> snapped;
        // Non-finite times take the fallback: no integer is made of them.
        if (!envelope.empty() && cursor < limit && std::isfinite(cursor) && std::isfinite(limit) && std::isfinite(start)) {
            // Searching from the previous token's end, not from this token's fire time, keeps the
            // segments in order.
            const auto first = std::max<std::int64_t>(static_cast<std::int64_t>(cursor / envelopeSeconds), 0);
            const auto end = static_cast<std::int64_t>(limit / envelopeSeconds);
            const auto length = static_cast<std::int64_t>(envelope.size());
            if (first < length) {
                // The window is held to at least one frame and to the envelope's last index,
                // because `limit` can fall in the final samples that fill no whole hop.
                const auto runs = raisedRuns(envelope, first, std::min(std::max(end, first), length - 1), threshold);
                // Doubled so that it compares with `first + second` without halving. For a start
                // at frame 100, the run 90 to 98 is |188 - 200| = 12 away and the run 104 to 120
                // is 24 away, so the earlier one is taken.
                const auto centre = 2 * static_cast<std::int64_t>(start / envelopeSeconds);
                const auto nearest = std::min_element(runs.begin(), runs.end(), [&](const auto& a, const auto& b) {
                    return std::llabs(a.first + a.second - centre) < std::llabs(b.first + b.second - centre);
                });
                if (nearest != runs.end()) snapped = std::pair(nearest->first * envelopeSeconds, nearest->second * envelopeSeconds);
            }
        }
        // With no raised run to snap to, the token follows directly on the previous one, for its
        // expected span or at least 0.1 s, cut at the end of the audio.
        if (!snapped) {
            const double width = std::isfinite(span) && span > 0.1 ? span : 0.1;
            snapped = std::pair(cursor, std::min(cursor + width, total));
        }
        timed.push_back({tokens[i], snapped->first, snapped->second});
        // A run cut off by `limit` leaves its remainder to the next token, whose search begins
        // here.
        cursor = snapped->second;
    }

    std::vector<TimestampedSegment> segments;
    for (std::size_t k = 0; k < timed.size(); ++k) {
        auto [text, start, end] = timed[k];
        // Joins pieces into one segment: "hel@@" and "lo" become "hello" with the end time of
        // "lo". The loop tests the joined text again, so a piece that itself ends in the marker
        // pulls in the next one. Advancing `k` keeps joined pieces from being emitted twice.
        while (text.ends_with(continuation)) {
            text.resize(text.size() - continuation.size());
            if (k + 1 >= timed.size()) break;
            ++k;
            auto next = timed[k].text;
            if (next.starts_with(wordBoundary)) next.erase(0, wordBoundary.size());
            text += next;
            end = timed[k].end;
        }
        if (text.starts_with(wordBoundary)) text.erase(0, wordBoundary.size());
        if (!text.empty()) segments.push_back({std::max(start, 0.0), end, std::move(text)});
    }
    return segments;
}

std::vector<int> ParaformerManager::cifWoHiddenFireIndices(std::span<const float> alphas, float threshold) {
    std::vector<int> fires;
    float sum = 0.0f;
    for (std::size_t i = 0; i < alphas.size(); ++i) {
        sum += alphas[i];
        // At most one fire per step; any surplus stays in the sum. With a threshold of 0.9999,
        // weights 0.6, 0.6 and 0.9 fire at indices 1 and 2 and leave 0.1.
        if (sum >= threshold) {
            fires.push_back(static_cast<int>(i));
            sum -= 1.0f;
        }
    }
    return fires;
}

std::vector<float> ParaformerManager::energyEnvelope(std::span<const float> audio, double sampleRate, double hopSec) {
    const double hopValue = sampleRate * hopSec;
    // At 16000 Hz and 0.01 s a hop is 160 samples. A non-finite or smaller-than-one hop becomes 1,
    // which keeps the loop below advancing, and the upper cap keeps the conversion to an integer
    // in range.
    const auto hop = std::isfinite(hopValue) && hopValue >= 1 ? static_cast<std::size_t>(std::min(hopValue, 1e12)) : 1;
    if (hop >= audio.size()) return {};
    std::vector<float> envelope;
    // Samples after the last whole hop are left out: 400 samples at a hop of 160 give two values.
    for (std::size_t start = 0; start + hop <= audio.size(); start += hop) {
        float squares = 0.0f;
        for (std::size_t n = start; n < start + hop; ++n) squares += audio[n] * audio[n];
        envelope.push_back(std::sqrt(squares / static_cast<float>(hop)));
    }
    return envelope;
}

std::vector<float> ParaformerManager::smooth(const std::vector<float>& values, int window) {
    if (window < 2 || values.size() <= static_cast<std::size_t>(window)) return values;
    const auto half = static_cast<std::size_t>(window / 2);
    std::vector<float> smoothed(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        const std::size_t low = i >= half ? i - half : 0;
        const std::size_t high = std::min(i + half, values.size() - 1);
        float sum = 0.0f;
        for (std::size_t k = low; k <= high; ++k) sum += values[k];
        // Divides by the number of values really summed, so the two ends are not pulled towards
        // zero; with a window of 3 the first value averages two.
        smoothed[i] = sum / static_cast<float>(high - low + 1);
    }
    return smoothed;
}

float ParaformerManager::percentile(std::vector<float> values, float q) {
    if (values.empty()) return 0.0f;
    // A plain `<` gives no consistent order once NaN is present, which `std::sort` requires, so
    // NaN is ranked above all numbers.
    std::sort(values.begin(), values.end(), [](float a, float b) { return std::isnan(b) ? !std::isnan(a) : a < b; });
    const float position = static_cast<float>(values.size() - 1) * q;
    const auto last = static_cast<std::int64_t>(values.size()) - 1;
    // The float is clamped before the cast, since converting an out-of-range float to an integer
    // is undefined. The integer is clamped again because a large `last` may round up as a float.
    const auto index = std::isfinite(position) ? std::clamp(static_cast<std::int64_t>(std::clamp(position, -1.0f, static_cast<float>(last))), std::int64_t{0}, last) : 0;
    return values[static_cast<std::size_t>(index)];
}

}  // namespace sonavox
