#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::foundation {

// The user-perceived characters (extended grapheme clusters) of a UTF-8 text, in order.
// Each element holds the original bytes of one cluster.
std::vector<std::string> graphemeClusters(std::string_view text);

// Calls `visit` with each user-perceived character of a UTF-8 text in order (views into it),
// without collecting them: for long texts.
void forEachGraphemeCluster(std::string_view text, const std::function<void(std::string_view)>& visit);

// The number of user-perceived characters: the original platform's count of a string.
std::size_t graphemeCount(std::string_view text);

// The first user-perceived character of a UTF-8 text (empty for an empty text), a view into it.
std::string_view firstGraphemeCluster(std::string_view text);

// Whether a user-perceived character is a letter, as the original platform's characters answer
// it: its first scalar has the Unicode Alphabetic property. False for an empty text.
bool isLetter(std::string_view character);

// Whether a user-perceived character is upper-case, as the original platform's characters answer
// it: a single scalar with the Unicode Uppercase property, or a character that upper-casing leaves
// as it is and lower-casing changes ("E" with a combining accent; not "ß", "ǅ" or "1").
bool isUppercase(std::string_view character);

// Whether a user-perceived character is lower-case, the mirror of `isUppercase`: a single scalar
// with the Unicode Lowercase property, or a character that lower-casing leaves as it is and
// upper-casing changes ("e" with a combining accent; not "ǅ", "1" or "日").
bool isLowercase(std::string_view character);
// Whether a user-perceived character is a number: its first scalar has a Unicode numeric type
// (decimal digits, other digits, fractions, Roman numerals, CJK numerals...).
bool isNumber(std::string_view character);

// The whole number a user-perceived character of one scalar stands for, by its Unicode numeric
// value ("7", full-width and Arabic-Indic digits, "Ⅻ" 12, "万" 10000); nothing for other
// characters, fractions ("½") and clusters of several scalars.
std::optional<std::int64_t> wholeNumberValue(std::string_view character);

// Whether any scalar of a user-perceived character has the Emoji or Emoji_Presentation property;
// "#", "*", the digits, U+00A9 and U+2122 count too.
bool isEmoji(std::string_view character);

}  // namespace platform::foundation
