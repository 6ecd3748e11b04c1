#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "Sonavox/ASR/Parakeet/Streaming/EOU/StreamingChunkSize.hpp"
#include "tests/support/LocalHub.hpp"
#include "tests/support/StreamingCodedModels.hpp"

namespace testsupport {

// A coded end-of-utterance model set for one chunk size (the code in StreamingCodedModels.hpp),
// with the real file, feature and shape names:
//
//   "streaming_encoder.mlmodelc"  "audio_signal" [1, 128, mel frames] (band-major raw log-mel of
//       one window, `computeFlat`), "audio_length" [1], "pre_cache" [1, 128, pre-cache frames],
//       "cache_last_channel" [17, 1, 70, 512], "cache_last_time" [17, 1, 512, 8],
//       "cache_last_channel_len" [1] → "encoded_output" [1, 16, T] and the four "new_…" caches.
//       Window w covers speech frames w × shift / 1280 on; it decodes `validOutputLen` encoder
//       frames, which cover the window's first shift. At 160 ms an encoder frame lasts 40 ms:
//       speech frame k of the window gives encoder frames 2k (its token) and 2k + 1 (blank); at
//       320 and 1280 ms one speech frame is one encoder frame. T also holds the look-ahead
//       frames of the window (4 at 160 ms, 7 at 320 ms, 16 at 1280 ms).
//       The caches count: element 0 of "cache_last_channel" the chunks, element 0 of
//       "cache_last_time" the tokens of the decoded frames so far, "cache_last_channel_len" the
//       chunks; the encoder blanks a token whose ordinal differs from that count, so a window
//       decoded twice, or with stale or reset caches, loses its tokens. "new_pre_cache" is the
//       window's last mel frames.
//   "decoder.mlmodelc"  "targets" [1, 1], "target_length" [1], "h_in", "c_in" [1, 1, 640] →
//       "decoder" [1, 640, 1], "h_out", "c_out" (the counting prediction network).
//   "joint_decision.mlmodelc"  "encoder_step" [1, 16, 1], "decoder_step" [1, 640, 1] →
//       "token_id" [1, 1, 1]; blank 1026, end of utterance 1024.
//   "decoder_joint_decision_fused.mlmodelc" (optional)  "targets", "h_in", "c_in",
//       "encoder_step" → "token_id", "h_out", "c_out".
//   "vocab.json"  ids 0-1025.
//
// Rules of use: plant the end of utterance with `CodedSpeech::marker(1024)` in a window of its
// own (the decoder stops a window at it, so no token may follow it within `validOutputLen`
// frames), and end the speech with a window's worth of quiet frames.
class CodedEou {
public:
    static constexpr int eouId = 1024;
    static constexpr int blankId = 1026;

    explicit CodedEou(sonavox::StreamingChunkSize chunkSize);

    CodedEou& piece(int id, std::string piece);
    CodedEou& withFusedModel();
    CodedEou& switches(CodedStreamingSwitches switches);

    sonavox::StreamingChunkSize chunkSize() const { return chunkSize_; }
    std::string text(const std::vector<int>& ids) const { return codedText(ids, pieces_); }

    // Writes the set into `folder` (created when missing) and returns it.
    std::filesystem::path write(const std::filesystem::path& folder) const;
    // Writes the set into `staging` and serves it on `hub` as the chunk size's repository does.
    void serve(LocalHub& hub, const std::filesystem::path& staging) const;

private:
    sonavox::StreamingChunkSize chunkSize_;
    std::map<int, std::string> pieces_;
    bool fused_ = false;
    CodedStreamingSwitches switches_;
};

}  // namespace testsupport
