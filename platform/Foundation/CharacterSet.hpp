#pragma once

#include <string>
#include <string_view>

namespace platform::foundation {

// The original platform's whitespace set: the space separators (general category Zs) and
// CHARACTER TABULATION; line breaks are not in it.
bool isWhitespace(char32_t scalar);

// Whitespace plus the line breaks: line feed to carriage return, next line, and the line and
// paragraph separators.
bool isWhitespaceOrNewline(char32_t scalar);

// The Unicode White_Space property: the whitespace and line breaks above and a few more
// (U+0085, U+2028, U+2029 are among them; zero-width spaces are not).
bool hasWhiteSpaceProperty(char32_t scalar);

// The Unicode Diacritic property: marks that change a letter's sound or meaning (the combining
// acute, grave, cedilla, diaeresis..., and spacing forms such as U+00B4).
bool hasDiacriticProperty(char32_t scalar);

// The line breaks alone: line feed to carriage return, next line, line and paragraph separators.
bool isNewline(char32_t scalar);

// The original platform's control-character set: general categories Cc and Cf.
bool isControl(char32_t scalar);

// What shows nothing where it stands: the whitespace above, format characters (Cf), nonspacing and
// enclosing marks (Mn, Me), and the other default-ignorable scalars (the Hangul fillers, which
// pass for letters). Line breaks are not in it.
bool isInvisible(char32_t scalar);

// The original platform's letter set: general categories L and M.
bool isLetterOrMark(char32_t scalar);

// The original platform's alphanumerics set: general categories L, M and N.
bool isAlphanumeric(char32_t scalar);

// The original platform's decimal-digit set: general category Nd.
bool isDecimalDigit(char32_t scalar);

// The original platform's punctuation set: general category P (Pc, Pd, Ps, Pe, Pi, Pf, Po).
bool isPunctuation(char32_t scalar);

// The original platform's symbol set: general category S (Sm, Sc, Sk, So).
bool isSymbol(char32_t scalar);

// The text without the whitespace scalars (or also line breaks) at either end. Invalid UTF-8 is
// kept as it is.
std::string trimmingWhitespace(std::string_view text);
std::string trimmingWhitespaceAndNewlines(std::string_view text);

// The text without the scalars of a set at either end, the set given by its membership test.
std::string trimming(std::string_view text, bool (*isTrimmed)(char32_t));

}  // namespace platform::foundation
