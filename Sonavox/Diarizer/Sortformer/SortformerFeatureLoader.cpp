/*
 * Computes the log-mel features of a whole recording up front, then hands them out as overlapping
 * chunks. A cursor moves by one core per call, so a loader serves a single pass.
 */
#include "Sonavox/Diarizer/Sortformer/SortformerFeatureLoader.hpp"

#include <algorithm>

namespace sonavox {

SortformerFeatureLoader::SortformerFeatureLoader(const SortformerConfig& config, std::span<const float> audio)
    : lc(config.chunkLeftContext * SortformerConfig::subsamplingFactor),
      rc(config.chunkRightContext * SortformerConfig::subsamplingFactor),
      chunkLen(config.coreFrames()),
      melFeatures(SortformerConfig::melFeatures) {
    auto mel = melSpectrogram().computeFlatTransposed(audio, 0, AudioMelSpectrogram::PaddingMode::center);
    featSeq = std::move(mel.mel);
    featLength = mel.melLength;
    featSeqLength = mel.numFrames;
    // Rounds up so that a short last core counts: 100 frames with a core of 48 give (100 + 47) /
    // 48 = 3.
    numChunks_ = (featLength + chunkLen - 1) / chunkLen;
}

AudioMelSpectrogram SortformerFeatureLoader::melSpectrogram() {
    return AudioMelSpectrogram(16000, 128, 512, 160, 400, 0.97f, 1, 5.9604645e-8f,
                               AudioMelSpectrogram::LogFloorMode::additive, false);
}

// With 100 frames, core 48, left 8 and right 56, the chunks span frames 0-100, 40-100 and 88-100,
// with left offsets 0, 8, 8 and right offsets 52, 4, 0.
std::optional<SortformerFeatureLoader::Chunk> SortformerFeatureLoader::next() {
    endFeat = std::min(featLength, startFeat + chunkLen);
    if (startFeat >= endFeat) return std::nullopt;
    const std::int64_t leftOffset = std::min(lc, startFeat);
    const std::int64_t first = startFeat - leftOffset;
    // Near the end the right context holds the frames there are, down to none.
    const std::int64_t last = std::min(featLength, endFeat + rc);
    Chunk chunk{{featSeq.begin() + first * melFeatures, featSeq.begin() + last * melFeatures},
                std::max<std::int64_t>(0, std::min(last - first, featSeqLength - first)), leftOffset, last - endFeat};
    startFeat = endFeat;
    return chunk;
}

}  // namespace sonavox
