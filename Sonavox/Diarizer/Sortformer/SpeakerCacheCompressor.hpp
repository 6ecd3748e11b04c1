#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace sonavox {

// Compresses an overfull speaker cache back to its capacity: every frame is
// scored per speaker from its predictions (ln p of the speaker plus ln(1 - p)
// of the others), low scores are disabled, the newest frames and each speaker's
// best frames are boosted, and the best `capacity` (frame, speaker) pairs are
// kept, with `silenceFramesPerSpeaker` silence slots per speaker. The result is
// ordered by speaker: each speaker's kept frames in time order, then its
// silence slots; slots left over hold silence too.
//
// Sortformer and Nemotron 3 score alike but for two rules, chosen by `Rules`.
class SpeakerCacheCompressor {
public:
    enum class Rules {
        // ln(1 - p) as log1p(-clip(p, 0, 1 - t)), added to the speaker's term after
        // ln 2; the
        // newest frames' boost is added to every score of theirs, whatever its
        // sign.
        sortformer,
        // ln(1 - p) as ln(max(1 - p, t)), the frame's sum added before ln 2; the
        // newest frames'
        // boost only when positive, and only to scores not disabled.
        nemotron3,
    };

    struct Settings {
        Rules rules;
        std::int64_t numSpeakers;
        std::int64_t embeddingDims;
        std::int64_t capacity;
        std::int64_t silenceFramesPerSpeaker;
        std::int64_t maxIndex;
        float predScoreThreshold;
        float scoresBoostLatest;
        float strongBoostRate;
        float weakBoostRate;
        float minPosScoresRate;
    };

    struct Compressed {
        std::vector<float> cache;  // capacity x embeddingDims
        std::vector<float> preds;  // capacity x numSpeakers
    };

    // At least one speaker and one embedding value; `predScoreThreshold` at
    // most 1.
    explicit SpeakerCacheCompressor(Settings settings);

    // Compresses `frameCount` frames, frame after frame, into `into` (its buffers reused): the
    // embeddings of the first `cachedFrames` come from `cached`, of the rest from `popped` (values a
    // row lacks are taken as zero); `preds` holds at least frameCount x numSpeakers values. A
    // silence slot holds the first embeddingDims values of `silence` and zero predictions.
    void compress(std::span<const float> cached, std::int64_t cachedFrames, std::span<const float> popped,
                  std::span<const float> preds, std::int64_t frameCount, std::span<const float> silence,
                  Compressed& into) const;

private:
    struct TopK {
        std::vector<std::int64_t> indices;
        std::vector<bool> isDisabled;
    };

    std::vector<float> logPredScores(std::span<const float> preds, std::int64_t frameCount) const;
    void disableLowScores(std::span<const float> preds, std::vector<float>& scores, std::int64_t frameCount,
                          std::int64_t minPosScores) const;
    void boostTopKScores(std::vector<float>& scores, std::int64_t frameCount, std::int64_t k, float amount) const;
    TopK topKIndices(std::span<const float> scores, std::int64_t frameCount, std::int64_t k) const;

    Settings settings_;
};

}  // namespace sonavox
