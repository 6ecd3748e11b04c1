/*
 * Changes the case of UTF-8 text in three ways. Full lower- and upper-casing share one loop that
 * decodes a scalar, maps it through ICU in UTF-16 and appends the result as UTF-8. The ASCII
 * variant works on bytes alone, and case folding converts the whole text to an ICU string and
 * back.
 */
#include "platform/Foundation/CaseMapping.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <stdexcept>

namespace platform::foundation {

namespace {

using ScalarMapping = int32_t (*)(UChar*, int32_t, const UChar*, int32_t, const char*, UErrorCode*);

// Maps one scalar at a time, so that no context (a final sigma) changes the mapping.
std::string mapped(std::string_view text, ScalarMapping mapping, UChar32 asciiFrom, UChar32 asciiTo) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    std::string result;
    result.reserve(text.size());
    for (int32_t offset = 0; offset < length;) {
        UChar32 scalar;
        U8_NEXT_OR_FFFD(bytes, offset, length, scalar);
        if (scalar < 0x80) {
            // ASCII skips ICU: upper- and lower-case letters differ only in bit 0x20, so 'A'
            // (0x41) becomes 'a' (0x61), and characters outside the given range pass unchanged.
            result.push_back(static_cast<char>(scalar >= asciiFrom && scalar <= asciiTo ? scalar ^ 0x20 : scalar));
            continue;
        }
        // A scalar above U+FFFF takes two UTF-16 units, a surrogate pair.
        UChar source[2];
        int32_t sourceLength = 0;
        U16_APPEND_UNSAFE(source, sourceLength, scalar);
        UChar target[8];
        UErrorCode status = U_ZERO_ERROR;
        const auto mappedLength = mapping(target, 8, source, sourceLength, "", &status);
        if (U_FAILURE(status)) throw std::runtime_error(std::string("ICU case mapping: ") + u_errorName(status));
        // One scalar may have become several, so the output is walked by scalar: "ß" upper-cased
        // gives two units, appended as the two bytes "SS".
        for (int32_t index = 0; index < mappedLength;) {
            UChar32 out;
            U16_NEXT_UNSAFE(target, index, out);
            char encoded[4];
            int32_t encodedLength = 0;
            U8_APPEND_UNSAFE(encoded, encodedLength, out);
            result.append(encoded, static_cast<size_t>(encodedLength));
        }
    }
    return result;
}

icu::UnicodeString fromUTF8(std::string_view text) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

}  // namespace

std::string lowercased(std::string_view text) { return mapped(text, u_strToLower, 'A', 'Z'); }

std::string asciiLowercased(std::string_view text) {
    std::string result(text);
    for (char& c : result) {
        // Bytes of multi-byte UTF-8 sequences lie outside A-Z, so non-ASCII characters stay whole.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return result;
}

std::string uppercased(std::string_view text) { return mapped(text, u_strToUpper, 'a', 'z'); }

std::string caseFolded(std::string_view text) {
    std::string result;
    // Default folding leaves out the special Turkic treatment of dotted and dotless i.
    fromUTF8(text).foldCase(U_FOLD_CASE_DEFAULT).toUTF8String(result);
    return result;
}

}  // namespace platform::foundation
