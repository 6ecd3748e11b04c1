/*
 * Normalises the text once as a whole, then walks it scalar by scalar, gathering the bytes of word
 * characters in one buffer that is moved out as a word at a separator or at the end.
 */
#include "ParlantoCore/LexicalSequence/LexicalSequence.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "platform/Foundation/CaseMapping.hpp"
#include "platform/Foundation/Normalization.hpp"

namespace parlanto::core {

std::vector<std::string> lexicalSequence(std::string_view text) {
    const std::string lowered = platform::foundation::lowercased(platform::foundation::nfc(text));
    std::vector<std::string> words;
    std::string current;
    const auto* bytes = reinterpret_cast<const uint8_t*>(lowered.data());
    const auto length = static_cast<int32_t>(lowered.size());
    for (int32_t index = 0; index < length;) {
        const int32_t start = index;
        UChar32 scalar;
        // Malformed bytes read as U+FFFD, a symbol, and so end the word.
        U8_NEXT_OR_FFFD(bytes, index, length, scalar);
        // Tested before isLexicalScalar, which also accepts U+2019 and would copy its three bytes
        // unchanged, so that "ist’s" and "ist's" would compare as different words.
        if (scalar == 0x2019 || scalar == '\'') {
            current += '\'';
        } else if (isLexicalScalar(static_cast<char32_t>(scalar))) {
            current.append(lowered, static_cast<size_t>(start), static_cast<size_t>(index - start));
        } else if (!current.empty()) {
            words.push_back(std::move(current));
            current.clear();
        }
    }
    if (!current.empty()) words.push_back(std::move(current));
    return words;
}

bool isLexicalScalar(char32_t scalar) {
    return scalar == 0x2019 || scalar == '\'' ||
           (U_GET_GC_MASK(static_cast<UChar32>(scalar)) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0;
}

}  // namespace parlanto::core
