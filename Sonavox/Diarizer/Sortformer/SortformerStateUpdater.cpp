#include "Sonavox/Diarizer/Sortformer/SortformerStateUpdater.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "Sonavox/Diarizer/Sortformer/SortformerError.hpp"
#include "platform/Foundation/Precondition.hpp"

namespace sonavox {
namespace {

using platform::foundation::precondition;

constexpr std::int64_t S = SortformerConfig::numSpeakers;
constexpr std::int64_t D = SortformerConfig::preEncoderDims;
constexpr float infinity = std::numeric_limits<float>::infinity();
constexpr float ln2 = 0.6931472f;
constexpr float strongBoost = 1.3862944f;  // 2 ln 2
constexpr float weakBoost = 0.6931472f;    // ln 2

std::string shortBy(std::int64_t need, std::size_t count) {
    return std::to_string(need) + " > " + std::to_string(count);
}

std::vector<float> slice(std::span<const float> values, std::int64_t from, std::int64_t to) {
    return {values.begin() + from, values.begin() + to};
}

void append(std::vector<float>& to, std::span<const float> values) { to.insert(to.end(), values.begin(), values.end()); }

// A budget times a rate, truncated toward zero.
std::int64_t truncated(float budget, float rate) {
    const float product = budget * rate;
    precondition(std::isfinite(product) && product > -9.2e18f && product < 9.2e18f,
                 "speaker-cache budget out of range");
    return static_cast<std::int64_t>(product);
}

// The k best (value, position) pairs in descending order: once full, a candidate enters only when
// strictly better than the last; equal values keep the earlier candidate ahead.
class BestK {
public:
    explicit BestK(std::size_t k) : k_(k) { entries_.reserve(k + 1); }

    void offer(float value, std::int64_t position) {
        if (k_ == 0) return;
        if (entries_.size() == k_) {
            if (!(value > entries_.back().value)) return;
            entries_.pop_back();
        }
        const auto place =
            std::partition_point(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.value >= value; });
        entries_.insert(place, {value, position});
    }

    struct Entry {
        float value;
        std::int64_t position;
    };
    const std::vector<Entry>& entries() const { return entries_; }

private:
    std::size_t k_;
    std::vector<Entry> entries_;
};

}  // namespace

SortformerStateUpdater::SortformerStateUpdater(SortformerConfig config) : config_(std::move(config)) {
    precondition(config_.predScoreThreshold <= 1, "predScoreThreshold above 1");
}

std::vector<float> SortformerStateUpdater::applySigmoid(std::span<const float> values) {
    std::vector<float> result(values.size());
    std::transform(values.begin(), values.end(), result.begin(), [](float x) { return 1 / (1 + std::exp(-x)); });
    return result;
}

StreamingUpdateResult SortformerStateUpdater::streamingUpdate(SortformerStreamingState& state,
                                                              std::span<const float> chunk,
                                                              std::span<const float> preds, std::int64_t lc,
                                                              std::int64_t rc) const {
    precondition(lc >= 0 && rc >= 0, "negative chunk context");
    const std::int64_t cacheFrames = state.spkcacheLength, fifoFrames = state.fifoLength;
    if (fifoFrames > 0) {
        const std::int64_t need = S * (cacheFrames + fifoFrames);
        if (static_cast<std::int64_t>(preds.size()) < need) {
            throw SortformerError::insufficientPredsLength("Not enough predictions for FIFO in streaming update: " +
                                                           shortBy(need, preds.size()));
        }
        state.fifoPreds = slice(preds, S * cacheFrames, need);
    }

    const auto frames = static_cast<std::int64_t>(chunk.size()) / D;
    const std::int64_t core = frames - lc - rc;
    if (core < 0) {
        throw SortformerError::insufficientChunkLength("Chunk of " + std::to_string(frames) +
                                                       " frames is shorter than its context of " +
                                                       std::to_string(lc + rc));
    }
    const auto chunkEmbs = chunk.subspan(static_cast<std::size_t>(lc * D), static_cast<std::size_t>(core * D));

    const std::int64_t base = cacheFrames + fifoFrames + lc;
    const std::int64_t chunkStart = S * base, chunkEnd = S * (base + core), tentEnd = S * (base + core + rc);
    const auto count = static_cast<std::int64_t>(preds.size());
    if (count < tentEnd) {
        if (count >= chunkEnd) {
            throw SortformerError::insufficientPredsLength(
                "Not enough predictions for tentative predictions in streaming update: " + shortBy(tentEnd, preds.size()));
        }
        throw SortformerError::insufficientPredsLength("Not enough predictions for chunk in streaming update: " +
                                                       shortBy(chunkEnd, preds.size()));
    }
    auto confirmed = slice(preds, chunkStart, chunkEnd);
    auto tentative = slice(preds, chunkEnd, tentEnd);

    append(state.fifo, chunkEmbs);
    state.fifoLength = fifoFrames + core;
    if (!state.fifoPreds) state.fifoPreds.emplace();
    append(*state.fifoPreds, confirmed);

    if (state.fifoLength > config_.fifoLen) {
        const std::int64_t pop =
            std::min(state.fifoLength, std::max(config_.spkcacheUpdatePeriod, state.fifoLength - config_.fifoLen));
        const auto poppedEmbs = slice(state.fifo, 0, pop * D);
        const auto poppedPreds = slice(*state.fifoPreds, 0, pop * S);
        updateSilenceProfile(state, poppedEmbs, poppedPreds, pop);
        state.fifo.erase(state.fifo.begin(), state.fifo.begin() + pop * D);
        state.fifoLength -= pop;
        state.fifoPreds->erase(state.fifoPreds->begin(), state.fifoPreds->begin() + pop * S);

        append(state.spkcache, poppedEmbs);
        state.spkcacheLength += pop;
        if (state.spkcachePreds) append(*state.spkcachePreds, poppedPreds);
        if (state.spkcacheLength > config_.spkcacheLen) {
            if (!state.spkcachePreds) {
                state.spkcachePreds = slice(preds, 0, S * cacheFrames);
                append(*state.spkcachePreds, poppedPreds);
            }
            compressSpkcache(state);
        }
    }
    return {std::move(confirmed), std::move(tentative), S};
}

void SortformerStateUpdater::updateSilenceProfile(SortformerStreamingState& state, std::span<const float> embs,
                                                  std::span<const float> preds, std::int64_t frameCount) const {
    const auto predCount = static_cast<std::int64_t>(preds.size());
    const auto embCount = static_cast<std::int64_t>(embs.size());
    for (std::int64_t i = 0; i < frameCount; ++i) {
        float sum = 0;
        for (std::int64_t j = 0; j < S && i * S + j < predCount; ++j) sum += preds[i * S + j];
        if (!(config_.silenceThreshold > sum)) continue;
        const auto q = static_cast<float>(state.silenceFrameCount);
        auto& mean = state.meanSilenceEmbedding;
        for (std::int64_t d = 0; d < D && d < static_cast<std::int64_t>(mean.size()) && i * D + d < embCount; ++d) {
            mean[d] = (mean[d] * q + embs[i * D + d]) / (q + 1);
        }
        ++state.silenceFrameCount;
    }
}

std::vector<float> SortformerStateUpdater::getLogPredScores(std::span<const float> preds, std::int64_t frameCount) const {
    precondition(static_cast<std::int64_t>(preds.size()) == frameCount * S, "predictions of another frame count");
    const float t = config_.predScoreThreshold;
    std::vector<float> scores(preds.size()), log1mP(preds.size());
    for (std::size_t v = 0; v < preds.size(); ++v) {
        const float logP = std::log(std::clamp(preds[v], t, std::numeric_limits<float>::max()));
        log1mP[v] = std::log1p(-std::clamp(preds[v], 0.0f, 1 - t));
        scores[v] = (logP - log1mP[v]) + ln2;
    }
    for (std::int64_t i = 0; i < frameCount; ++i) {
        float frameSum = 0;
        for (std::int64_t s = 0; s < S; ++s) frameSum += log1mP[i * S + s];
        for (std::int64_t s = 0; s < S; ++s) scores[i * S + s] += frameSum;
    }
    return scores;
}

std::vector<float> SortformerStateUpdater::disableLowScores(std::span<const float> preds, std::vector<float> scores,
                                                            std::int64_t frameCount, std::int64_t minPosScores) const {
    std::vector<std::int64_t> positives(S, 0);
    for (std::int64_t i = 0; i < frameCount; ++i) {
        for (std::int64_t s = 0; s < S; ++s) {
            if (preds[i * S + s] > 0.5f && scores[i * S + s] > 0) ++positives[s];
        }
    }
    for (std::int64_t i = 0; i < frameCount; ++i) {
        for (std::int64_t s = 0; s < S; ++s) {
            float& score = scores[i * S + s];
            if (preds[i * S + s] <= 0.5f || (score <= 0 && positives[s] >= minPosScores)) score = -infinity;
        }
    }
    return scores;
}

std::vector<float> SortformerStateUpdater::boostTopKScores(std::vector<float> scores, std::int64_t frameCount,
                                                           std::int64_t k, float scaleFactor) const {
    for (std::int64_t s = 0; s < S; ++s) {
        BestK best(static_cast<std::size_t>(std::max<std::int64_t>(k, 0)));
        for (std::int64_t i = 0; i < frameCount; ++i) {
            if (scores[i * S + s] != -infinity) best.offer(scores[i * S + s], i);
        }
        for (const auto& entry : best.entries()) scores[entry.position * S + s] += scaleFactor;
    }
    return scores;
}

SortformerStateUpdater::TopK SortformerStateUpdater::getTopKIndices(std::span<const float> scores,
                                                                    std::int64_t frameCount, std::int64_t k) const {
    precondition(frameCount >= 0 && static_cast<std::int64_t>(scores.size()) >= frameCount * S,
                 "scores of fewer frames");
    if (k < 1) return {};
    precondition(frameCount * S <= SortformerConfig::maxIndex, "flat indices reach maxIndex");
    const std::int64_t kept = std::min(frameCount * S, k);
    BestK best(static_cast<std::size_t>(kept));
    for (std::int64_t s = 0; s < S; ++s) {
        for (std::int64_t i = 0; i < frameCount; ++i) best.offer(scores[i * S + s], i + frameCount * s);
    }
    std::vector<std::int64_t> indices(static_cast<std::size_t>(k), SortformerConfig::maxIndex);
    for (std::size_t l = 0; l < best.entries().size(); ++l) {
        if (best.entries()[l].value != -infinity) indices[l] = best.entries()[l].position;
    }
    std::sort(indices.begin(), indices.end());
    std::vector<bool> disabled(indices.size());
    for (std::size_t l = 0; l < indices.size(); ++l) {
        disabled[l] = indices[l] == SortformerConfig::maxIndex;
        if (!disabled[l]) {
            indices[l] %= frameCount;
            if (indices[l] >= frameCount - config_.spkcacheSilFramesPerSpk) disabled[l] = true;
        }
        if (disabled[l]) indices[l] = 0;
    }
    return {std::move(indices), std::move(disabled)};
}

void SortformerStateUpdater::compressSpkcache(SortformerStreamingState& state) const {
    if (!state.spkcachePreds) return;
    const std::int64_t n = state.spkcacheLength, cap = config_.spkcacheLen, Z = config_.spkcacheSilFramesPerSpk;
    const auto budget = static_cast<float>(cap / S - Z);
    const std::int64_t strongK = truncated(budget, config_.strongBoostRate);
    const std::int64_t weakK = truncated(budget, config_.weakBoostRate);
    const std::int64_t minPos = truncated(budget, config_.minPosScoresRate);
    const auto& preds = *state.spkcachePreds;

    auto scores = disableLowScores(preds, getLogPredScores(preds, n), n, minPos);
    for (std::int64_t i = cap; i < n; ++i) {
        for (std::int64_t s = 0; s < S; ++s) scores[i * S + s] += config_.scoresBoostLatest;
    }
    if (n > 0) {
        if (strongK > 0) scores = boostTopKScores(std::move(scores), n, std::min(strongK, n), strongBoost);
        if (weakK > 0) scores = boostTopKScores(std::move(scores), n, std::min(weakK, n), weakBoost);
    }
    scores.insert(scores.end(), static_cast<std::size_t>(S * Z), infinity);
    const auto top = getTopKIndices(scores, n + Z, cap);

    std::vector<float> cache(static_cast<std::size_t>(cap * D), 0.0f), cachePreds(static_cast<std::size_t>(cap * S), 0.0f);
    const auto copyRow = [](const std::vector<float>& from, std::int64_t fromRow, std::vector<float>& to, std::int64_t toRow,
                            std::int64_t width) {
        for (std::int64_t v = 0; v < width; ++v) {
            const auto source = fromRow * width + v;
            if (source < static_cast<std::int64_t>(from.size())) to[toRow * width + v] = from[source];
        }
    };
    for (std::int64_t j = 0; j < cap; ++j) {
        if (top.isDisabled[j]) {
            std::copy_n(state.meanSilenceEmbedding.begin(), std::min<std::size_t>(D, state.meanSilenceEmbedding.size()),
                        cache.begin() + j * D);
        } else {
            copyRow(state.spkcache, top.indices[j], cache, j, D);
            copyRow(preds, top.indices[j], cachePreds, j, S);
        }
    }
    state.spkcache = std::move(cache);
    state.spkcacheLength = cap;
    state.spkcachePreds = std::move(cachePreds);
}

}  // namespace sonavox
