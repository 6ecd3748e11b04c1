// A Mandarin custom lexicon file, then the longest match at every character of its text.
#include "Sonavox/TTS/DozidiZuz/DozidiZuzError.hpp"
#include "Sonavox/TTS/DozidiZuz/G2P/Mandarin/MandarinCustomLexicon.hpp"
#include "fuzz/support/FuzzInput.hpp"
#include "platform/Foundation/Graphemes.hpp"
#include "platform/Foundation/UnicodeScalars.hpp"

using namespace sonavox;

// Parses the input as a lexicon, splits the same text into grapheme clusters and asks for the
// longest match from each cluster in turn. Lengths are therefore counted in clusters, not bytes.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto text = fuzzsupport::text(data, size);
    if (!platform::foundation::isValidUTF8(text)) return 0;
    try {
        const auto lexicon = MandarinCustomLexicon::parse(text);
        const auto characters = platform::foundation::graphemeClusters(text);
        for (std::size_t start = 0; start < characters.size(); ++start) {
            const auto match = lexicon.longestMatch(characters, start);
            // The test for a length below 1 comes first, so a negative length never reaches the
            // unsigned cast. With 5 characters and start 3, length 2 passes because 3 + 2 = 5, and
            // length 3 does not.
            if (match && (match->length < 1 || start + static_cast<std::size_t>(match->length) > characters.size())) {
                fuzzsupport::violated("a match lies within the characters");
            }
        }
    } catch (const DozidiZuzError&) {
    }
    return 0;
}
