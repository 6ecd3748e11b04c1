#pragma once

#include <filesystem>
#include <string>

namespace testsupport {

// The two grapheme-to-phoneme model pairs in the compiled-model stand-in format, coded so that a
// test reads back what the engine fed them.
//
// English ("G2PEncoder.mlmodelc", "G2PDecoder.mlmodelc", "g2p_vocab.json"): graphemes "a"-"z" have
// ids 4-29 and phoneme ids 4-29 map to `englishPhoneme`. The encoder passes its ids on; at step n
// the decoder emits the n-th input id (the phoneme paired with the n-th grapheme), so the end id
// at the end of the input ends decoding. It checks "position_ids" (2 ... n + 1) and "causal_mask"
// (-10000 above the diagonal) and emits the end id at once when either is wrong.
//
// Multilingual ("MultilingualG2PEncoder.mlmodelc", "MultilingualG2PDecoder.mlmodelc"): the decoder
// echoes the input bytes after the prefix's blank, then the end id, provided the input starts with
// "<" (id 63), the mask is all ones and the decoder input starts with 0; otherwise it ends at once.
class CodedG2P {
public:
    enum class EnglishDecoder {
        echo,
        neverEnds,        // always "a": the 64-step cap
        zeroAndUnknown,   // 0, then the unknown id, then the echo
        endFirst,
        firstMaximum,     // fixed scores [NaN, 0, 0, 0, 7, 7, 0...]: id 4 every step
        emptyVocabulary,  // logits with a last dimension of 0
    };
    enum class MultilingualDecoder {
        echo,
        neverEnds,     // always "a": the 128-step cap
        invalidUTF8,   // the byte 0xFF, then the end
        noDimensions,  // logits without any dimension
    };

    // The phoneme of a letter "a"-"z" in the coded English vocabulary (symbols of CodedKokoro).
    static std::string englishPhoneme(char letter);
    static std::string englishVocabularyJSON();

    // The bundles and (for English) the vocabulary into `folder`.
    static void writeEnglish(const std::filesystem::path& folder, EnglishDecoder decoder = EnglishDecoder::echo);
    static void writeMultilingual(const std::filesystem::path& folder,
                                  MultilingualDecoder decoder = MultilingualDecoder::echo);
};

}  // namespace testsupport
