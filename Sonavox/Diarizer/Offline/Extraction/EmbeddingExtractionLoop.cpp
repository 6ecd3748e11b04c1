// The embedding extraction loop of `OfflineEmbeddingExtractor`: segmentation chunks in, timed
// embeddings with their PLDA features out.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>

#include "Sonavox/Diarizer/Offline/Core/OfflineDiarizationError.hpp"
#include "Sonavox/Diarizer/Offline/Extraction/OfflineEmbeddingExtractor.hpp"
#include "Sonavox/Diarizer/Offline/Extraction/WeightInterpolation.hpp"
#include "Sonavox/Shared/ArrayAudioSampleSource.hpp"
#include "Sonavox/Shared/AudioSampleSource.hpp"
#include "platform/Concurrency/CancellationError.hpp"
#include "platform/CoreML/MLMultiArray.hpp"
#include "platform/Foundation/Numbers.hpp"

namespace sonavox {

namespace {

using Clock = std::chrono::steady_clock;
using platform::foundation::formatFixed;

// What a queued window still needs once its filter bank features are ready. Entry i belongs to
// input i of the same batch.
struct OfflineChunkBatchInfo {
    std::int64_t chunkIndex;
    double chunkOffsetSeconds;
    double frameDuration;
    std::vector<std::vector<float>> speakerWeights;
};

// A finished embedding waiting for its PLDA features: the fields of a TimedEmbedding except
// rho128, which the flush adds.
struct OfflineEmbeddingPending {
    std::int64_t chunkIndex;
    std::int64_t speakerIndex;
    std::int64_t startFrame;
    std::int64_t endFrame;  // inclusive
    std::vector<float> frameWeights;
    double startTime;
    double endTime;
    std::vector<float> embedding256;
};

// The embedding last computed for a speaker slot, with the mask it came from as it was before
// resampling to the model's frame count.
struct CachedSpeakerEmbedding {
    std::vector<float> mask;
    std::vector<float> embedding;
};

double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

float sumOf(std::span<const float> values) {
    float sum = 0;
    for (const float value : values) sum += value;
    return sum;
}

// The cosine rule of the speaker cache: reuse when the masks are alike enough, or always when the
// threshold is 0 or below and the masks cannot be compared.
bool reusable(const std::vector<float>& mask, const std::vector<float>& cached, float threshold) {
    // Masks of different lengths, or empty ones, have no cosine.
    if (mask.size() != cached.size() || mask.empty()) return threshold <= 0;
    float dot = 0, aa = 0, bb = 0;
    for (std::size_t i = 0; i < mask.size(); ++i) {
        dot += mask[i] * cached[i];
        aa += mask[i] * mask[i];
        bb += cached[i] * cached[i];
    }
    const float norms = std::sqrt(aa) * std::sqrt(bb);
    if (norms <= 0) return threshold <= 0;
    // For masks {1, 1, 0} and {1, 0, 0} the dot product is 1 and the norms give 1.414, so the
    // similarity is 0.707: a threshold of 0.7 reuses the embedding, 0.8 does not.
    return dot / norms >= threshold;
}

// A count of zero yields 0.000 instead of a division by zero.
std::string perItem(double total, std::int64_t count) {
    return formatFixed(count > 0 ? total / static_cast<double>(count) : 0.0, 3);
}

}  // namespace

std::vector<TimedEmbedding> OfflineEmbeddingExtractor::extractEmbeddings(const AudioSampleSource& audioSource,
                                                                         const ChunkSource& segmentationStream,
                                                                         std::stop_token stop) const {
    // The outer max keeps the batch at one or more, so a configured size of 0 flushes after every
    // embedding.
    const std::int64_t pldaBatch = std::max<std::int64_t>(1, std::min(modelBatchLimit_, config_.embedding.batchSize));
    const std::int64_t fbankBatch = std::min<std::int64_t>(modelBatchLimit_, 32);
    const std::int64_t window = config_.samplesPerWindow();
    const std::int64_t total = audioSource.sampleCount();
    const auto rate = static_cast<double>(config_.segmentation.sampleRate);
    const double windowSeconds = config_.segmentation.windowDurationSeconds;
    const bool caching = config_.embedding.skipStrategy.kind == EmbeddingSkipStrategy::Kind::maskSimilarity;
    const float threshold = config_.embedding.skipStrategy.threshold;

    // Runs both models once on zero input and discards the result, before the timed work starts. A
    // failure here is only logged; a model that fails again on real input ends the loop with its
    // error.
    try {
        const auto silence = runFbankModel(alignedInput(fbankInputShape_, {}, 0));
        const std::vector<float> zeros(static_cast<std::size_t>(weightFrameCount_), 0.0f);
        runEmbeddingModel(silence, prepareWeightsInput(zeros));
    } catch (const std::exception& error) {
        logger_.debug(std::string("Embedding warmup skipped due to error: ") + error.what());
    }

    std::vector<TimedEmbedding> results;
    // These vectors form two pairs matched by index: inputs with infos, and PLDA embeddings with
    // pending entries. Both halves of a pair must be pushed and cleared together.
    std::vector<Array> fbankInputs;
    std::vector<OfflineChunkBatchInfo> fbankInfos;
    std::vector<std::vector<float>> pldaEmbeddings;
    std::vector<OfflineEmbeddingPending> pldaPending;
    std::vector<float> chunkBuffer(static_cast<std::size_t>(window), 0.0f);
    std::map<std::int64_t, CachedSpeakerEmbedding> cache;
    std::int64_t fbankWindows = 0, fbankBatches = 0, maskEvaluations = 0, emptyMasks = 0, fallbackMasks = 0;
    std::int64_t validMasks = 0, reused = 0, pldaBatches = 0, pldaRows = 0;
    double activeFrameSum = 0;
    double fbankTotal = 0, maskPrepTotal = 0, resampleTotal = 0, embeddingTotal = 0, pldaTotal = 0;

    // Sends the waiting embeddings through the PLDA transform and moves each pending entry, joined
    // with its row, into the results. The queue is first in, first out, so batch boundaries do not
    // change the result order.
    const auto flushPlda = [&] {
        const auto start = Clock::now();
        auto rho = pldaTransform_.transform(pldaEmbeddings, stop);
        pldaTotal += millisecondsSince(start);
        pldaRows += static_cast<std::int64_t>(rho.size());
        ++pldaBatches;
        // Must come before the loop below, which indexes rho by the pending position.
        if (rho.size() != pldaPending.size()) {
            throw OfflineDiarizationError::processingFailed("PldaRho batch size mismatch (expected " +
                                                            std::to_string(pldaPending.size()) + ", got " +
                                                            std::to_string(rho.size()) + ")");
        }
        for (std::size_t i = 0; i < pldaPending.size(); ++i) {
            auto& pending = pldaPending[i];
            results.push_back({pending.chunkIndex, pending.speakerIndex, pending.startFrame, pending.endFrame,
                               std::move(pending.frameWeights), pending.startTime, pending.endTime,
                               std::move(pending.embedding256), std::move(rho[i])});
        }
        pldaEmbeddings.clear();
        pldaPending.clear();
    };

    // Turns one window's features and speaker weights into at most one embedding per local
    // speaker. Each speaker's mask is built, filtered, resampled to the embedding model's frame
    // count and embedded, then queued for PLDA.
    const auto processChunk = [&](const OfflineChunkBatchInfo& info, const Array& fbankFeatures) {
        const auto& rows = info.speakerWeights;
        const std::size_t F = rows.size();
        const std::size_t S = F > 0 ? rows.front().size() : 0;
        if (F == 0 || S == 0) return;
        // The least total weight a mask needs after overlap removal to be used in that form. A
        // minimum of 1.0 s with frames of 0.017 s gives ceil(58.8) = 59; the result is at least 1.
        const float minimumFrames =
            info.frameDuration > 0
                ? std::max(1.0f, static_cast<float>(std::ceil(config_.embedding.minSegmentDurationSeconds / info.frameDuration)))
                : 1.0f;
        // Masks per speaker over the frames, read from rows that may be shorter than the first.
        std::vector<std::vector<float>> masks(S, std::vector<float>(F, 0.0f));
        std::vector<bool> overlap(F, false);
        for (std::size_t f = 0; f < F; ++f) {
            int loud = 0;
            // Weights beyond the first row's width are ignored, and those missing from a shorter
            // row stay 0.
            for (std::size_t s = 0; s < S && s < rows[f].size(); ++s) {
                masks[s][f] = rows[f][s];
                if (rows[f][s] > 0.001f) ++loud;
            }
            // Only set when overlap is to be excluded; otherwise the clean mask below equals the
            // full one.
            overlap[f] = config_.embedding.excludeOverlap && loud >= 2;
        }
        for (std::size_t s = 0; s < S; ++s) {
            ++maskEvaluations;
            const auto maskStart = Clock::now();
            const auto& mask = masks[s];
            const auto drop = [&] { ++emptyMasks; };
            const float fullSum = sumOf(mask);
            // The speaker has no weight in this window, so there is nothing to embed.
            if (fullSum <= 0) {
                maskPrepTotal += millisecondsSince(maskStart);
                drop();
                continue;
            }
            std::vector<float> clean = mask;
            for (std::size_t f = 0; f < F; ++f) {
                if (overlap[f]) clean[f] = 0;
            }
            const float cleanSum = sumOf(clean);
            // The clean mask must keep an average weight of 0.2 per frame: with 100 frames, a
            // clean sum of 15 is dropped. This test comes before the fallback below, so a speaker
            // heard almost only in overlap is dropped, not embedded from the full mask.
            if (cleanSum < 0.2f * static_cast<float>(F)) {
                maskPrepTotal += millisecondsSince(maskStart);
                drop();
                continue;
            }
            std::vector<float> chosen;
            float active;
            // Prefers frames without overlap, but returns to the full mask when too little is
            // left. With 100 frames and a minimum of 59, a clean sum of 30 passes the test above
            // and yet falls back here.
            if (cleanSum >= minimumFrames) {
                chosen = std::move(clean);
                active = cleanSum;
            } else {
                chosen = mask;
                active = fullSum;
                ++fallbackMasks;
            }
            maskPrepTotal += millisecondsSince(maskStart);
            const auto resampleStart = Clock::now();
            if (active <= 0) {
                resampleTotal += millisecondsSince(resampleStart);
                drop();
                continue;
            }
            std::vector<float> weights;
            // The embedding model takes a fixed number of weights, so a mask of another length is
            // interpolated. The chosen mask itself stays at the window's own resolution for the
            // cache and the frame span.
            if (static_cast<std::int64_t>(F) == weightFrameCount_) {
                weights = chosen;
            } else if (weightFrameCount_ >= 1) {
                weights = WeightInterpolation::InterpolationCoefficients(static_cast<std::int64_t>(F), weightFrameCount_)
                              .interpolate(chosen);
            }
            resampleTotal += millisecondsSince(resampleStart);
            // Weights that are empty or sum to nothing after resampling would give the model no
            // frame to draw on.
            if (weights.empty() || sumOf(weights) <= 0) {
                drop();
                continue;
            }

            const auto embeddingStart = Clock::now();
            std::vector<float> embedding;
            const auto key = static_cast<std::int64_t>(s);
            // With caching off this is the end iterator, so the test below fails and the model
            // runs.
            const auto cached = caching ? cache.find(key) : cache.end();
            // A hit leaves the cache entry as it is. Later masks are thus compared with the mask
            // that really produced the embedding, and small differences cannot add up along a
            // chain of reuses.
            if (cached != cache.end() && reusable(chosen, cached->second.mask, threshold)) {
                embedding = cached->second.embedding;
                ++reused;
            } else {
                embedding = runEmbeddingModel(fbankFeatures, prepareWeightsInput(weights));
                embeddingTotal += millisecondsSince(embeddingStart);
                if (caching) cache[key] = {chosen, embedding};
            }

            // The span runs from the first to the last frame above 0.001, and pauses between them
            // count as part of it.
            std::int64_t startFrame = -1, endFrame = -1;
            for (std::size_t f = 0; f < F; ++f) {
                if (chosen[f] > 0.001f) {
                    if (startFrame < 0) startFrame = static_cast<std::int64_t>(f);
                    endFrame = static_cast<std::int64_t>(f);
                }
            }
            if (startFrame < 0) startFrame = 0;
            if (endFrame < 0) endFrame = startFrame;
            ++validMasks;
            activeFrameSum += active;
            // This copy must precede the entry below, which moves the embedding away. The chosen
            // mask is moved there too, so it must not be read afterwards.
            pldaEmbeddings.push_back(embedding);
            // The end frame is inclusive, hence the + 1 in the end time. With an offset of 10 s
            // and frames of 0.02 s, frames 5 to 9 span 10.10 s to 10.20 s.
            pldaPending.push_back({info.chunkIndex, key, startFrame, endFrame, std::move(chosen),
                                   info.chunkOffsetSeconds + info.frameDuration * static_cast<double>(startFrame),
                                   info.chunkOffsetSeconds + info.frameDuration * static_cast<double>(endFrame + 1),
                                   std::move(embedding)});
            // A flush may fall in the middle of a window; its remaining speakers then start the
            // next batch.
            if (static_cast<std::int64_t>(pldaPending.size()) >= pldaBatch) flushPlda();
        }
    };

    // Runs the filter bank over the queued windows and processes each output in queue order, which
    // keeps the results in chunk order. Does nothing on an empty queue, so the final call after
    // the loop needs no check.
    const auto runFbankQueue = [&] {
        if (fbankInputs.empty()) return;
        const auto start = Clock::now();
        const auto outputs = runFbankBatch(fbankInputs);
        fbankTotal += millisecondsSince(start);
        ++fbankBatches;
        if (outputs.size() != fbankInfos.size()) {
            throw OfflineDiarizationError::processingFailed("FBANK batch produced mismatched output count (" +
                                                            std::to_string(outputs.size()) + " vs " +
                                                            std::to_string(fbankInfos.size()) + ")");
        }
        for (std::size_t i = 0; i < fbankInfos.size(); ++i) processChunk(fbankInfos[i], outputs[i]);
        // Embeddings are reused only between windows of the same filter bank batch. The batch size
        // therefore affects which masks reach the model, not just the speed.
        if (caching) cache.clear();
        fbankInputs.clear();
        fbankInfos.clear();
    };

    for (;;) {
        platform::concurrency::checkCancellation(stop);
        auto chunk = segmentationStream();
        if (!chunk) break;
        // Without rows there are no speakers, and the division below would have a zero divisor.
        if (chunk->speakerWeights.empty()) continue;
        // Without a positive duration, the window is divided evenly over its rows: 10 s over 500
        // rows gives 0.02 s.
        const double frameDuration = chunk->frameDuration > 0
                                         ? chunk->frameDuration
                                         : windowSeconds / static_cast<double>(chunk->speakerWeights.size());
        // An offset that is not finite is replaced by the position the window would have if
        // windows were laid end to end.
        const double offset = std::isfinite(chunk->chunkOffsetSeconds)
                                  ? chunk->chunkOffsetSeconds
                                  : windowSeconds * static_cast<double>(chunk->chunkIndex);
        const double firstSample = std::round(offset * rate);
        // Clamping happens while the value is still a double, because converting one outside the
        // 64-bit range is undefined. A negative offset reads from sample 0.
        const auto start = static_cast<std::int64_t>(std::clamp(firstSample, 0.0, static_cast<double>(total)));
        const std::int64_t end = std::min(total, start + window);
        // The window starts at or after the end of the recording.
        if (end - start <= 0) continue;
        // The buffer is shared by all windows, so the previous one's samples are wiped first.
        std::fill(chunkBuffer.begin(), chunkBuffer.end(), 0.0f);
        audioSource.copySamples(chunkBuffer, start, window);
        // Only samples inside the recording are passed on; the rest of the model input stays zero.
        // With 480000 samples, a window of 160000 starting at 400000 passes 80000.
        fbankInputs.push_back(prepareFbankInput(std::span<const float>(chunkBuffer).first(static_cast<std::size_t>(end - start))));
        ++fbankWindows;
        // Stores the resolved offset and frame duration, not the chunk's raw ones, since the start
        // and end times are computed from them.
        fbankInfos.push_back({chunk->chunkIndex, offset, frameDuration, std::move(chunk->speakerWeights)});
        if (static_cast<std::int64_t>(fbankInputs.size()) >= fbankBatch) runFbankQueue();
    }
    // The order matters: processing the last windows can add pending embeddings, which the flush
    // after it then completes.
    runFbankQueue();
    if (!pldaPending.empty()) flushPlda();

    if (validMasks == 0) {
        logger_.debug("Embedding extractor produced no valid speaker masks");
    } else {
        // The mean is of summed mask weights before resampling, so frames with fractional weights
        // count in part.
        logger_.debug("Embedding masks generated: " + std::to_string(results.size()) + " (meanActiveFrames=" +
                      formatFixed(activeFrameSum / static_cast<double>(validMasks), 2) + ", fallbackMasks=" +
                      std::to_string(fallbackMasks) + ", emptyMasks=" + std::to_string(emptyMasks) + ")");
    }
    if (fbankWindows > 0 || maskEvaluations > 0 || pldaRows > 0) {
        std::string timings = "Embedding timings: fbankTotal=" + formatFixed(fbankTotal, 2) + "ms (perWindow=" +
                              perItem(fbankTotal, fbankWindows) + "ms), maskPrepTotal=" + formatFixed(maskPrepTotal, 2) +
                              "ms (perEval=" + perItem(maskPrepTotal, maskEvaluations) + "ms), resampleTotal=" +
                              formatFixed(resampleTotal, 2) + "ms (perValid=" + perItem(resampleTotal, validMasks) +
                              "ms), embeddingTotal=" + formatFixed(embeddingTotal, 2) + "ms (perValid=" +
                              perItem(embeddingTotal, validMasks) + "ms), pldaTotal=" + formatFixed(pldaTotal, 2) +
                              "ms (perValid=" + perItem(pldaTotal, validMasks) + "ms), batches(fbank=" +
                              std::to_string(fbankBatches) + ", plda=" + std::to_string(pldaBatches) + ")";
        // Reused embeddings are also counted as valid masks: 3/10 means seven model runs. The
        // embedding time per valid mask is averaged over all ten.
        if (reused > 0) timings += ", skipped=" + std::to_string(reused) + "/" + std::to_string(validMasks);
        logger_.debug(timings);
        emitProfileLog(timings);
    }
    return results;
}

std::vector<TimedEmbedding> OfflineEmbeddingExtractor::extractEmbeddings(const std::vector<float>& audio,
                                                                         const SegmentationOutput& segmentation,
                                                                         std::stop_token stop) const {
    // The source and the counter are locals captured by reference; this works because the call
    // below finishes with the stream before they go out of scope.
    const ArrayAudioSampleSource source(audio);
    std::int64_t next = 0;
    const ChunkSource chunks = [&]() -> std::optional<SegmentationChunk> {
        for (; next < segmentation.numChunks; ++next) {
            const auto i = static_cast<std::size_t>(next);
            // Windows without weights are passed over, but the counter still advances, so later
            // chunks keep their original index.
            if (i >= segmentation.speakerWeights.size() || segmentation.speakerWeights[i].empty()) continue;
            SegmentationChunk chunk;
            chunk.chunkIndex = next;
            chunk.chunkOffsetSeconds = i < segmentation.chunkOffsets.size()
                                           ? segmentation.chunkOffsets[i]
                                           : config_.segmentation.windowDurationSeconds * static_cast<double>(next);
            chunk.frameDuration = segmentation.frameDuration;
            if (i < segmentation.logProbs.size()) chunk.logProbs = segmentation.logProbs[i];
            chunk.speakerWeights = segmentation.speakerWeights[i];
            // The return skips the loop's own increment; without this line the same window would
            // be delivered forever.
            ++next;
            return chunk;
        }
        return std::nullopt;
    };
    return extractEmbeddings(source, chunks, stop);
}

}  // namespace sonavox
