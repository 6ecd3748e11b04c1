/*
 * Computes one voice embedding per speaker mask by running a Core ML model on a shared audio
 * window. The audio is written once, then each sufficiently active mask is fitted to the part the
 * audio covers, written into a reused array and run through the model. Results keep the order of
 * the masks, with a zero vector where there is no embedding.
 */
#include "Sonavox/Diarizer/Extraction/EmbeddingExtractor.hpp"

#include <algorithm>
#include <numeric>

#include "Sonavox/Diarizer/Core/DiarizerError.hpp"
#include "Sonavox/Shared/MLMultiArrayExtensions.hpp"
#include "Sonavox/Shared/ZeroCopyDiarizerFeatureProvider.hpp"

namespace sonavox {
namespace {

using platform::coreml::MLMultiArrayDataType;

constexpr std::int64_t rows = 3;

// Repeats values[0, filled) end to end until `values` is `length` long; nothing to repeat leaves zeros.
void repeatToLength(std::vector<float>& values, std::size_t filled, std::size_t length) {
    values.resize(length, 0.0f);
    if (filled == 0) return;
    // Each pass copies what is already filled, so the filled part doubles: 3 values growing to 10
    // go 3, 6, 10. Capping the count at n keeps source and destination from overlapping, and
    // starting from the front keeps the pattern in step.
    for (std::size_t n = filled; n < length;) {
        const std::size_t count = std::min(length - n, n);
        std::copy_n(values.begin(), count, values.begin() + static_cast<std::ptrdiff_t>(n));
        n += count;
    }
}

}  // namespace

EmbeddingExtractor::EmbeddingExtractor(std::shared_ptr<const platform::coreml::MLModel> embeddingModel)
    : wespeakerModel_(std::move(embeddingModel)), logger_("EmbeddingExtractor") {
    logger_.info("EmbeddingExtractor ready with ANE memory optimizer");
}

std::vector<std::vector<float>> EmbeddingExtractor::getEmbeddings(std::span<const float> audio,
                                                                   const std::vector<std::vector<float>>& masks,
                                                                   float minActivityThreshold) const {
    if (masks.empty()) return {};
    const auto frames = static_cast<std::int64_t>(masks.front().size());
    // All masks share one array sized from the first, so a differing length is rejected before
    // anything is allocated.
    for (const auto& mask : masks) {
        if (static_cast<std::int64_t>(mask.size()) != frames) {
            throw DiarizerError::processingFailed("Speaker masks of " + std::to_string(mask.size()) + " and " +
                                                  std::to_string(frames) + " frames");
        }
    }
    const auto waveform = memoryOptimizer_.createAlignedArray({rows, windowSamples}, MLMultiArrayDataType::float32);
    const auto maskArray = memoryOptimizer_.createAlignedArray({rows, frames}, MLMultiArrayDataType::float32);

    // Row 0 holds the audio, repeated to 10 s when shorter; longer audio runs on into rows 1 and 2.
    const auto samples = static_cast<std::int64_t>(audio.size());
    // Samples beyond the three rows are dropped.
    std::vector<float> filled(audio.begin(), audio.begin() + std::min(samples, rows * windowSamples));
    if (samples < windowSamples) repeatToLength(filled, filled.size(), windowSamples);
    waveform->writeFloats(0, filled);

    // The mask frames the real audio covers, halves rounding up.
    const std::int64_t valid = std::min(frames, (frames * samples + windowSamples / 2) / windowSamples);
    std::vector<std::vector<float>> embeddings;
    embeddings.reserve(masks.size());
    for (const auto& mask : masks) {
        const float activity = std::accumulate(mask.begin(), mask.end(), 0.0f);
        // The sum runs over the whole mask, including frames past the audio, and a sum equal to
        // the threshold still goes to the model. A skipped mask gets zeros rather than no entry,
        // so index i of the result still belongs to mask i.
        if ((!mask.empty() && activity < minActivityThreshold) || (mask.empty() && minActivityThreshold > 0)) {
            embeddings.emplace_back(embeddingSize, 0.0f);
            continue;
        }
        // The mask is repeated the way the audio was, so that both stay roughly aligned: with 2
        // valid frames out of 4, a mask starting 1, 0 becomes 1, 0, 1, 0. Without valid frames the
        // row is all zeros.
        std::vector<float> row(mask.begin(), mask.begin() + valid);
        repeatToLength(row, row.size(), mask.size());
        maskArray->writeFloats(0, row);

        const ZeroCopyDiarizerFeatureProvider input(
            {{"waveform", platform::coreml::MLFeatureValue(waveform)}, {"mask", platform::coreml::MLFeatureValue(maskArray)}});
        prefetchToNeuralEngine(*waveform);
        prefetchToNeuralEngine(*maskArray);
        const auto output = wespeakerModel_->prediction(input);
        const auto embedding = output ? output->multiArray("embedding") : nullptr;
        // A missing output yields the same zero vector as an inactive mask, so callers cannot tell
        // the two apart.
        if (!embedding) {
            embeddings.emplace_back(embeddingSize, 0.0f);
            continue;
        }
        // An output that is too short ends the whole call, discarding the embeddings gathered so
        // far; from a longer one only the leading values are read.
        if (embedding->count() < static_cast<std::int64_t>(embeddingSize)) {
            throw DiarizerError::processingFailed("Embedding output holds " + std::to_string(embedding->count()) +
                                                  " values, expected 256");
        }
        std::vector<float> values(embeddingSize);
        embedding->readFloats(0, values);
        embeddings.push_back(std::move(values));
    }
    return embeddings;
}

}  // namespace sonavox
