#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Sonavox/ASR/Parakeet/SlidingWindow/TDT/AsrModels.hpp"
#include "Sonavox/ParakeetEncoderPrecision.hpp"

namespace testsupport {

// The file names and sizes of one Parakeet version's model set.
struct CodedParakeetVersion {
    std::string preprocessorFile;
    std::optional<std::string> encoderFile;  // absent: the preprocessor computes "encoder" itself
    std::string decoderFile;
    std::string jointFile;
    std::string vocabularyFile;
    int blankId;
    int encoderHiddenSize;
    int decoderLayers;
    int topK;  // candidates in "top_k_ids" and "top_k_logits"; 0: the joint has neither output

    // Also the set of `redux`, `ultra` and `tessel2` (their files are v3's with precision int8).
    static CodedParakeetVersion v3(sonavox::ParakeetEncoderPrecision precision = sonavox::ParakeetEncoderPrecision::int8);
    static CodedParakeetVersion v2();
    static CodedParakeetVersion tdtCtc110m();
    static CodedParakeetVersion tdtJa();
};

// A complete Parakeet model set in the compiled-model stand-in format that decodes the audio of
// CodedSpeech (see its header for the code) back into the planted tokens: the real file names,
// feature names, shapes and data types, and the vocabulary file with an entry for every id below
// the blank id.
//
//   Preprocessor  "audio_signal" [1, N ≤ 240000] float32, "audio_length" [1] int32
//                 → "mel" [1, 128, N / 160 + 1] float32, "mel_length" [1] int32
//   Encoder       "mel", "mel_length" → "encoder" [1, H, (mel frames - 1) / 8 + 1] float32,
//                 "encoder_length" [1] int32. Channels of a frame: 0 token flag, 1 token id,
//                 2 duration bin, H - 1 frame-valid flag (frame below "encoder_length"); rest 0.
//                 A sustained chord flags only its first frame in the window; one the window
//                 begins inside lasts at frame 0 only the frames left of it where its full
//                 duration would jump over the next token.
//                 A fused version's preprocessor gives "encoder" and "encoder_length" directly.
//   Decoder       "targets" [1, 1] int32, "target_length" [1] int32, "h_in", "c_in"
//                 [layers, 1, 640] float32 → "decoder" [1, 640, 1] float32, "h_out", "c_out".
//                 "decoder" holds 1 (a marker), the fed token and the step count; "h_out" shifts
//                 the fed token in at position 0 of every layer; "c_out" is "c_in" + 1.
//   Joint         "encoder_step" [1, H, 1], "decoder_step" [1, 640, 1] float32 → "token_id",
//                 "duration" [1, 1, 1] int32, "token_prob" [1, 1, 1] float32, and with top-K
//                 "top_k_ids" [1, 1, K] int32 (the chosen id, then the next ids modulo blank + 1)
//                 and "top_k_logits" [1, 1, K] float32 (10, 9, 8 …). A token frame gives its id,
//                 its duration bin and `tokenProbability`; anything else, and any decoder step
//                 without the decoder's marker, gives blank, bin 1 and probability 1.
//
// Durations come back as bins, which equal frames under the default TDT bins [0, 1, 2, 3, 4].
class CodedParakeet {
public:
    explicit CodedParakeet(CodedParakeetVersion version = CodedParakeetVersion::v3());

    // The vocabulary piece of `id`; every id without one is "▁w" followed by the id, except the cut
    // pieces of a disagreeing set: the last half of the piece's scalars for `cutTail` (its "▁"
    // dropped), the "▁" and first half for `cutHead`, at least one scalar each; the same cut after
    // the first third for `cutTailLater` and `cutHeadEarlier`.
    CodedParakeet& piece(int id, std::string piece);
    // Writes the vocabulary as a JSON object keyed by decimal ids instead of a list.
    CodedParakeet& vocabularyAsObject();
    CodedParakeet& tokenProbability(float probability);
    // The fault that seam-gap repair mends: the encoder turns a token whose id is in `tokenIds`
    // into blank when it lies at or after frame `fromWindowFrame` of the window (counted from
    // the first sample the preprocessor gets, mel context included). Chunks of long audio see a
    // stretch of such tokens placed at least that far behind every chunk start that covers it,
    // and lose it; the repair window starts at the gap (at the frame after the token before it),
    // so a stretch shorter than fromWindowFrame - 1 frames comes back there. For the repair to
    // look at the gap it must span the minimum gap (18 frames at 1.5 s) with at least 7 token
    // frames, and keep one quiet frame after the token before it and before the token after it.
    CodedParakeet& dropping(std::set<int> tokenIds, int fromWindowFrame);
    // The empty decode that the length policies recover from: every window whose
    // "encoder_length" lies in [first, last] decodes to nothing. A 240,000-sample window declared
    // a samples long has the encoder length a / 1280 + 1, at most 188: declaring the full length
    // gives 188, a trimmed tail its shorter length.
    CodedParakeet& emptyDecode(int firstEncoderLength, int lastEncoderLength);
    // The echo a real recogniser gives of a window's last word: the encoder flags the frame after
    // the window's last token frame with the same token (duration 1) when that frame is valid and
    // carries no token. A decoder that jumps the token's full duration passes over it in its main
    // loop; the final flush, which reads the last frames again, meets it at the neighbouring frame.
    CodedParakeet& repeatingLastToken();
    // Windows that hear the same audio differently, as two windows of a real recogniser do: by a
    // choice drawn from `seed` and the tokens and length of each window, the encoder moves all the
    // window's tokens one frame earlier or later (dropping those moved out of it), and gives each
    // token within 4 frames of either end of the window as it is, not at all, or cut: a token at the
    // start as `cutTail(id)`, at the end as `cutHead(id)` (ids below 1000), pieces that hold the end
    // or the start of the piece (see `piece`). So a short word is heard by one window only, and a
    // word the two windows share is heard from different pieces.
    CodedParakeet& disagreeing(unsigned seed);
    // As `disagreeing`, with other draws, and wider: a token within 4 frames of an end may also be
    // cut after the first third of its scalars (`cutTailLater`, `cutHeadEarlier`), so a compound is
    // cut at another letter; within 13 frames (a second) of either end a mark or a word of one piece
    // may be missed and a piece with letters that continues a word heard as a word of its own
    // (`heardAlone`); and one window in eight hears no word.
    CodedParakeet& disagreeingWidely(unsigned seed);
    static int cutTail(int id) { return 1000 + id; }
    static int cutHead(int id) { return 2000 + id; }
    static int cutTailLater(int id) { return 3000 + id; }
    static int cutHeadEarlier(int id) { return 4000 + id; }
    static int heardAlone(int id) { return 5000 + id; }

    const CodedParakeetVersion& version() const { return version_; }
    std::string piece(int id) const;
    // The text a transcription of `ids` reads: the pieces joined, "▁" made a space, trimmed.
    std::string text(const std::vector<int>& ids) const;

    // Writes the models and the vocabulary into `folder` (created when missing) and returns it.
    std::filesystem::path write(const std::filesystem::path& folder) const;
    // Writes the set into `folder` and opens it as `version`, whose files it must have (an int8
    // encoder for v3).
    sonavox::AsrModels load(const std::filesystem::path& folder, sonavox::AsrModelVersion version) const;

private:
    struct Dropping {
        std::set<int> tokenIds;
        int fromWindowFrame;
    };

    std::string encoderSource() const;
    void writeVocabulary(const std::filesystem::path& file) const;

    CodedParakeetVersion version_;
    std::map<int, std::string> pieces_;
    bool vocabularyAsObject_ = false;
    float tokenProbability_ = 1.0f;
    std::optional<Dropping> dropping_;
    std::optional<std::pair<int, int>> emptyDecode_;
    bool repeatingLastToken_ = false;
    std::optional<unsigned> disagreeing_;
    bool widely_ = false;
};

}  // namespace testsupport
