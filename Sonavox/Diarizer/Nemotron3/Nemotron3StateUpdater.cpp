/*
 * Checks one chunk's model output against the stored state, then passes the chunk's frames through
 * two fixed-size queues. New frames join the FIFO behind those already waiting, the oldest leave
 * it for the speaker cache, and a cache that would overflow is compressed back to capacity. The
 * prediction rows come in the order cache, FIFO, chunk window, so the lengths held on entry decide
 * which rows belong to what. The checks all run before the first write to the state, so a refused
 * chunk leaves it as it was.
 */
#include "Sonavox/Diarizer/Nemotron3/Nemotron3StateUpdater.hpp"

#include <algorithm>
#include <string>

#include "Sonavox/Diarizer/Nemotron3/Nemotron3Error.hpp"

namespace sonavox {
namespace {

constexpr std::int64_t S = Nemotron3Config::numSpeakers;
constexpr std::int64_t D = Nemotron3Config::preEncoderDims;
constexpr std::int64_t U = Nemotron3Config::upsampleFactor;

// A minimum only: longer inputs pass, and their extra values are not read by the updater.
void requireAtLeast(std::span<const float> values, std::int64_t need, const std::string& what) {
    if (static_cast<std::int64_t>(values.size()) < need) {
        throw Nemotron3Error::invalidState(std::to_string(values.size()) + " " + what + " where " +
                                           std::to_string(need) + " are needed");
    }
}

// An exact match, unlike requireAtLeast, because the state's arrays are overwritten in place at
// full capacity and must keep that size.
void requireSize(const std::vector<float>& values, std::int64_t frames, std::int64_t width, const std::string& what) {
    if (static_cast<std::int64_t>(values.size()) != frames * width) {
        throw Nemotron3Error::invalidState(std::to_string(values.size()) + " " + what +
                                           " where the configuration has " + std::to_string(frames * width));
    }
}

// `values` written to the front of `to`, zeros behind them.
void writeFront(std::vector<float>& to, std::span<const float> values) {
    // `values` must not be longer than `to`, since nothing here grows it; update pops enough
    // frames beforehand to guarantee that.
    std::copy(values.begin(), values.end(), to.begin());
    std::fill(to.begin() + static_cast<std::ptrdiff_t>(values.size()), to.end(), 0.0f);
}

}  // namespace

// The compressor reads config_ and not the parameter, which has been moved from by then. This
// relies on config_ being declared before compressor_ in the class.
Nemotron3StateUpdater::Nemotron3StateUpdater(Nemotron3Config config, std::vector<float> silenceEmbedding)
    : config_(std::move(config)),
      silenceEmbedding_(std::move(silenceEmbedding)),
      compressor_({SpeakerCacheCompressor::Rules::nemotron3, S, D, config_.spkcacheLen, config_.spkcacheSilFramesPerSpk,
                   Nemotron3Config::maxIndex, config_.predScoreThreshold, config_.scoresBoostLatest,
                   config_.strongBoostRate, config_.weakBoostRate, config_.minPosScoresRate}) {
    requireAtLeast(silenceEmbedding_, D, "silence embedding values");
}

void Nemotron3StateUpdater::checkInputs(const Nemotron3StreamingState& state, std::span<const float> chunkEmbeddings,
                                        std::span<const float> predictions, std::span<const float> highResPredictions,
                                        std::int64_t lc, std::int64_t rc, std::int64_t valid) const {
    requireSize(state.spkcache, config_.spkcacheLen, D, "speaker cache values");
    requireSize(state.spkcachePreds, config_.spkcacheLen, S, "speaker cache predictions");
    requireSize(state.fifo, config_.fifoLen, D, "FIFO values");
    requireSize(state.fifoPreds, config_.fifoLen, S, "FIFO predictions");
    // The lengths become row offsets in update, so they must lie within the arrays before anything
    // is sliced with them.
    if (state.spkcacheLength < 0 || state.spkcacheLength > config_.spkcacheLen || state.fifoLength < 0 ||
        state.fifoLength > config_.fifoLen) {
        throw Nemotron3Error::invalidState("Speaker cache of " + std::to_string(state.spkcacheLength) +
                                           " and FIFO of " + std::to_string(state.fifoLength) +
                                           " frames exceed their capacities");
    }
    // Rows are needed only up to the last valid chunk frame; right context and padding behind it
    // may be missing.
    const std::int64_t rows = state.spkcacheLength + state.fifoLength + lc + valid;
    requireAtLeast(predictions, S * rows, "predictions");
    requireAtLeast(highResPredictions, U * S * rows, "high-resolution predictions");
    requireAtLeast(chunkEmbeddings, (lc + valid) * D, "chunk embedding values");
}

Nemotron3ChunkResult Nemotron3StateUpdater::update(Nemotron3StreamingState& state,
                                                   std::span<const float> chunkEmbeddings, std::int64_t chunkEncLength,
                                                   std::span<const float> predictions,
                                                   std::span<const float> highResPredictions, std::int64_t lc,
                                                   std::int64_t rc) {
    const std::int64_t window = config_.chunkEncFrames();
    // Also keeps the upper bound of `valid` below from going negative.
    if (lc < 0 || rc < 0 || lc + rc > window) {
        throw Nemotron3Error::invalidState("Contexts of " + std::to_string(lc) + " and " + std::to_string(rc) +
                                           " frames do not fit a chunk of " + std::to_string(window));
    }
    // The frames that are new in this chunk: those with audio, less the left context, and never
    // reaching into the right context. With a window of 10, lc 1 and rc 2, a chunkEncLength of 10
    // gives min(9, 7) = 7, one of 4 gives 3, and one of 0 gives 0.
    const std::int64_t valid = std::min(std::max(chunkEncLength - lc, std::int64_t{0}), window - lc - rc);
    checkInputs(state, chunkEmbeddings, predictions, highResPredictions, lc, rc, valid);

    const std::int64_t Ls = state.spkcacheLength, Lf = state.fifoLength;
    const auto rows = [](std::span<const float> values, std::int64_t from, std::int64_t to, std::int64_t width) {
        return values.subspan(static_cast<std::size_t>(from * width), static_cast<std::size_t>((to - from) * width));
    };
    const auto cacheRows = rows(predictions, 0, Ls, S);
    // With 100 cache rows, 40 FIFO rows, lc 1 and 6 valid frames, these are rows 141 to 146.
    const auto chunkRows = rows(predictions, Ls + Lf + lc, Ls + Lf + lc + valid, S);
    // One encoder row spans U high-resolution frames of S values, so the same row numbers apply
    // with a wider row.
    const auto highRes = rows(highResPredictions, Ls + Lf + lc, Ls + Lf + lc + valid, U * S);

    const std::int64_t M = Lf + valid;
    std::int64_t pop = 0;
    if (valid == 0) {
        pop = Lf;
    } else if (M > config_.fifoLen) {
        // At least the overflow must leave, and normally a whole update period, so that the cache
        // is not touched on every chunk. With a capacity of 100, a period of 50 and M = 110,
        // max(50, 10) = 50 frames leave and 60 stay. The outer min stops a long period from taking
        // more than there is.
        pop = std::min(M, std::max(config_.spkcacheUpdatePeriod, M - config_.fifoLen));
    }

    // The FIFO's predictions are always the model's fresh ones.
    std::vector<float> allEmbs(state.fifo.begin(), state.fifo.begin() + Lf * D);
    const auto newEmbs = rows(chunkEmbeddings, lc, lc + valid, D);
    allEmbs.insert(allEmbs.end(), newEmbs.begin(), newEmbs.end());
    const auto fifoRows = rows(predictions, Ls, Ls + Lf, S);
    std::vector<float> allPreds(fifoRows.begin(), fifoRows.end());
    allPreds.insert(allPreds.end(), chunkRows.begin(), chunkRows.end());
    // Views into allEmbs and allPreds, taken after the last insert because growing the vectors
    // would invalidate them.
    const auto poppedEmbs = rows(allEmbs, 0, pop, D);
    const auto poppedPreds = rows(allPreds, 0, pop, S);

    const std::int64_t newLen = Ls + pop;
    if (newLen > config_.spkcacheLen) {
        // Until the first compression the cache is scored with the model's fresh rows; afterwards
        // with the predictions that the last compression stored beside the embeddings. Both hold
        // Ls rows, and the popped rows follow in the same order as the embeddings.
        std::vector<float> preds = state.spkcacheCompressed ? std::vector<float>(state.spkcachePreds.begin(),
                                                                                 state.spkcachePreds.begin() + Ls * S)
                                                            : std::vector<float>(cacheRows.begin(), cacheRows.end());
        preds.insert(preds.end(), poppedPreds.begin(), poppedPreds.end());
        // Every slot is written: the arrays come back at their full sizes.
        compressor_.compress(std::span(state.spkcache).first(static_cast<std::size_t>(Ls * D)), Ls, poppedEmbs, preds,
                             newLen, silenceEmbedding_, scratch_);
        // Every slot is written: the arrays come back at their full sizes; the old ones are the
        // next compression's buffers.
        std::swap(state.spkcache, scratch_.cache);
        std::swap(state.spkcachePreds, scratch_.preds);
        state.spkcacheLength = config_.spkcacheLen;
        // Stays set for later updates, which from now on take the stored predictions.
        state.spkcacheCompressed = true;
    } else if (pop > 0) {
        // The popped frames fit, so they are appended behind the Ls valid ones, whose stored
        // embeddings and predictions are left alone.
        std::copy(poppedEmbs.begin(), poppedEmbs.end(), state.spkcache.begin() + Ls * D);
        std::copy(poppedPreds.begin(), poppedPreds.end(), state.spkcachePreds.begin() + Ls * S);
        state.spkcacheLength = newLen;
    }
    // The remaining M - pop frames fit the FIFO in each case: none after a chunk without valid
    // frames, at most the capacity after an overflow. They come from the copies, so overwriting
    // the FIFO is harmless.
    writeFront(state.fifo, rows(allEmbs, pop, M, D));
    writeFront(state.fifoPreds, rows(allPreds, pop, M, S));
    state.fifoLength = M - pop;
    // A chunk without valid frames still returns a result, with zero frames, after its FIFO has
    // been drained.
    return {{highRes.begin(), highRes.end()}, valid * U, S};
}

}  // namespace sonavox
