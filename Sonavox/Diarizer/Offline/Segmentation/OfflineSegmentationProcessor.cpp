/*
 * Cuts a recording into overlapping or adjacent windows, runs the segmentation model on them in
 * batches and decodes each frame's class scores into log probabilities and 0/1 speaker weights.
 * After a warm-up prediction, process plans window starts, fills a pooled batch buffer through one
 * sliding window, predicts and decodes. Each decoded window is offered to the optional chunk
 * handler and then moved into the returned output. Windows are handled strictly in order, since
 * filling one reuses samples of its predecessor. Statistics gathered along the way feed the log
 * lines at the end and do not affect the result.
 */
#include "Sonavox/Diarizer/Offline/Segmentation/OfflineSegmentationProcessor.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "Sonavox/Diarizer/Offline/Core/OfflineDiarizationError.hpp"
#include "Sonavox/Diarizer/Segmentation/PowersetSpeakers.hpp"
#include "Sonavox/Shared/ANEMemoryOptimizer.hpp"
#include "Sonavox/Shared/AudioSampleSource.hpp"
#include "Sonavox/Shared/MLMultiArrayExtensions.hpp"
#include "Sonavox/Shared/VDSPOperations.hpp"
#include "Sonavox/Shared/ZeroCopyDiarizerFeatureProvider.hpp"
#include "platform/Concurrency/CancellationError.hpp"
#include "platform/CoreML/MLModel.hpp"
#include "platform/Foundation/Numbers.hpp"

namespace sonavox {

namespace {

using platform::coreml::MLFeatureValue;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;
using platform::foundation::formatFixed;

// A class index from the model is used directly as an index into powersetSpeakers, so the table's
// order has to match the model's class order.
constexpr std::size_t powersetEntries = powersetSpeakers.size();
// Bounds the memory and the length of one prediction: 70 windows go out as 32, 32 and 6.
constexpr std::int64_t maxWindowsPerBatch = 32;
constexpr std::size_t localSpeakers = powersetLocalSpeakers;

// The counts are cumulative: a winning probability of 0.96 is counted under the first five
// thresholds.
constexpr std::array<double, 9> probabilityThresholds = {0.5, 0.7, 0.8, 0.9, 0.95, 0.98, 0.99, 0.995, 0.999};

const AppLogger& profilingLogger() {
    static const AppLogger instance("OfflineSegmentation");
    return instance;
}

// The steady clock never runs backwards, so a change of system time cannot distort a duration.
double millisecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

std::string bracketed(const std::vector<std::int64_t>& values) {
    std::string text = "[";
    for (std::size_t i = 0; i < values.size(); ++i) text += (i ? ", " : "") + std::to_string(values[i]);
    return text + "]";
}

// The scores array of a prediction: "segments", else "log_prob", else the first array listed.
std::shared_ptr<MLMultiArray> scoresOf(const platform::coreml::MLFeatureProvider& output) {
    for (const char* name : {"segments", "log_prob"}) {
        if (auto scores = output.multiArray(name)) return scores;
    }
    const auto names = output.featureNames();
    // Accepts a model whose scores go by another name, provided that it is an array; the first one
    // in the listed order wins.
    for (const auto& name : names) {
        if (auto scores = output.multiArray(name)) return scores;
    }
    std::string available = "[";
    // A size above 1 means that a name already follows the bracket, so a comma is due.
    for (const auto& name : names) available += (available.size() > 1 ? ", \"" : "\"") + name + "\"";
    throw OfflineDiarizationError::processingFailed("Segmentation model missing expected multiarray output. Available: " +
                                                    available + "]");
}

// Diagnostics over every decoded frame of one call.
struct Statistics {
    // Counts frames by winning class; a winner beyond the powerset table is left out.
    std::array<std::int64_t, powersetEntries> argmaxCounts{};
    std::array<float, powersetEntries> probabilitySums{};
    // Frames where one minus the probability of class 0 reaches the onset threshold. This differs
    // from speechSetFrames, which follows the winning class: with class 0 at 0.4, every other
    // class at 0.3 or less and an onset of 0.5, a frame counts here although class 0 wins.
    std::int64_t maskFrames = 0;
    std::int64_t speechSetFrames = 0;
    double winningSum = 0;
    // Minimum and maximum start at the opposite ends of the probability range, so the first speech
    // frame replaces them. They mean nothing while speechSetFrames is 0.
    double winningMin = 1.0;
    double winningMax = 0.0;
    std::array<std::int64_t, probabilityThresholds.size()> atLeast{};
    double emptyClassSum = 0;
};

}  // namespace

OfflineSegmentationProcessor::OfflineSegmentationProcessor()
    : logger_("OfflineSegmentation"), memoryOptimizer_(std::make_shared<ANEMemoryOptimizer>()) {}

// Runs one prediction on silence and drops the result, so that costs of a first prediction fall
// outside the timings taken in process. Errors pass to the caller.
void OfflineSegmentationProcessor::warmUp(const platform::coreml::MLModel& segmentationModel,
                                          std::int64_t windowLength) const {
    const auto warmup = memoryOptimizer_->getPooledBuffer("offline_segmentation_warmup_" + std::to_string(windowLength),
                                                          {1, 1, windowLength}, MLMultiArrayDataType::float32);
    // The buffer comes from a pool, so its contents are set here and not assumed.
    resetData(*warmup, 0);
    const ZeroCopyDiarizerFeatureProvider input({{"audio", MLFeatureValue(warmup)}});
    prefetchToNeuralEngine(*warmup);
    segmentationModel.prediction(input);
}

// Returns per-window lists that run in parallel: entry i of the offsets, log probabilities and
// speaker weights belongs to window i. The configured step must be positive, because the window
// start advances by nothing else. Errors from the audio source, the model and the handler leave
// the method and discard the partial output.
SegmentationOutput OfflineSegmentationProcessor::process(const AudioSampleSource& audioSource,
                                                         const platform::coreml::MLModel& segmentationModel,
                                                         const OfflineDiarizerConfig& config,
                                                         const ChunkHandler& chunkHandler, std::stop_token stop) const {
    const std::int64_t sampleCount = audioSource.sampleCount();
    if (sampleCount <= 0) throw OfflineDiarizationError::noSpeechDetected();
    const std::int64_t windowLength = config.samplesPerWindow();
    const std::int64_t step = config.samplesPerStep();
    const auto sampleRate = static_cast<double>(config.segmentation.sampleRate);
    const float onset = config.segmentation.speechOnsetThreshold;
    logger_.debug("Offline segmentation: chunkSize=" + std::to_string(windowLength) + ", stepSize=" +
                  std::to_string(step) + ", totalSamples=" + std::to_string(sampleCount));

    try {
        // A failed warm-up is logged and tolerated; a model that really cannot run fails again on
        // the first batch, where the error is passed on.
        warmUp(segmentationModel, windowLength);
    } catch (const std::exception& error) {
        logger_.debug(std::string("Segmentation warmup skipped due to error: ") + error.what());
    }

    SegmentationOutput output;
    output.numSpeakers = static_cast<std::int64_t>(localSpeakers);
    // Lives across batches, so the first window of a batch can still reuse the overlap with the
    // last window of the batch before.
    std::vector<float> window(static_cast<std::size_t>(windowLength), 0.0f);
    std::optional<std::int64_t> previousStart;
    std::int64_t nextStart = 0;
    std::int64_t chunkIndex = 0;
    std::int64_t windowsSent = 0;
    // Set anew by each batch; the last batch's value becomes numFrames.
    std::int64_t frames = 0;
    // False from the start when the handler is empty. Once false it stays so.
    bool delivering = static_cast<bool>(chunkHandler);
    double prepareMilliseconds = 0;
    double predictionMilliseconds = 0;
    Statistics statistics;

    // Reads the window at `start` into `window`: only the step's new samples after an overlapping
    // predecessor, else the whole window; positions past the recording hold zeros.
    const auto populate = [&](std::int64_t start) {
        std::int64_t from = 0;
        // Reuse needs both an overlap and a direct predecessor. With a window of 160000 and a step
        // of 16000, `from` is 144000: that many samples move to the front and 16000 are read.
        if (previousStart && step < windowLength && start == *previousStart + step) {
            from = windowLength - step;
            // A forward copy is correct for these overlapping ranges because the destination
            // begins before the source.
            std::copy(window.begin() + step, window.end(), window.begin());
        }
        // For 170000 samples, the window at 16000 has 10000 new samples left to read and 6000 to
        // fill with zeros. The next one, at 32000, would begin reading at 176000, past the end, so
        // the negative remainder becomes 0.
        const std::int64_t count = std::max<std::int64_t>(0, std::min(sampleCount - (start + from), windowLength - from));
        std::span<float> destination(window.data() + from, static_cast<std::size_t>(windowLength - from));
        if (count > 0) audioSource.copySamples(destination, start + from, count);
        // The buffer still holds samples of the previous window here, which would otherwise be
        // analysed as audio.
        std::fill(destination.begin() + count, destination.end(), 0.0f);
        previousStart = start;
    };

    while (nextStart < sampleCount) {
        platform::concurrency::checkCancellation(stop);
        std::vector<std::int64_t> starts;
        // A window is planned for every start inside the recording, even if it runs past the end:
        // 170000 samples with a step of 16000 give 11 windows, the last at 160000.
        for (; nextStart < sampleCount && static_cast<std::int64_t>(starts.size()) < maxWindowsPerBatch; nextStart += step) {
            starts.push_back(nextStart);
        }
        if (starts.empty()) throw OfflineDiarizationError::processingFailed("Segmentation produced no analysis windows");
        const auto n = static_cast<std::int64_t>(starts.size());

        // Both sizes that shape the buffer are part of the key, so a shorter last batch does not
        // ask for the buffer of a full one.
        const auto audio = memoryOptimizer_->getPooledBuffer(
            "offline_segmentation_audio_" + std::to_string(n) + "_" + std::to_string(windowLength),
            {n, 1, windowLength}, MLMultiArrayDataType::float32);
        const auto prepareStart = std::chrono::steady_clock::now();
        for (std::int64_t i = 0; i < n; ++i) {
            populate(starts[static_cast<std::size_t>(i)]);
            // Window i fills the whole slot from i * windowLength, zeros included, so the pooled
            // buffer needs no clearing.
            audio->writeFloats(i * windowLength, window);
        }
        prepareMilliseconds += millisecondsSince(prepareStart);

        const ZeroCopyDiarizerFeatureProvider input({{"audio", MLFeatureValue(audio)}});
        prefetchToNeuralEngine(*audio);
        // Looked at again because reading the audio may have taken a while and the stop token is
        // not consulted during the prediction.
        platform::concurrency::checkCancellation(stop);
        const auto predictionStart = std::chrono::steady_clock::now();
        const auto prediction = segmentationModel.prediction(input);
        predictionMilliseconds += millisecondsSince(predictionStart);
        windowsSent += n;

        const auto scores = scoresOf(*prediction);
        const auto& shape = scores->shape();
        if ((shape.size() != 2 && shape.size() != 3) || shape.back() < 1) {
            throw OfflineDiarizationError::processingFailed("Unexpected segmentation output shape " +
                                                            bracketed(shape));
        }
        // Three dimensions are read as windows, frames and classes. Two are read as frames and
        // classes of a single window, which the check below accepts only for a batch of one.
        const std::int64_t batch = shape.size() == 3 ? shape[0] : 1;
        frames = shape[shape.size() - 2];
        const std::int64_t classes = shape.back();
        // Extra classes are reported but do not end the run: they take part in the normalisation,
        // and the table lookup below caps the index.
        if (classes > static_cast<std::int64_t>(powersetEntries)) {
            logger_.error("Segmentation model returned " + std::to_string(classes) + " classes but only " +
                          std::to_string(powersetEntries) + " powerset entries available");
        }
        // Fewer windows than sent would make the reads below run past the scores; surplus windows
        // are ignored.
        if (batch < n) {
            throw OfflineDiarizationError::processingFailed("Segmentation model returned " + std::to_string(batch) +
                                                            " windows for a batch of " + std::to_string(n));
        }

        // A window of 10 s with 500 frames gives 0.02 s per frame.
        const double frameDuration = config.segmentation.windowDurationSeconds / static_cast<double>(frames);
        output.frameDuration = frameDuration;
        std::vector<float> windowScores(static_cast<std::size_t>(frames * classes));
        std::vector<float> probabilities(static_cast<std::size_t>(classes));
        for (std::int64_t b = 0; b < n; ++b) {
            output.chunkOffsets.push_back(static_cast<double>(starts[static_cast<std::size_t>(b)]) / sampleRate);
            SegmentationChunk chunk;
            chunk.chunkIndex = chunkIndex;
            chunk.chunkOffsetSeconds = output.chunkOffsets.back();
            chunk.frameDuration = frameDuration;
            chunk.logProbs.reserve(static_cast<std::size_t>(frames));
            chunk.speakerWeights.reserve(static_cast<std::size_t>(frames));
            // Scores lie window after window, frame after frame, so window b starts after b *
            // frames * classes values.
            scores->readFloats(b * frames * classes, windowScores);
            for (std::int64_t f = 0; f < frames; ++f) {
                const std::span<const float> row(windowScores.data() + f * classes, static_cast<std::size_t>(classes));
                // The raw scores suffice to find the winner, since normalising subtracts the same
                // number from the whole row. On a tie the lowest class index wins.
                const auto best = static_cast<std::size_t>(std::max_element(row.begin(), row.end()) - row.begin());
                const float lse = VDSPOperations::logSumExp(row);
                std::vector<float> logProbs(row.size());
                for (std::size_t k = 0; k < row.size(); ++k) {
                    // Log-softmax: subtracting the log of the summed exponentials makes the row's
                    // probabilities add up to 1. Scores 0 and 1.0986 have a sum of about 1.3863 in
                    // log terms, giving probabilities 0.25 and 0.75. Rows that are already
                    // normalised stay practically unchanged.
                    logProbs[k] = row[k] - lse;
                    probabilities[k] = std::exp(logProbs[k]);
                }
                for (std::size_t k = 0; k < std::min(row.size(), powersetEntries); ++k) {
                    statistics.probabilitySums[k] += probabilities[k];
                }
                if (best < powersetEntries) ++statistics.argmaxCounts[best];
                const std::size_t entry = std::min(best, powersetEntries - 1);
                std::vector<float> weights(localSpeakers, 0.0f);
                bool anySpeaker = false;
                // The weights are hard decisions taken from the winning entry's speaker set; the
                // probabilities do not scale them. Speakers that share the entry all get 1, which
                // is how overlapping speech is expressed.
                for (std::size_t speaker = 0; speaker < localSpeakers; ++speaker) {
                    if (powersetSpeakers[entry][speaker]) {
                        weights[speaker] = 1.0f;
                        anySpeaker = true;
                    }
                }

                if (std::clamp(1.0f - probabilities[0], 0.0f, 1.0f) >= onset) ++statistics.maskFrames;
                if (anySpeaker) {
                    // The capped entry never exceeds the winning index, so it is a valid index
                    // into the probabilities.
                    const double p = probabilities[entry];
                    ++statistics.speechSetFrames;
                    statistics.winningSum += p;
                    statistics.winningMin = std::min(statistics.winningMin, p);
                    statistics.winningMax = std::max(statistics.winningMax, p);
                    for (std::size_t t = 0; t < probabilityThresholds.size(); ++t) {
                        if (p >= probabilityThresholds[t]) ++statistics.atLeast[t];
                    }
                    statistics.emptyClassSum += probabilities[0];
                }
                chunk.logProbs.push_back(std::move(logProbs));
                chunk.speakerWeights.push_back(std::move(weights));
            }

            // The handler sees the chunk before its contents are moved away. Asking to stop ends
            // further calls to it, but segmentation goes on and the returned output still covers
            // the whole recording.
            if (delivering && chunkHandler(chunk) == SegmentationChunkContinuation::stop) delivering = false;
            if (chunkIndex == 0) {
                std::vector<std::int64_t> counts(localSpeakers, 0);
                for (const auto& weights : chunk.speakerWeights) {
                    for (std::size_t speaker = 0; speaker < localSpeakers; ++speaker) {
                        if (weights[speaker] >= onset) ++counts[speaker];
                    }
                }
                logger_.debug("Chunk 0 speaker frame counts: " + bracketed(counts));
            }
            // Moved last, because the handler and the count for chunk 0 read these vectors.
            output.logProbs.push_back(std::move(chunk.logProbs));
            output.speakerWeights.push_back(std::move(chunk.speakerWeights));
            ++chunkIndex;
        }
        // Catches a stop requested during the last batch, after which the check at the top of the
        // loop is not reached again.
        platform::concurrency::checkCancellation(stop);
    }
    output.numChunks = chunkIndex;
    output.numFrames = frames;

    std::int64_t totalArgmax = 0;
    for (const auto count : statistics.argmaxCounts) totalArgmax += count;
    // Guards the divisions below. Speech here means that a class other than 0 won: 300 wins of
    // class 0 in 1000 counted frames give a ratio of 0.700.
    if (totalArgmax > 0) {
        const auto total = static_cast<double>(totalArgmax);
        const std::int64_t speechFrames = totalArgmax - statistics.argmaxCounts[0];
        logger_.debug("Segmentation histogram: speechFrames=" + std::to_string(speechFrames) + " totalFrames=" +
                      std::to_string(totalArgmax) + " speechRatio=" +
                      formatFixed(static_cast<double>(speechFrames) / total, 3) + " avgNonSpeechProb=" +
                      formatFixed(static_cast<double>(statistics.probabilitySums[0]) / total, 3));
    }
    // Counts frames of all windows, so audio covered by several overlapping windows is counted
    // several times, in the seconds logged below as well. With 10 s windows every 1 s, one second
    // of speech can add up to ten.
    const std::int64_t allFrames = frames * output.numChunks;
    if (allFrames > 0) {
        logger_.debug("Segmentation mask speech frames = " + std::to_string(statistics.maskFrames) + " / " +
                      std::to_string(allFrames) + " (ratio=" +
                      formatFixed(static_cast<double>(statistics.maskFrames) / static_cast<double>(allFrames), 3) +
                      ", speechSeconds\u2248" +
                      formatFixed(output.frameDuration * static_cast<double>(statistics.maskFrames), 1) + "s)");
    }
    // Without a speech frame the averages would divide by zero and the minimum and maximum would
    // show their starting values.
    if (statistics.speechSetFrames > 0) {
        const auto count = static_cast<double>(statistics.speechSetFrames);
        logger_.debug("Winning speaker probability stats: count=" + std::to_string(statistics.speechSetFrames) +
                      ", avg=" + formatFixed(statistics.winningSum / count, 3) + ", min=" +
                      formatFixed(statistics.winningMin, 3) + ", max=" + formatFixed(statistics.winningMax, 3));
        std::string distribution = "Winning probability distribution ";
        for (std::size_t t = 0; t < probabilityThresholds.size(); ++t) {
            distribution += (t ? ", \u2265" : "\u2265") + formatFixed(probabilityThresholds[t], 3) + ": " +
                            std::to_string(statistics.atLeast[t]);
        }
        logger_.debug(distribution);
        logger_.debug("Empty-class probability on speech frames: avg=" + formatFixed(statistics.emptyClassSum / count, 3));
    }
    // The prediction total leaves out the warm-up, which is not timed. The prepare total covers
    // reading the audio and writing it into the batch buffer.
    if (windowsSent > 0) {
        const auto windows = static_cast<double>(windowsSent);
        const std::string timings =
            "Segmentation timings: windows=" + std::to_string(windowsSent) + " prepareTotal=" +
            formatFixed(prepareMilliseconds, 2) + "ms (perWindow=" + formatFixed(prepareMilliseconds / windows, 4) +
            "ms) predictionTotal=" + formatFixed(predictionMilliseconds, 2) + "ms (perWindow=" +
            formatFixed(predictionMilliseconds / windows, 4) + "ms)";
        logger_.debug(timings);
        // The timings also go straight to standard error, independent of the debug log; a failed
        // write costs a warning and the result is still returned.
        const std::string line = "[Profiling] " + timings + "\n";
        if (std::fwrite(line.data(), 1, line.size(), stderr) != line.size() || std::fflush(stderr) != 0) {
            profilingLogger().warning("Failed to write profiling log: could not write to standard error");
        }
    }
    return output;
}

}  // namespace sonavox
