#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/CoreML/MLModel.hpp"
#include "tests/support/StreamingCodedModels.hpp"

namespace testsupport {

// A coded multilingual Nemotron model set (the code in StreamingCodedModels.hpp) for 1120 or
// 560 ms chunks, with the real file, feature and shape names:
//
//   "encoder"  "mel" [1, 128, 9 + chunk mel frames], "mel_length" [1], "cache_channel" [1, 2, 4, 8],
//       "cache_time" [1, 2, 8, 4], "cache_len" [1], "prompt_id" [1] → "encoded" [1, 16, F],
//       "encoder_proj" [1, F, 640] and the three "…_out" caches, F = 14 or 7 speech frames per
//       chunk; speech frame k is read from mel columns 9 + 8k on. Stateful variant: the channel
//       and time caches are the model's state, "cache_len" and "cache_len_out" stay.
//       A frame's code lies in channels (components of the projection) 0 flag, 1 id mod 128,
//       2 ordinal, 3 id / 128 (exact in float16 too), 4 the prompt fed; the last is 1. The
//       caches count chunks (channel element 0) and tokens (time element 0), and a token whose
//       ordinal differs from the count is blanked: a chunk decoded twice, or with stale caches,
//       loses its tokens.
//   Step models, each choosing as the joint of StreamingCodedModels.hpp does:
//       "decoder" ("token" [1, 1], "token_length" [1], "h_in", "c_in" [2, 1, 640] → "decoder_out"
//       [1, 640, 1], "h_out", "c_out") with "joint" ("encoder" [1, 16, 1], "decoder" [1, 640, 1]
//       → "logits" [1, 1, 1, 13088]); "decoder_joint" (the decoder's inputs and "encoder" →
//       "logits", "h_out", "c_out"); "decoder_joint_argmax" (→ "token_id" [1], "h_out", "c_out");
//       "decoder_joint_noencproj" (the decoder's inputs and "encoder_proj" [1, 1, 640] → "logits",
//       "h_out", "c_out"); "joint_noencproj_batched" ("encoder_proj" [1, K, 640], "decoder"
//       [1, 640, 1] → "logits" [1, K, 1, 13088]). All agree, so every path gives the same text.
//       Logits are 0 at the chosen id (13087 blank), -20 elsewhere; a near-miss id scores its
//       margin below a blank at 0 (the argmax step gives blank), so it is emitted only when a
//       vocabulary bias lifts it.
//   "metadata.json"  the chunk's keys, blank 13087, prompts auto 101, de 3, en 4, ja 5, the tags.
//   "tokenizer.json"  ids 0-13086, the tags "<de>" 5000, "<en>" 5001, "<ja>" 5002.
//
// Rules of use: plant tags as ordinal tokens like any other id; end the speech with a quiet frame.
class CodedNemotronMultilingual {
public:
    static constexpr int blankId = 13087;
    static constexpr int tagDe = 5000, tagEn = 5001, tagJa = 5002;

    enum class Step { split, fused, argmax, projected };

    explicit CodedNemotronMultilingual(int chunkMs = 1120);

    CodedNemotronMultilingual& piece(int id, std::string piece);
    // The step models written (default: all four kinds).
    CodedNemotronMultilingual& steps(std::set<Step> steps);
    CodedNemotronMultilingual& batchedJoint(int k);
    CodedNemotronMultilingual& stateful();
    CodedNemotronMultilingual& withoutProjection();
    // "encoded", "encoder_proj" and every "logits" in float16.
    CodedNemotronMultilingual& float16Outputs();
    CodedNemotronMultilingual& switches(CodedStreamingSwitches switches);
    // Tokens scored `margin` below blank wherever they are the frame's token.
    CodedNemotronMultilingual& nearMisses(std::set<int> ids, float margin);

    int chunkMs() const { return chunkMs_; }
    int chunkFrames() const { return chunkMs_ / 80; }
    std::int64_t chunkSamples() const { return static_cast<std::int64_t>(chunkFrames()) * 1280; }
    // The text the manager decodes `ids` to: tags dropped.
    std::string text(const std::vector<int>& ids) const;

    // Writes compiled models (or, `packages`, uncompiled ones) with metadata and vocabulary.
    std::filesystem::path write(const std::filesystem::path& folder, bool packages = false) const;

private:
    int chunkMs_;
    std::map<int, std::string> pieces_;
    std::set<Step> steps_{Step::split, Step::fused, Step::argmax, Step::projected};
    int batchedK_ = 0;
    bool stateful_ = false;
    bool projection_ = true;
    bool float16_ = false;
    CodedStreamingSwitches switches_;
    std::set<int> nearMisses_;
    float nearMissMargin_ = 0;
};

// A model whose named array outputs come back in a non-contiguous layout (column-major
// storage), element for element the same.
std::shared_ptr<platform::coreml::MLModel> withStridedOutputs(std::shared_ptr<const platform::coreml::MLModel> model,
                                                              std::set<std::string> names);

}  // namespace testsupport
