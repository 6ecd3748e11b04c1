// The g2pW vocabulary "vocab.txt", then the input's own characters encoded with it.
#include "Sonavox/TTS/DozidiZuz/G2P/Mandarin/MandarinBertTokenizer.hpp"
#include "fuzz/support/FuzzInput.hpp"
#include "platform/Foundation/Graphemes.hpp"
#include "platform/Foundation/UnicodeScalars.hpp"

using namespace sonavox;

// Parses the input as a vocabulary and encodes the input's own grapheme clusters into a window of
// 16. A refused vocabulary ends the run quietly. An encoding must fill all three model inputs to
// the window, however few or many characters there are.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto text = fuzzsupport::text(data, size);
    if (!platform::foundation::isValidUTF8(text)) return 0;
    try {
        const auto tokenizer = MandarinBertTokenizer::parse(text);
        const auto encoded = tokenizer.encode(platform::foundation::graphemeClusters(text), 16);
        if (encoded.inputIds.size() != 16 || encoded.attentionMask.size() != 16 || encoded.tokenTypeIds.size() != 16) {
            fuzzsupport::violated("every input fills the window");
        }
        for (const int position : encoded.tokenPositionForChar) {
            // Of the positions 0 to 15, the first and last are never a character's, which leaves 1
            // to 14.
            if (position < 1 || position > 14) fuzzsupport::violated("characters sit between [CLS] and [SEP]");
        }
    } catch (const MandarinBertTokenizer::LoadError&) {
    }
    return 0;
}
