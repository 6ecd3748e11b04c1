/*
 * Splits text into words and the characters between them, in a form that compares equal whatever
 * the letter case. One pass over the grapheme clusters classifies each and either extends the
 * current word or starts a new piece; whitespace and marks are kept as pieces. The word list is
 * filtered from that same pass, so both results agree on where words begin and end.
 */
#include "ParlantoCore/LocalFormatter/SectionWords.hpp"

#include <unicode/uchar.h>

#include "platform/Foundation/CaseMapping.hpp"
#include "platform/Foundation/Graphemes.hpp"
#include "platform/Foundation/UnicodeScalars.hpp"

namespace parlanto::core {
namespace {

bool isLetterOrNumber(std::string_view character) {
    if (platform::foundation::isLetter(character)) return true;
    const auto scalars = platform::foundation::unicodeScalars(character);
    // The first scalar decides, so a keycap emoji counts as a number through its leading digit.
    return !scalars.empty() && (U_GET_GC_MASK(static_cast<UChar32>(scalars.front())) & U_GC_N_MASK) != 0;
}

// A digit's emoji keycap ("1️⃣") is that digit, dressed: the word is the same.
std::string undressed(std::string character) {
    const auto scalars = platform::foundation::unicodeScalars(character);
    if (scalars.size() == 3 && scalars[0] >= U'0' && scalars[0] <= U'9' && scalars[1] == U'\uFE0F' &&
        scalars[2] == U'\u20E3')
        return std::string(1, static_cast<char>(scalars[0]));
    return character;
}

}  // namespace

std::vector<SectionPiece> sectionPieces(std::string_view text) {
    std::vector<SectionPiece> pieces;
    for (auto& character : platform::foundation::graphemeClusters(platform::foundation::lowercased(text))) {
        const bool letterOrNumber = isLetterOrNumber(character);
        // Must follow the classification and precede the join: "1️⃣0" becomes the single word
        // "10".
        if (letterOrNumber) character = undressed(std::move(character));
        if (letterOrNumber && !pieces.empty() && pieces.back().isWord) {
            pieces.back().text += character;
        } else {
            // Characters between words are never merged: "a?!" gives "a", "?" and "!".
            pieces.push_back({.text = std::move(character), .isWord = letterOrNumber});
        }
    }
    return pieces;
}

std::vector<std::string> sectionWords(std::string_view text) {
    std::vector<std::string> words;
    for (auto& piece : sectionPieces(text)) {
        if (piece.isWord) words.push_back(std::move(piece.text));
    }
    return words;
}

}  // namespace parlanto::core
