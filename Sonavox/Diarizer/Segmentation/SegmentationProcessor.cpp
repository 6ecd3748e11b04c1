/*
 * Copies a chunk of audio into an aligned model input, runs the segmentation model and turns its
 * class scores into on/off columns for three local speakers. The class with the highest score in a
 * frame selects a row of the powerset table, so two speakers can be active at once. The raw
 * prediction is handed back beside the decoded frames.
 */
#include "Sonavox/Diarizer/Segmentation/SegmentationProcessor.hpp"

#include <algorithm>

#include "Sonavox/Diarizer/Core/DiarizerError.hpp"
#include "Sonavox/Diarizer/Segmentation/PowersetSpeakers.hpp"
#include "Sonavox/Shared/MLMultiArrayExtensions.hpp"
#include "Sonavox/Shared/ZeroCopyDiarizerFeatureProvider.hpp"
#include "platform/Foundation/Precondition.hpp"

namespace sonavox {
namespace {

using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

// The shape is checked before any score is read, since the offsets below rely on seven values per
// frame.
SegmentationProcessor::Segments decode(const MLMultiArray& scores) {
    const auto& shape = scores.shape();
    if (shape.size() != 3 || shape[0] < 1) {
        throw DiarizerError::processingFailed("Segmentation output has shape " + platform::coreml::shapeText(shape) +
                                              ", expected [batch, frames, 7]");
    }
    if (shape[2] != SegmentationProcessor::classCount) {
        throw DiarizerError::processingFailed("Segmentation output has " + std::to_string(shape[2]) +
                                              " classes, expected 7");
    }
    const std::int64_t frames = shape[1];
    std::vector<float> row(SegmentationProcessor::classCount);
    std::vector<std::vector<float>> decoded(static_cast<std::size_t>(frames), std::vector<float>(3, 0.0f));
    for (std::int64_t frame = 0; frame < frames; ++frame) {
        // Offsets start at 0 and cover shape[1] frames, which stays inside the first batch item.
        scores.readFloats(frame * SegmentationProcessor::classCount, row);
        const auto best = std::max_element(row.begin(), row.end());  // the first of equal maxima
        // If class 4 scores highest, its row {true, true, false} makes the frame 1, 1, 0. The
        // table's eighth row is out of reach because `row` holds seven scores.
        const auto& active = powersetSpeakers[static_cast<std::size_t>(best - row.begin())];
        for (std::size_t speaker = 0; speaker < 3; ++speaker) {
            if (active[speaker]) decoded[static_cast<std::size_t>(frame)][speaker] = 1.0f;
        }
    }
    return {std::move(decoded)};
}

}  // namespace

SegmentationProcessor::Result SegmentationProcessor::getSegments(std::span<const float> audioChunk,
                                                                 const platform::coreml::MLModel& segmentationModel,
                                                                 std::int64_t chunkSize) const {
    // A negative size would become a huge unsigned number in the cast below.
    platform::foundation::precondition(chunkSize >= 0, "negative chunk size");
    const auto audio = memoryOptimizer_.createAlignedArray({1, 1, chunkSize}, MLMultiArrayDataType::float32);
    // Samples beyond the chunk size are dropped, so a longer recording has to be split by the
    // caller.
    const auto used = std::min<std::size_t>(audioChunk.size(), static_cast<std::size_t>(chunkSize));
    memoryOptimizer_.optimizedCopy(audioChunk.first(used), *audio, 0, true);
    const ZeroCopyDiarizerFeatureProvider input({{"audio", platform::coreml::MLFeatureValue(audio)}});
    prefetchToNeuralEngine(*audio);
    auto output = segmentationModel.prediction(input);
    const auto scores = output ? output->multiArray("segments") : nullptr;
    if (!scores) throw DiarizerError::processingFailed("Missing segments output from segmentation model");
    // Braced initialization runs left to right, so the scores are decoded before the output is
    // moved into the result.
    return {decode(*scores), std::move(output)};
}

}  // namespace sonavox
