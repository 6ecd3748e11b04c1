/*
 * Chooses which frames of an overfull cache survive by ranking (frame, speaker) pairs. compress
 * runs the stages in a fixed order: logPredScores rates the pairs, disableLowScores sets weak ones
 * to minus infinity, boosts raise the newest and each speaker's best, and topKIndices picks the
 * winners, from which the output rows are copied. The stages share one score array laid out frame
 * by frame, with one value per speaker. Silence slots take part as extra rows scored plus
 * infinity.
 */
#include "Sonavox/Diarizer/Sortformer/SpeakerCacheCompressor.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/Foundation/Precondition.hpp"

namespace sonavox {
namespace {

using platform::foundation::precondition;

// Negative infinity marks a disabled score and survives the finite boosts; positive infinity marks
// a silence row.
constexpr float infinity = std::numeric_limits<float>::infinity();
constexpr float ln2 = 0.6931472f;
// Scores are logarithms, so adding 2 ln 2 weighs a pair four times as much, and ln 2 twice.
constexpr float strongBoost = 1.3862944f;  // 2 ln 2
constexpr float weakBoost = 0.6931472f;    // ln 2

// A budget times a rate, truncated toward zero.
std::int64_t truncated(float budget, float rate) {
    const float product = budget * rate;
    // The limits lie just inside the 64-bit integer range, as converting a float beyond it is
    // undefined.
    precondition(std::isfinite(product) && product > -9.2e18f && product < 9.2e18f,
                 "speaker-cache budget out of range");
    return static_cast<std::int64_t>(product);
}

// The k best (value, position) pairs, in no particular order. Ranked by value,
// equal values by the earlier position: once k are kept, a candidate enters
// only with a value strictly above the lowest kept. NaN ranks as -infinity.
class BestK {
public:
    struct Entry {
        float value;
        std::int64_t position;
    };

    explicit BestK(std::size_t k) : k_(k) { entries_.reserve(k); }

    // Positions must be offered in ascending order for equal values to favour the earlier one.
    // With k = 2 and the values 3, 1, 1, 2, the second 1 is refused because it is not above the
    // lowest kept, and then 2 replaces the first 1.
    void offer(float value, std::int64_t position) {
        if (k_ == 0) return;
        // NaN compares false with everything, which would break the ordering the heap relies on.
        if (std::isnan(value)) value = -infinity;
        if (entries_.size() < k_) {
            entries_.push_back({value, position});
            std::push_heap(entries_.begin(), entries_.end(), ranksAbove);
        } else if (value > entries_.front().value) {
            // pop_heap moves the lowest-ranked entry to the back, where it is overwritten and then
            // sifted into place.
            std::pop_heap(entries_.begin(), entries_.end(), ranksAbove);
            entries_.back() = {value, position};
            std::push_heap(entries_.begin(), entries_.end(), ranksAbove);
        }
    }

    const std::vector<Entry>& entries() const { return entries_; }

private:
    // The heap's front is the lowest-ranked entry kept.
    static bool ranksAbove(const Entry& a, const Entry& b) {
        // The heap functions put the greatest element in front; with this reversed order that is
        // the lowest value and, among equals, the latest position.
        return a.value > b.value || (a.value == b.value && a.position < b.position);
    }

    std::size_t k_;
    std::vector<Entry> entries_;
};

// Row `fromRow` of `from` into row `toRow` of `to`, `width` values a row, zeros for what `from` lacks.
void copyRow(std::span<const float> from, std::int64_t fromRow, std::vector<float>& to, std::int64_t toRow,
             std::int64_t width) {
    // The size is tested first because a subspan starting past the end is undefined. With 6 values
    // and a width of 4, row 1 gets 2 values and 2 zeros; an empty source gives a zero row.
    const auto present = from.size() > static_cast<std::size_t>(fromRow * width)
                             ? from.subspan(static_cast<std::size_t>(fromRow * width))
                             : std::span<const float>();
    const auto count = std::min<std::size_t>(present.size(), static_cast<std::size_t>(width));
    const auto row = to.begin() + toRow * width;
    std::copy_n(present.begin(), count, row);
    std::fill(row + static_cast<std::ptrdiff_t>(count), row + width, 0.0f);
}

}  // namespace

SpeakerCacheCompressor::SpeakerCacheCompressor(Settings settings) : settings_(settings) {
    precondition(settings_.numSpeakers >= 1 && settings_.embeddingDims >= 1,
                 "speaker cache without speakers or values");
    // A larger threshold would make 1 - t negative and hand std::clamp a lower bound above its
    // upper one.
    precondition(settings_.predScoreThreshold <= 1, "predScoreThreshold above 1");
}

void SpeakerCacheCompressor::compress(std::span<const float> cached, std::int64_t cachedFrames,
                                      std::span<const float> popped, std::span<const float> preds, std::int64_t n,
                                      std::span<const float> silence, Compressed& into) const {
    const std::int64_t S = settings_.numSpeakers, D = settings_.embeddingDims;
    const std::int64_t cap = settings_.capacity, Z = settings_.silenceFramesPerSpeaker;
    precondition(n >= 0 && static_cast<std::int64_t>(preds.size()) >= n * S, "predictions of fewer frames");
    // Trimmed to whole frames, so that the score array made from it ends exactly at frame n.
    preds = preds.first(static_cast<std::size_t>(n * S));
    // Slots each speaker has for real frames: a capacity of 40 for 4 speakers with 2 silence slots
    // each gives 40 / 4 - 2 = 8, and a boost rate of 0.75 then selects 6 frames.
    const auto budget = static_cast<float>(cap / S - Z);
    const std::int64_t strongK = truncated(budget, settings_.strongBoostRate);
    const std::int64_t weakK = truncated(budget, settings_.weakBoostRate);
    const std::int64_t minPos = truncated(budget, settings_.minPosScoresRate);

    auto scores = logPredScores(preds, n);
    // Must come before the boosts, which could lift a score above zero and change both the count
    // of positive scores and what gets disabled.
    disableLowScores(preds, scores, n, minPos);
    const float latest = settings_.scoresBoostLatest;
    const bool nemotron3 = settings_.rules == Rules::nemotron3;
    if (!nemotron3 || latest > 0) {
        // Frames at or past index cap are the newest, lying beyond what the cache can hold. The
        // minimum keeps the start within the array when there are fewer frames.
        for (auto score = scores.begin() + std::min(cap, n) * S; score != scores.end(); ++score) {
            if (!nemotron3 || *score != -infinity) *score += latest;
        }
    }
    if (n > 0) {
        if (strongK > 0) boostTopKScores(scores, n, std::min(strongK, n), strongBoost);
        // Ranks again after the strong boost, so a pair chosen in both rounds gains 3 ln 2 in
        // total.
        if (weakK > 0) boostTopKScores(scores, n, std::min(weakK, n), weakBoost);
    }
    // Adds Z rows after the real frames; their score outranks any finite one, so they win slots
    // for every speaker while the capacity allows.
    scores.insert(scores.end(), static_cast<std::size_t>(S * Z), infinity);
    const auto top = topKIndices(scores, n + Z, cap);

    into.cache.resize(static_cast<std::size_t>(cap * D));
    into.preds.resize(static_cast<std::size_t>(cap * S));
    for (std::int64_t j = 0; j < cap; ++j) {
        if (top.isDisabled[j]) {
            copyRow(silence, 0, into.cache, j, D);
            copyRow({}, 0, into.preds, j, S);
        } else {
            const auto frame = top.indices[j];
            // Frame numbers run through the cached frames and on into the popped ones: with 5
            // cached frames, frame 7 is popped row 2.
            if (frame < cachedFrames) {
                copyRow(cached, frame, into.cache, j, D);
            } else {
                copyRow(popped, frame - cachedFrames, into.cache, j, D);
            }
            copyRow(preds, frame, into.preds, j, S);
        }
    }
}

std::vector<float> SpeakerCacheCompressor::logPredScores(std::span<const float> preds, std::int64_t n) const {
    const std::int64_t S = settings_.numSpeakers;
    const float t = settings_.predScoreThreshold;
    const bool nemotron3 = settings_.rules == Rules::nemotron3;
    std::vector<float> scores(preds.size()), log1mP(preds.size());
    for (std::size_t v = 0; v < preds.size(); ++v) {
        // A positive t keeps the logarithm finite for a probability of 0.
        const float logP = std::log(std::clamp(preds[v], t, std::numeric_limits<float>::max()));
        log1mP[v] = nemotron3 ? std::log(std::clamp(1 - preds[v], t, std::numeric_limits<float>::max()))
                              : std::log1p(-std::clamp(preds[v], 0.0f, 1 - t));
        scores[v] = nemotron3 ? logP - log1mP[v] : (logP - log1mP[v]) + ln2;
    }
    for (std::int64_t i = 0; i < n; ++i) {
        float frameSum = 0;
        // The sum includes the speaker's own ln(1 - p), which was subtracted from its score above,
        // so the two cancel and only the others' terms remain. For probabilities 0.9 and 0.1 the
        // first speaker scores ln 0.9 + ln 0.9 + ln 2 = 0.48; if both are 0.9, each scores about
        // -1.72.
        for (std::int64_t s = 0; s < S; ++s) frameSum += log1mP[i * S + s];
        for (std::int64_t s = 0; s < S; ++s) {
            float& score = scores[i * S + s];
            // Float addition depends on order, so the two forms may differ in the last bits;
            // merging them could change close rankings.
            score = nemotron3 ? (frameSum + score) + ln2 : score + frameSum;
        }
    }
    return scores;
}

void SpeakerCacheCompressor::disableLowScores(std::span<const float> preds, std::vector<float>& scores, std::int64_t n,
                                              std::int64_t minPosScores) const {
    const std::int64_t S = settings_.numSpeakers;
    std::vector<std::int64_t> positives(S, 0);
    for (std::int64_t i = 0; i < n; ++i) {
        for (std::int64_t s = 0; s < S; ++s) {
            // Counted in a pass of its own, because the decision below needs each speaker's total
            // over all frames.
            if (preds[i * S + s] > 0.5f && scores[i * S + s] > 0) ++positives[s];
        }
    }
    for (std::int64_t i = 0; i < n; ++i) {
        for (std::int64_t s = 0; s < S; ++s) {
            float& score = scores[i * S + s];
            // A score at or below zero, as in overlapping speech, is dropped only if the speaker
            // has enough positive ones. A speaker with fewer keeps such frames as candidates.
            if (preds[i * S + s] <= 0.5f || (score <= 0 && positives[s] >= minPosScores)) score = -infinity;
        }
    }
}

void SpeakerCacheCompressor::boostTopKScores(std::vector<float>& scores, std::int64_t n, std::int64_t k,
                                             float amount) const {
    const std::int64_t S = settings_.numSpeakers;
    for (std::int64_t s = 0; s < S; ++s) {
        BestK best(static_cast<std::size_t>(k));
        for (std::int64_t i = 0; i < n; ++i) {
            // Disabled scores are left out, so a speaker with fewer than k live frames simply gets
            // fewer boosts.
            if (scores[i * S + s] != -infinity) best.offer(scores[i * S + s], i);
        }
        for (const auto& entry : best.entries()) scores[entry.position * S + s] += amount;
    }
}

SpeakerCacheCompressor::TopK SpeakerCacheCompressor::topKIndices(std::span<const float> scores, std::int64_t m,
                                                                 std::int64_t k) const {
    const std::int64_t S = settings_.numSpeakers, maxIndex = settings_.maxIndex;
    if (k < 1) return {};
    // Keeps maxIndex above every real position, so it can mark an empty slot without ambiguity.
    precondition(m * S <= maxIndex, "flat indices reach maxIndex");
    BestK best(static_cast<std::size_t>(std::min(m * S, k)));
    for (std::int64_t s = 0; s < S; ++s) {
        // Positions are numbered speaker by speaker: with m = 5, frame 3 of speaker 1 is 8. One
        // frame may be picked for several speakers and then fills several slots.
        for (std::int64_t i = 0; i < m; ++i) best.offer(scores[i * S + s], i + m * s);
    }
    std::vector<std::int64_t> indices(static_cast<std::size_t>(k), maxIndex);
    for (std::size_t l = 0; l < best.entries().size(); ++l) {
        // A disabled pair can be among the best when too few live ones exist; its slot keeps
        // maxIndex.
        if (best.entries()[l].value != -infinity) indices[l] = best.entries()[l].position;
    }
    // Groups the picks by speaker and by time within each, with the unused slots last. This must
    // precede the modulo, which discards the speaker.
    std::sort(indices.begin(), indices.end());
    std::vector<bool> disabled(indices.size());
    for (std::size_t l = 0; l < indices.size(); ++l) {
        disabled[l] = indices[l] == maxIndex;
        if (!disabled[l]) {
            indices[l] %= m;
            // The last rows are the silence ones: with 3 real frames and 2 silence rows, m is 5
            // and rows 3 and 4 end up here.
            if (indices[l] >= m - settings_.silenceFramesPerSpeaker) disabled[l] = true;
        }
        // A placeholder that stays in range; compress checks isDisabled first and does not read
        // it.
        if (disabled[l]) indices[l] = 0;
    }
    return {std::move(indices), std::move(disabled)};
}

}  // namespace sonavox
