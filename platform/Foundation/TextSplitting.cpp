/*
 * Cuts text at whitespace or line breaks in single passes that track byte offsets. Whitespace is
 * judged scalar by scalar, line breaks by grapheme cluster. The splitting functions return views,
 * so the caller's text must outlive their results.
 */
#include "platform/Foundation/TextSplitting.hpp"

#include "platform/Foundation/CharacterSet.hpp"
#include "platform/Foundation/Graphemes.hpp"
#include "platform/Foundation/UnicodeScalars.hpp"

#include <unicode/utf8.h>

namespace platform::foundation {
namespace {

// Calls `visit(start, end, isSpace)` for every scalar of the text, by byte offsets.
template <typename Visit>
void forEachScalar(std::string_view text, Visit visit) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    for (int32_t index = 0; index < length;) {
        const int32_t start = index;
        UChar32 scalar;
        // Advances `index` past the sequence and yields a negative value for ill-formed bytes,
        // which therefore never count as whitespace.
        U8_NEXT(bytes, index, length, scalar);
        visit(static_cast<size_t>(start), static_cast<size_t>(index),
              scalar >= 0 && isWhitespaceOrNewline(static_cast<char32_t>(scalar)));
    }
}

}  // namespace

std::vector<std::string_view> splitAtWhitespace(std::string_view text) {
    std::vector<std::string_view> runs;
    size_t runStart = std::string_view::npos;
    forEachScalar(text, [&](size_t start, size_t, bool isSpace) {
        // `npos` means no run is open. In " ab  c" a run opens at 1 and closes at 3, the second
        // space changes nothing, and "c" opens at 5 and is closed after the loop.
        if (isSpace && runStart != std::string_view::npos) {
            runs.push_back(text.substr(runStart, start - runStart));
            runStart = std::string_view::npos;
        } else if (!isSpace && runStart == std::string_view::npos) {
            runStart = start;
        }
    });
    if (runStart != std::string_view::npos) runs.push_back(text.substr(runStart));
    return runs;
}

std::vector<std::string_view> lines(std::string_view text) {
    std::vector<std::string_view> found;
    std::size_t lineStart = 0;
    std::size_t offset = 0;
    forEachGraphemeCluster(text, [&](std::string_view character) {
        // A scalar takes at most four bytes, so this prefix holds the whole first one; whatever
        // the cut does to later scalars is not looked at.
        const auto scalars = unicodeScalars(character.substr(0, 4));
        if (!scalars.empty() && isNewline(scalars.front())) {
            found.push_back(text.substr(lineStart, offset - lineStart));
            lineStart = offset + character.size();
        }
        offset += character.size();
    });
    // Added even when nothing follows the last break, so empty text gives one empty line.
    found.push_back(text.substr(lineStart));
    return found;
}

std::string removingWhitespace(std::string_view text) {
    std::string kept;
    forEachScalar(text, [&](size_t start, size_t end, bool isSpace) {
        if (!isSpace) kept.append(text.substr(start, end - start));
    });
    return kept;
}

}  // namespace platform::foundation
