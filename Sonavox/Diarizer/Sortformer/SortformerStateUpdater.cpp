/*
 * Moves embedding frames through two stores in the caller's state, first the FIFO and then the
 * speaker cache, and keeps their predictions in step. streamingUpdate checks the sizes, splits the
 * predictions by position and queues the chunk's core. Once the FIFO is over its limit, its oldest
 * frames feed updateSilenceProfile and then join the cache, which compressSpkcache shrinks when it
 * overflows. The memory between calls lives in the state, not in the updater, so a stream's chunks
 * must be passed in order with the same state.
 */
#include "Sonavox/Diarizer/Sortformer/SortformerStateUpdater.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "Sonavox/Diarizer/Sortformer/SortformerError.hpp"
#include "platform/Foundation/Precondition.hpp"

namespace sonavox {
namespace {

using platform::foundation::precondition;

// Row widths of the flat arrays: frame i's predictions start at i * S and its embedding at i * D.
constexpr std::int64_t S = SortformerConfig::numSpeakers;
constexpr std::int64_t D = SortformerConfig::preEncoderDims;

std::string shortBy(std::int64_t need, std::size_t count) {
    return std::to_string(need) + " > " + std::to_string(count);
}

// Copies frames out, so the result stays valid when the source vector is erased or grown. The
// bounds are not checked here; callers must have done so.
std::vector<float> slice(std::span<const float> values, std::int64_t from, std::int64_t to) {
    return {values.begin() + from, values.begin() + to};
}

void append(std::vector<float>& to, std::span<const float> values) {
    to.insert(to.end(), values.begin(), values.end());
}

}  // namespace

// config_ is declared before compressor_ and so is initialised first, which lets the settings read
// it after the move. The settings are filled by position and must follow the field order of
// SpeakerCacheCompressor::Settings.
SortformerStateUpdater::SortformerStateUpdater(SortformerConfig config)
    : config_(std::move(config)),
      compressor_({SpeakerCacheCompressor::Rules::sortformer, S, D, config_.spkcacheLen,
                   config_.spkcacheSilFramesPerSpk, SortformerConfig::maxIndex, config_.predScoreThreshold,
                   config_.scoresBoostLatest, config_.strongBoostRate, config_.weakBoostRate,
                   config_.minPosScoresRate}) {}

std::vector<float> SortformerStateUpdater::applySigmoid(std::span<const float> values) {
    std::vector<float> result(values.size());
    // For a very negative x the exponential overflows to infinity and the result is 0; x = 0 gives
    // 0.5.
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
        // The model has just predicted the queued frames again with newer context, so these values
        // replace the stored ones. They start after the cache's rows.
        state.fifoPreds = slice(preds, S * cacheFrames, need);
    }

    // Integer division: values of an incomplete last frame are ignored.
    const auto frames = static_cast<std::int64_t>(chunk.size()) / D;
    const std::int64_t core = frames - lc - rc;
    if (core < 0) {
        throw SortformerError::insufficientChunkLength(
            "Chunk of " + std::to_string(frames) + " frames is shorter than its context of " + std::to_string(lc + rc));
    }
    const auto chunkEmbs = chunk.subspan(static_cast<std::size_t>(lc * D), static_cast<std::size_t>(core * D));

    // Predictions are laid out as cache, FIFO, left context, core, right context. With 10 cache
    // frames, 4 FIFO frames and lc = 1, the core starts at frame 15; a core of 6 and rc = 2 put
    // the ends at frames 21 and 23.
    const std::int64_t base = cacheFrames + fifoFrames + lc;
    const std::int64_t chunkStart = S * base, chunkEnd = S * (base + core), tentEnd = S * (base + core + rc);
    const auto count = static_cast<std::int64_t>(preds.size());
    if (count < tentEnd) {
        if (count >= chunkEnd) {
            throw SortformerError::insufficientPredsLength(
                "Not enough predictions for tentative predictions in streaming "
                "update: " +
                shortBy(tentEnd, preds.size()));
        }
        throw SortformerError::insufficientPredsLength("Not enough predictions for chunk in streaming update: " +
                                                       shortBy(chunkEnd, preds.size()));
    }
    auto confirmed = slice(preds, chunkStart, chunkEnd);
    auto tentative = slice(preds, chunkEnd, tentEnd);

    // Only the core is queued. The left context was handled before, and the right context returns
    // as core of a later chunk, so storing either would duplicate frames.
    append(state.fifo, chunkEmbs);
    state.fifoLength = fifoFrames + core;
    if (!state.fifoPreds) state.fifoPreds.emplace();
    append(*state.fifoPreds, confirmed);

    if (state.fifoLength > config_.fifoLen) {
        // At least one update period is popped, more if the excess is larger, but not more than is
        // held. With fifoLen 10, a period of 4 and 12 frames held, max(4, 2) = 4 leave and 8 stay;
        // with a period of 20 all 12 leave.
        const std::int64_t pop =
            std::min(state.fifoLength, std::max(config_.spkcacheUpdatePeriod, state.fifoLength - config_.fifoLen));
        // Copies, because the erasures below remove these frames from the FIFO before they are
        // appended to the cache.
        const auto poppedEmbs = slice(state.fifo, 0, pop * D);
        const auto poppedPreds = slice(*state.fifoPreds, 0, pop * S);
        updateSilenceProfile(state, poppedEmbs, poppedPreds, pop);
        state.fifo.erase(state.fifo.begin(), state.fifo.begin() + pop * D);
        state.fifoLength -= pop;
        state.fifoPreds->erase(state.fifoPreds->begin(), state.fifoPreds->begin() + pop * S);

        append(state.spkcache, poppedEmbs);
        state.spkcacheLength += pop;
        // Until the first overflow no cache predictions are stored, since the model's output
        // covers the cache in every call. Afterwards the popped rows must be added here to keep
        // one row per cache frame.
        if (state.spkcachePreds) append(*state.spkcachePreds, poppedPreds);
        if (state.spkcacheLength > config_.spkcacheLen) {
            if (!state.spkcachePreds) {
                // cacheFrames is the length before the popped frames were added, so these rows and
                // the popped ones together match the new spkcacheLength.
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
        // A frame counts as silent when its speaker probabilities sum to less than the threshold.
        // The negated test also skips a frame whose sum is NaN, which would otherwise spoil the
        // mean for good.
        if (!(config_.silenceThreshold > sum)) continue;
        const auto q = static_cast<float>(state.silenceFrameCount);
        auto& mean = state.meanSilenceEmbedding;
        for (std::int64_t d = 0; d < D && d < static_cast<std::int64_t>(mean.size()) && i * D + d < embCount; ++d) {
            // Incremental mean: with q = 3 silent frames averaging 2, a new value of 6 gives (2 *
            // 3 + 6) / 4 = 3. The count must rise only after all dimensions are done, as they
            // share q.
            mean[d] = (mean[d] * q + embs[i * D + d]) / (q + 1);
        }
        ++state.silenceFrameCount;
    }
}

void SortformerStateUpdater::compressSpkcache(SortformerStreamingState& state) const {
    if (!state.spkcachePreds) return;
    SpeakerCacheCompressor::Compressed compressed;
    // The popped frames are already at the end of spkcache, so the separate popped span is empty
    // and cachedFrames equals the frame count. The output needs its own buffers because the inputs
    // are views of the state's vectors.
    compressor_.compress(state.spkcache, state.spkcacheLength, {}, *state.spkcachePreds, state.spkcacheLength,
                         state.meanSilenceEmbedding, compressed);
    state.spkcache = std::move(compressed.cache);
    // The compressor fills exactly its capacity, padding with silence, and that capacity was set
    // from spkcacheLen.
    state.spkcacheLength = config_.spkcacheLen;
    state.spkcachePreds = std::move(compressed.preds);
}

}  // namespace sonavox
