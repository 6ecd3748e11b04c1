/*
 * Turns audio samples into per-frame CTC log-probabilities by running a mel-spectrogram model and
 * then an encoder. Audio that fits the model's fixed input goes through in one window; longer
 * audio is cut into overlapping windows whose shared frames are averaged. Each window is padded
 * with zeros, run, normalised by the softmax step and trimmed to the frames that real audio
 * covers. The frame duration travels with the rows, because callers need it to turn frame numbers
 * into seconds.
 */
#include <algorithm>
#include <cmath>

#include "Sonavox/ASR/Parakeet/ASRError.hpp"
#include "Sonavox/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcKeywordSpotter.hpp"
#include "platform/Accelerate/Float16.hpp"
#include "platform/Concurrency/CancellationError.hpp"
#include "platform/CoreML/MLFeatureProvider.hpp"
#include "platform/CoreML/MLMultiArray.hpp"
#include "platform/Foundation/Numbers.hpp"

namespace sonavox {
namespace {

using platform::coreml::MLDictionaryFeatureProvider;
using platform::coreml::MLFeatureValue;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;
using platform::foundation::formatFixed;

// Probabilities below this count as this, so that their logarithm stays finite.
constexpr float probabilityFloor = 1e-30f;

std::shared_ptr<MLMultiArray> int32Scalar(std::int64_t value) {
    auto array = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1}, MLMultiArrayDataType::int32);
    array->data<std::int32_t>()[0] = static_cast<std::int32_t>(value);
    return array;
}

// The average in probability space of two log-probabilities.
float logAverage(float a, float b) {
    // Factoring out the larger value keeps the exponentials from both underflowing to zero: for
    // -1000 and -1000 the sum is 1 + 1, its logarithm cancels the ln 2 at the end, and the result
    // is -1000.
    const float maximum = std::max(a, b);
    // Two impossible values would otherwise give minus infinity minus itself, which is not a
    // number.
    if (maximum == -INFINITY) return -INFINITY;
    return maximum + std::log(std::exp(a - maximum) + std::exp(b - maximum)) - 0.6931472f;
}

}  // namespace

// The stop token matters only for long audio; a single window runs to its end regardless.
CtcKeywordSpotter::CtcLogProbResult CtcKeywordSpotter::computeLogProbs(std::span<const float> samples,
                                                                       std::stop_token stop) const {
    if (static_cast<std::int64_t>(samples.size()) <= maxModelSamples) return computeWindowLogProbs(samples);
    return computeChunkedLogProbs(samples, stop);
}

CtcKeywordSpotter::CtcLogProbResult CtcKeywordSpotter::computeWindowLogProbs(std::span<const float> samples) const {
    // The mel model's audio input, in its declared rank and element type.
    std::int64_t rank = 1;
    auto dataType = MLMultiArrayDataType::float32;
    const auto inputs = models_.melSpectrogram->modelDescription().inputDescriptionsByName();
    if (const auto audio = inputs.find("audio"); audio != inputs.end() && audio->second.multiArrayConstraint) {
        rank = static_cast<std::int64_t>(audio->second.multiArrayConstraint->shape.size());
        // Only half precision is singled out; with another declared type, or no description of the
        // input, the array stays 32-bit float.
        if (audio->second.multiArrayConstraint->dataType == MLMultiArrayDataType::float16) dataType = MLMultiArrayDataType::float16;
    }
    // Both callers pass at most one window of samples, so this cap cuts nothing for them; it
    // protects the fixed-size buffer below.
    const auto count = std::min<std::int64_t>(static_cast<std::int64_t>(samples.size()), maxModelSamples);
    const auto used = samples.first(static_cast<size_t>(count));
    auto audio = std::make_shared<MLMultiArray>(rank == 2 ? std::vector<std::int64_t>{1, maxModelSamples}
                                                          : std::vector<std::int64_t>{maxModelSamples},
                                                dataType);
    if (dataType == MLMultiArrayDataType::float16) {
        auto* half = audio->data<platform::accelerate::Float16Bits>();
        // The whole buffer is zeroed first because the array has the model's full length even when
        // the audio is shorter. The real length is passed separately as audio_length.
        std::fill(half, half + maxModelSamples, platform::accelerate::float16FromFloat(0.0f));
        platform::accelerate::convertFloatToFloat16(used, std::span(half, used.size()));
    } else {
        auto* single = audio->data<float>();
        std::fill(single, single + maxModelSamples, 0.0f);
        std::copy(used.begin(), used.end(), single);
    }
    if (options_.debugMode) {
        float absMax = 0;
        double sum = 0;
        for (const float sample : used) {
            absMax = std::max(absMax, std::abs(sample));
            sum += sample;
        }
        debug("  Audio input: count=" + std::to_string(count) + "/" + std::to_string(maxModelSamples) +
              ", abs_max=" + formatFixed(absMax, 4) + ", mean=" + formatFixed(count > 0 ? sum / count : 0.0, 6));
        std::string middle;
        for (auto i = count / 2; i < std::min(count, count / 2 + 5); ++i) {
            middle += (middle.empty() ? "" : ", ") + formatFixed(used[static_cast<size_t>(i)], 4);
        }
        debug("  mid_5=[" + middle + "]");
    }

    const auto melOutput = models_.melSpectrogram->prediction(
        MLDictionaryFeatureProvider({{"audio", MLFeatureValue(audio)}, {"audio_length", MLFeatureValue(int32Scalar(count))}}));
    const auto features = melOutput->multiArray("melspectrogram_features");
    if (!features) throw ASRError::processingFailed("Missing melspectrogram_features from CTC MelSpectrogram model");
    const auto& melShape = features->shape();
    std::optional<std::int64_t> melLength;
    if (const auto length = melOutput->multiArray("mel_length"); length && length->count() > 0) {
        melLength = static_cast<std::int64_t>(length->get(0));
    } else if (!melShape.empty()) {
        melLength = melShape.back();
    }
    // For rank 4 features the third dimension overrides whatever was found above, even a
    // mel_length reported by the model. A shape of 1, 1, 700, 80 therefore gives 700, not 80.
    if (melShape.size() == 4) melLength = melShape[2];
    debug("Mel features shape: " + platform::coreml::shapeText(melShape) + ", mel_length: " + (melLength ? std::to_string(*melLength) : "nil"));
    if (!melLength && !melShape.empty()) melLength = melShape.back();
    if (!melLength || *melLength < 1) throw ASRError::processingFailed("Invalid mel_length for CTC encoder input");

    std::map<std::string, MLFeatureValue> encoderInputs{{"melspectrogram_features", MLFeatureValue(features)},
                                                        {"mel_length", MLFeatureValue(int32Scalar(*melLength))}};
    auto one = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, 1, 1, 1}, MLMultiArrayDataType::float16);
    one->data<platform::accelerate::Float16Bits>()[0] = platform::accelerate::float16FromFloat(1.0f);
    encoderInputs.emplace("input_1", MLFeatureValue(one));
    const auto encoderOutput = models_.encoder->prediction(MLDictionaryFeatureProvider(std::move(encoderInputs)));

    const auto rawOutput = encoderOutput->multiArray("ctc_head_raw_output");
    const auto softmaxOutput = encoderOutput->multiArray("ctc_head_output");
    debug(std::string("CTC outputs available: ctc_head_raw_output=") + (rawOutput ? "true" : "false") +
          ", ctc_head_output=" + (softmaxOutput ? "true" : "false"));
    // The raw head is preferred when both are present. The choice also decides the conversion
    // below: raw values go on as they are, while softmax output has its logarithm taken first.
    const auto head = rawOutput ? rawOutput : softmaxOutput;
    if (!head) {
        throw ASRError::processingFailed(
            "Missing CTC head output from encoder model (expected ctc_head_raw_output or ctc_head_output)");
    }
    debug("CTC raw output shape: " + platform::coreml::shapeText(head->shape()));
    debug(std::string("Using output: ") + (rawOutput ? "ctc_head_raw_output (raw logits)" : "ctc_head_output (post-softmax)"));

    const auto& shape = head->shape();
    if (shape.size() != 3 && shape.size() != 4) {
        throw ASRError::processingFailed("Unexpected CTC output rank: " + platform::coreml::shapeText(shape));
    }
    // The two ranks lay out the axes differently: rank 3 has frames before vocabulary, rank 4 has
    // vocabulary second and frames last.
    const std::int64_t frames = shape.size() == 3 ? shape[1] : shape[3];
    const std::int64_t vocabularySize = shape.size() == 3 ? shape[2] : shape[1];
    LogProbs rows;
    // An empty head is not an error: the rows stay empty, the blank id goes unchecked and the
    // result has a frame duration of 0, which the chunked path tests for.
    if (frames >= 1 && vocabularySize >= 1) {
        // The blank needs a column of its own. If the blank id equals the token count, as with 10
        // tokens and blank id 10, the head must be at least 11 wide.
        if (blankId_ < 0 || blankId_ >= vocabularySize) {
            throw ASRError::processingFailed("CTC blank id " + std::to_string(blankId_) +
                                             " does not fit the head's width " + std::to_string(vocabularySize));
        }
        const auto values = head->floats();
        rows.assign(static_cast<size_t>(frames), std::vector<float>(static_cast<size_t>(vocabularySize)));
        for (std::int64_t t = 0; t < frames; ++t) {
            auto& row = rows[static_cast<size_t>(t)];
            for (std::int64_t v = 0; v < vocabularySize; ++v) {
                // The index reads the flat values with the remaining axes taken as size 1. With 4
                // frames and a vocabulary of 3, token 1 of frame 2 is at 2 * 3 + 1 = 7 in rank 3
                // and at 1 * 4 + 2 = 6 in rank 4.
                const float value = values[static_cast<size_t>(shape.size() == 3 ? t * vocabularySize + v : v * frames + t)];
                // Probabilities go to the log domain first: a log-softmax of probabilities would flatten them.
                row[static_cast<size_t>(v)] = rawOutput ? value : std::log(std::max(value, probabilityFloor));
            }
        }
        // Both kinds of output pass through here, so temperature and blank bias apply either way.
        rows = applyLogSoftmax(rows, blankId_, options_.temperature, options_.blankBias);
    }

    auto kept = static_cast<std::int64_t>(rows.size());
    // The model input has the full window length, so for shorter audio the last frames describe
    // padding and are cut. If a window of 240000 samples gave 100 frames, each would cover 2400
    // samples, and 60001 samples would keep ceil(25.0004) = 26 frames. At least one frame is kept.
    if (kept > 0 && count < maxModelSamples) {
        const double samplesPerFrame = static_cast<double>(maxModelSamples) / static_cast<double>(kept);
        const auto valid = static_cast<std::int64_t>(std::ceil(static_cast<double>(count) / samplesPerFrame));
        const auto clamped = std::clamp<std::int64_t>(valid, 1, kept);
        debug("[DEBUG] Trimming CTC frames:");
        debug("[DEBUG]   totalFrames=" + std::to_string(kept) + ", sampleCount=" + std::to_string(count) +
              ", maxModelSamples=" + std::to_string(maxModelSamples));
        debug("[DEBUG]   samplesPerFrame=" + formatFixed(samplesPerFrame, 2) + ", validFrames=" + std::to_string(valid) +
              ", clampedFrames=" + std::to_string(clamped));
        rows.resize(static_cast<size_t>(clamped));
    }
    const auto total = kept;
    kept = static_cast<std::int64_t>(rows.size());
    debug("Log-probs: " + std::to_string(kept) + " frames (total: " + std::to_string(total) +
          "), vocab size: " + std::to_string(rows.empty() ? 0 : rows.front().size()));
    // The duration is spread over the real samples and the kept frames, so that the frames
    // together span exactly the audio. In the example above, at 16 kHz, it is 60001 / 26 / 16000,
    // about 0.144 s, a little under the 0.15 s of a full window.
    const double frameDuration =
        kept > 0 ? static_cast<double>(count) / static_cast<double>(kept) / static_cast<double>(sampleRate) : 0.0;
    return {std::move(rows), frameDuration, kept, count};
}

// Runs the windows one after another and joins their rows into one matrix. The stride must stay
// positive, so the overlap has to be smaller than a window.
CtcKeywordSpotter::CtcLogProbResult CtcKeywordSpotter::computeChunkedLogProbs(std::span<const float> samples,
                                                                              std::stop_token stop) const {
    const auto total = static_cast<std::int64_t>(samples.size());
    constexpr std::int64_t stride = maxModelSamples - chunkOverlapSamples;
    std::vector<std::pair<std::int64_t, std::int64_t>> windows;
    for (std::int64_t start = 0; start < total; start += stride) {
        const auto end = std::min(total, start + maxModelSamples);
        windows.emplace_back(start, end);
        // Stopping once a window reaches the end avoids a last window made only of overlap. With a
        // window of 100, an overlap of 20 and 180 samples, the windows are 0 to 100 and 80 to 180;
        // without the stop, 160 to 180 would follow.
        if (end >= total) break;
    }
    debug("=== Chunked CTC Processing ===");
    debug("Total samples: " + std::to_string(total) + " (" + formatFixed(static_cast<double>(total) / sampleRate, 2) + "s)");
    debug("Chunk size: " + std::to_string(maxModelSamples) + ", overlap: " + std::to_string(chunkOverlapSamples) +
          ", stride: " + std::to_string(stride));
    debug("Number of chunks: " + std::to_string(windows.size()));

    std::vector<CtcLogProbResult> results;
    for (size_t k = 0; k < windows.size(); ++k) {
        // Cancellation is looked at between windows, so a window already being computed is
        // finished first.
        platform::concurrency::checkCancellation(stop);
        const auto [start, end] = windows[k];
        debug("  Chunk " + std::to_string(k + 1) + "/" + std::to_string(windows.size()) + ": samples [" +
              std::to_string(start) + "-" + std::to_string(end) + "] = [" +
              formatFixed(static_cast<double>(start) / sampleRate, 2) + "-" +
              formatFixed(static_cast<double>(end) / sampleRate, 2) + "s]");
        results.push_back(computeWindowLogProbs(samples.subspan(static_cast<size_t>(start), static_cast<size_t>(end - start))));
        debug("    -> " + std::to_string(results.back().totalFrames) +
              " frames, frameDuration=" + formatFixed(results.back().frameDuration, 4) + "s");
    }
    // A zero duration would make the division below meaningless. The first window's duration
    // serves for the whole result; that window is full length here, since only longer audio is
    // sent this way, so it was not trimmed.
    if (results.empty() || results.front().frameDuration <= 0) return {};

    // Rounding down counts whole frames only: an overlap of 2 s with frames of 0.15 s gives 13.
    const auto overlapFrames = static_cast<std::int64_t>(
        std::floor(static_cast<double>(chunkOverlapSamples) / sampleRate / results.front().frameDuration));
    LogProbs merged;
    for (auto& result : results) {
        if (result.logProbs.empty()) continue;
        if (merged.empty()) {
            merged = std::move(result.logProbs);
            continue;
        }
        // The overlap is limited by both sides, because a short last window may hold fewer frames
        // than the overlap.
        const auto shared = std::min<std::int64_t>(static_cast<std::int64_t>(result.logProbs.size()),
                                                   std::min<std::int64_t>(static_cast<std::int64_t>(merged.size()), overlapFrames));
        const auto firstShared = merged.size() - static_cast<size_t>(shared);
        // The tail of the merged rows and the head of the new window cover the same audio, so they
        // are averaged in place. With 100 merged frames, 100 new ones and an overlap of 13, rows
        // 87 to 99 are averaged and 87 rows appended, giving 187.
        for (std::int64_t i = 0; i < shared; ++i) {
            auto& kept = merged[firstShared + static_cast<size_t>(i)];
            const auto& incoming = result.logProbs[static_cast<size_t>(i)];
            const size_t width = std::min(kept.size(), incoming.size());
            // Rows of different width are cut to the shorter one, so both sides have a value for
            // each averaged column.
            kept.resize(width);
            for (size_t v = 0; v < width; ++v) kept[v] = logAverage(kept[v], incoming[v]);
        }
        merged.insert(merged.end(), std::make_move_iterator(result.logProbs.begin() + shared),
                      std::make_move_iterator(result.logProbs.end()));
    }
    debug("Concatenated: " + std::to_string(merged.size()) + " total frames");
    debug("Overlap frames averaged: " + std::to_string(overlapFrames) + " per boundary");
    debug("==============================");
    // The count is taken before the rows are moved into the result.
    const auto frames = static_cast<std::int64_t>(merged.size());
    return {std::move(merged), results.front().frameDuration, frames, total};
}

}  // namespace sonavox
