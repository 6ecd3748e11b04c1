/*
 * Answers membership questions about single scalars from ICU's general categories and properties,
 * and trims UTF-8 text with such a test. The trimming function takes the test as a function
 * pointer, moves inward from both ends and copies what remains. The two whitespace variants only
 * choose the test.
 */
#include "platform/Foundation/CharacterSet.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace platform::foundation {

bool isWhitespace(char32_t scalar) {
    // The tab needs its own comparison because its general category is control (Cc), not space
    // separator.
    return scalar == U'\t' || u_charType(static_cast<UChar32>(scalar)) == U_SPACE_SEPARATOR;
}

bool isNewline(char32_t scalar) {
    // These are control characters by category, so the separator check below would not find them.
    if ((scalar >= 0x0A && scalar <= 0x0D) || scalar == 0x85) return true;
    const auto type = u_charType(static_cast<UChar32>(scalar));
    return type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR;
}

bool hasWhiteSpaceProperty(char32_t scalar) { return u_isUWhiteSpace(static_cast<UChar32>(scalar)); }

bool hasDiacriticProperty(char32_t scalar) {
    return u_hasBinaryProperty(static_cast<UChar32>(scalar), UCHAR_DIACRITIC);
}

bool isWhitespaceOrNewline(char32_t scalar) { return isWhitespace(scalar) || isNewline(scalar); }

bool isControl(char32_t scalar) {
    // The macro turns the scalar's category into a single bit, so one AND tests it against several
    // categories.
    return (U_GET_GC_MASK(static_cast<UChar32>(scalar)) & (U_GC_CC_MASK | U_GC_CF_MASK)) != 0;
}

bool isInvisible(char32_t scalar) {
    const auto character = static_cast<UChar32>(scalar);
    return isWhitespace(scalar) || (U_GET_GC_MASK(character) & (U_GC_CF_MASK | U_GC_MN_MASK | U_GC_ME_MASK)) != 0 ||
           u_hasBinaryProperty(character, UCHAR_DEFAULT_IGNORABLE_CODE_POINT);
}

bool isLetterOrMark(char32_t scalar) {
    return (U_GET_GC_MASK(static_cast<UChar32>(scalar)) & (U_GC_L_MASK | U_GC_M_MASK)) != 0;
}

bool isAlphanumeric(char32_t scalar) {
    return (U_GET_GC_MASK(static_cast<UChar32>(scalar)) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0;
}

// Narrower than the N group in isAlphanumeric: "½" (No) and "Ⅻ" (Nl) pass there but not here.
bool isDecimalDigit(char32_t scalar) { return u_charType(static_cast<UChar32>(scalar)) == U_DECIMAL_DIGIT_NUMBER; }

bool isPunctuation(char32_t scalar) { return (U_GET_GC_MASK(static_cast<UChar32>(scalar)) & U_GC_P_MASK) != 0; }

bool isSymbol(char32_t scalar) { return (U_GET_GC_MASK(static_cast<UChar32>(scalar)) & U_GC_S_MASK) != 0; }

std::string trimming(std::string_view text, bool (*isTrimmed)(char32_t)) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());

    int32_t start = 0;
    while (start < length) {
        int32_t next = start;
        UChar32 scalar;
        U8_NEXT(bytes, next, length, scalar);
        // An ill-formed sequence decodes to a negative value and stops the trimming, so its bytes
        // stay. Since start moves only after the test has passed, the scalar that ends the loop is
        // kept too.
        if (scalar < 0 || !isTrimmed(static_cast<char32_t>(scalar))) break;
        start = next;
    }
    int32_t end = length;
    // Walking back stops at start, so a text trimmed away completely skips this loop and gives an
    // empty string. For " a" plus a tab, trimmed of whitespace, start is 1, end goes from 3 to 2,
    // and "a" remains.
    while (end > start) {
        int32_t previous = end;
        UChar32 scalar;
        U8_PREV(bytes, start, previous, scalar);
        if (scalar < 0 || !isTrimmed(static_cast<char32_t>(scalar))) break;
        end = previous;
    }
    return std::string(text.substr(static_cast<size_t>(start), static_cast<size_t>(end - start)));
}

std::string trimmingWhitespace(std::string_view text) { return trimming(text, isWhitespace); }

std::string trimmingWhitespaceAndNewlines(std::string_view text) { return trimming(text, isWhitespaceOrNewline); }

}  // namespace platform::foundation
