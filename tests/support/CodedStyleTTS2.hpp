#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

namespace testsupport {

// The eight StyleTTS2 stage models and the bucket models in the compiled-model stand-in format,
// with the real bundle and input names, ranged N (up to 256 tokens) and F (up to 4096 frames),
// and output names whose ascending order is the one the engine reads. They encode what the
// engine fed them; channel c of every token feature carries id + 1000 c:
//
//   text encoder: t_en [1, w, N]; BERT: "bert_dur" [1, T, Cb] (padding reads 0) and "d_en" [1, C, T];
//   reference encoder: 256 copies of the mel's mean; sampler: returns "noise_init";
//   duration predictor: "d" [1, N, h] from d_en's channel 0, and logits [1, N, 4] whose sigmoid
//   sum rounds to 1 + id mod 3; F0 stage: F0 = en's channel 0, N = s[1], har = s[0] per frame;
//   decoder_pre: x_pre channel 0 = asr's channel 0 and channel 1 = |F0 - asr| (0 when the two
//   expansions agree), each frame twice;
//   upsampler: a 300-sample header (ref[0], har[0], sum of channel 1) and per frame 300 samples
//   of its id / 1000.
class CodedStyleTTS2 {
public:
    struct Widths {
        std::int64_t text = 2;      // w, t_en's channels
        std::int64_t bert = 2;      // Cb, bert_dur's channels
        std::int64_t dEn = 3;       // C, d_en's channels
        std::int64_t duration = 2;  // h, d's channels
    };

    struct Decoded {
        float ref0 = 0;
        float har0 = 0;
        float check = 0;
        // The id of each frame's block (the last one cut by the tail trim).
        std::vector<int> frameIds;
    };

    CodedStyleTTS2();
    explicit CodedStyleTTS2(Widths widths);

    // The eight default bundles (copies of a set built once per process).
    void writeDefaultModels(const std::filesystem::path& repositoryFolder) const;
    // The BERT and sampler bundles of bucket `t`.
    void writeBucket(const std::filesystem::path& repositoryFolder, std::int64_t t) const;
    // A base BERT with a third output.
    void writeBertWithThreeOutputs(const std::filesystem::path& repositoryFolder) const;
    // A 64-token BERT whose d_en holds only 60 positions.
    void writeShortBertBucket(const std::filesystem::path& repositoryFolder) const;

    static int duration(std::int32_t id) { return 1 + id % 3; }
    static Decoded decode(const std::vector<float>& samples);
    // Frame ids for `ids`: each id for its duration, all one frame later (the first repeated).
    static std::vector<int> expectedFrameIds(const std::vector<std::int32_t>& ids);

private:
    Widths widths_;
};

}  // namespace testsupport
