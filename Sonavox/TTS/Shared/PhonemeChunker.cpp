/*
 * Splits the text into units, then walks them in windows of the maximum length, cutting each
 * window after its last pause. Units are views that remember whether they are white space, so the
 * search needs no further decoding. Pieces are joined from their units again and trimmed before
 * they are stored.
 */
#include "Sonavox/TTS/Shared/PhonemeChunker.hpp"

#include "platform/Foundation/CharacterSet.hpp"
#include "platform/Foundation/Graphemes.hpp"
#include "platform/Foundation/Precondition.hpp"
#include "platform/Foundation/UnicodeScalars.hpp"

namespace sonavox::PhonemeChunker {
namespace {

using platform::foundation::hasWhiteSpaceProperty;

// Owns no text: the viewed string must outlive the unit.
struct Unit {
    std::string_view text;
    bool whiteSpace;
};

// The units of `text`, viewing `text` itself, or `scalarTexts` (filled here) when counting scalars.
std::vector<Unit> units(std::string_view text, bool countsUnicodeScalars, std::vector<std::string>& scalarTexts) {
    std::vector<Unit> result;
    if (countsUnicodeScalars) {
        const auto scalars = platform::foundation::unicodeScalars(text);
        // Needed for correctness, not only speed: growth would move the strings, and views of
        // short ones stored inside the string object would dangle.
        scalarTexts.reserve(scalars.size());
        result.reserve(scalars.size());
        for (const char32_t scalar : scalars) {
            scalarTexts.push_back(platform::foundation::utf8(std::u32string_view(&scalar, 1)));
            result.push_back({scalarTexts.back(), hasWhiteSpaceProperty(scalar)});
        }
    } else {
        result.reserve(text.size());
        platform::foundation::forEachGraphemeCluster(text, [&](std::string_view cluster) {
            // A cluster is judged by its first scalar alone.
            result.push_back({cluster, hasWhiteSpaceProperty(platform::foundation::unicodeScalars(cluster).front())});
        });
    }
    return result;
}

void appendPiece(std::vector<std::string>& pieces, const std::vector<Unit>& units, std::size_t begin,
                 std::size_t end) {
    std::string joined;
    for (auto index = begin; index < end; ++index) joined += units[index].text;
    auto piece = platform::foundation::trimmingWhitespaceAndNewlines(joined);
    if (!piece.empty()) pieces.push_back(std::move(piece));
}

}  // namespace

const std::unordered_set<std::string>& defaultBoundaryPunctuation() {
    static const std::unordered_set<std::string> set{",", ".", ";", ":", "!", "?", "\u2026", "\u2014"};
    return set;
}

std::vector<std::string> chunk(std::string_view text, int maxLength,
                               const std::unordered_set<std::string>& boundaryPunctuation,
                               bool countsUnicodeScalars) {
    platform::foundation::precondition(maxLength >= 1, "maxLength must be at least 1");
    std::vector<std::string> scalarTexts;
    const auto all = units(text, countsUnicodeScalars, scalarTexts);
    const auto length = static_cast<std::size_t>(maxLength);
    std::vector<std::string> pieces;
    if (all.empty()) return pieces;
    // Text that fits in one window is not cut, even if it holds pauses.
    if (all.size() <= length) {
        auto piece = platform::foundation::trimmingWhitespaceAndNewlines(text);
        if (!piece.empty()) pieces.push_back(std::move(piece));
        return pieces;
    }
    std::size_t start = 0;
    while (start < all.size() && all[start].whiteSpace) ++start;
    // With a maximum of 5, "ab cde" has 6 units: the search runs back from "d" to the space,
    // giving "ab", and the remaining "cde" fits.
    while (all.size() - start > length) {
        std::size_t cut = start + length;
        // Stops before the window's first unit; if nothing is found, the cut stays at the full
        // length, so each round advances by at least one unit.
        for (std::size_t index = start + length - 1; index > start; --index) {
            if (all[index].whiteSpace || boundaryPunctuation.contains(std::string(all[index].text))) {
                // The mark stays with the piece it closes.
                cut = index + 1;
                break;
            }
        }
        appendPiece(pieces, all, start, cut);
        start = cut;
        while (start < all.size() && all[start].whiteSpace) ++start;
    }
    if (start < all.size()) appendPiece(pieces, all, start, all.size());
    return pieces;
}

}  // namespace sonavox::PhonemeChunker
