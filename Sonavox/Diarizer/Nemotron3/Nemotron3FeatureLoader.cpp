/*
 * Walks over a recording's mel frames with the cursor startFeat, one core per call of next(), and
 * clips the context at both ends of the recording. Each window is copied into a zero-padded block
 * of constant size.
 */
#include "Sonavox/Diarizer/Nemotron3/Nemotron3FeatureLoader.hpp"

#include <algorithm>

#include "platform/Foundation/Precondition.hpp"

namespace sonavox {

Nemotron3FeatureLoader::Nemotron3FeatureLoader(const Nemotron3Config& config, std::vector<float> featSeq,
                                               std::int64_t featLength, std::int64_t featSeqLength)
    : lcMel(config.chunkLeftContext * Nemotron3Config::subsamplingFactor),
      rcMel(config.chunkRightContext * Nemotron3Config::subsamplingFactor),
      coreMel(config.chunkLen * Nemotron3Config::subsamplingFactor),
      capacityMel(config.chunkMelFrames()),
      featSeq(std::move(featSeq)),
      featLength(featLength),
      featSeqLength(featSeqLength) {
    // The parameter of the same name has been moved from, hence this->featSeq.
    platform::foundation::precondition(
        featLength >= 0 && static_cast<std::int64_t>(this->featSeq.size()) >= featLength * melFeatures,
        "mel features of fewer frames than their length");
}

// The frames must fit the capacity. In next() they do, as the window is at most left context, core
// and right context.
std::vector<float> Nemotron3FeatureLoader::padded(std::span<const float> frames, std::int64_t capacityFrames) {
    std::vector<float> features(static_cast<std::size_t>(capacityFrames * Nemotron3Config::melFeatures), 0.0f);
    std::copy(frames.begin(), frames.end(), features.begin());
    return features;
}

std::optional<Nemotron3MelChunk> Nemotron3FeatureLoader::next() {
    if (startFeat >= featLength) return std::nullopt;
    const std::int64_t end = std::min(featLength, startFeat + coreMel);
    const std::int64_t left = std::min(startFeat, lcMel);
    const std::int64_t first = startFeat - left;
    const std::int64_t right = std::min(featLength - end, rcMel);
    const std::int64_t windowEnd = end + right;
    auto features = padded(std::span(featSeq).subspan(static_cast<std::size_t>(first * melFeatures),
                                                      static_cast<std::size_t>((windowEnd - first) * melFeatures)),
                           capacityMel);
    const std::int64_t length = std::max<std::int64_t>(0, std::min(windowEnd - first, featSeqLength - first));
    // Moves by the core alone, so the right context returns as the next core. With a core of 256,
    // right context of 32 and 300 frames, the chunks hold 288 and 44 frames.
    startFeat = end;
    return Nemotron3MelChunk{std::move(features), length, left, right};
}

}  // namespace sonavox
