/*
 * Answers questions about single scalars from ICU's property tables.
 */
#include "platform/Foundation/ScalarProperties.hpp"

#include <unicode/uchar.h>

namespace platform::foundation {

bool isLetter(char32_t scalar) { return (U_GET_GC_MASK(static_cast<UChar32>(scalar)) & U_GC_L_MASK) != 0; }

// Wider than category Lu: U+2160, a Roman numeral, has this property but fails `isLetter`.
bool hasUppercaseProperty(char32_t scalar) { return u_isUUppercase(static_cast<UChar32>(scalar)); }

bool hasLowercaseProperty(char32_t scalar) { return u_isULowercase(static_cast<UChar32>(scalar)); }

}  // namespace platform::foundation
