#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "Sonavox/ASR/Parakeet/Streaming/Nemotron/NemotronChunkSize.hpp"
#include "tests/support/LocalHub.hpp"
#include "tests/support/StreamingCodedModels.hpp"

namespace testsupport {

// A coded English Nemotron model set for one chunk size (the code in StreamingCodedModels.hpp),
// with the real file, feature and shape names:
//
//   "encoder/encoder_int8.mlmodelc"  "mel" [1, 128, 9 + chunk mel frames] (the previous chunk's
//       last 9 mel frames, then the chunk's), "mel_length" [1], "cache_channel", "cache_time",
//       "cache_len" [1] → "encoded" [1, 16, chunk mel frames / 8] and the three "…_out" caches.
//       A chunk is a whole number of speech frames (28, 14 or 7); speech frame k is read from
//       mel columns 9 + 8k on, so the cache columns are never read. Element 0 of "cache_channel"
//       counts the chunks, element 0 of "cache_time" the tokens so far; the encoder blanks a
//       token whose ordinal differs from that count, so a chunk decoded twice, or with stale or
//       reset caches, loses its tokens.
//   "decoder.mlmodelc"  "token" [1, 1], "token_length" [1], "h_in", "c_in" [2, 1, 640] →
//       "decoder_out" [1, 640, 1] (or the shape given, repeated along its trailing dimensions), "h_out",
//       "c_out" (the counting prediction network).
//   "joint.mlmodelc"  "encoder" [1, 16, 1], "decoder" [1, 640, 1] → "logits" [1, 1, 1, 1025]:
//       1 at the chosen id (1024 blank), 0 elsewhere.
//   "decoder_joint.mlmodelc" (optional)  "token", "token_length", "h_in", "c_in", "encoder" →
//       "logits", "h_out", "c_out".
//   "metadata.json" (unless left out)  the chunk's keys and small cache shapes [1, 2, 4, 8] and
//       [1, 2, 8, 4]; without it the model takes the built-in 2240 ms values and cache shapes
//       [1, 24, 70, 1024] and [1, 24, 1024, 8], so only the 2240 ms set may leave it out.
//   "tokenizer.json"  ids 0-1023.
//
// Rules of use: end the speech with at least one quiet frame; `finish` pads the last chunk.
class CodedNemotron {
public:
    static constexpr int blankId = 1024;

    explicit CodedNemotron(sonavox::NemotronChunkSize chunkSize);

    CodedNemotron& piece(int id, std::string piece);
    CodedNemotron& withFusedModel();
    // Only for the 2240 ms set.
    CodedNemotron& withoutMetadata();
    CodedNemotron& decoderOutputShape(std::vector<std::int64_t> shape);
    CodedNemotron& switches(CodedStreamingSwitches switches);

    sonavox::NemotronChunkSize chunkSize() const { return chunkSize_; }
    // Speech frames per chunk.
    int chunkFrames() const;
    std::string text(const std::vector<int>& ids) const { return codedText(ids, pieces_); }

    std::filesystem::path write(const std::filesystem::path& folder) const;
    // Writes the set into `staging` and serves it on `hub` under the chunk size's sub-path.
    void serve(LocalHub& hub, const std::filesystem::path& staging) const;

private:
    sonavox::NemotronChunkSize chunkSize_;
    std::map<int, std::string> pieces_;
    bool fused_ = false;
    bool metadata_ = true;
    std::vector<std::int64_t> decoderOutputShape_{1, 640, 1};
    CodedStreamingSwitches switches_;
};

}  // namespace testsupport
