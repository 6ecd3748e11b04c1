#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Digits in Mandarin text written as Chinese numerals before the text is turned into pinyin:
// dates, clock times, currency amounts, percentages, fractions, decimals and integers, by
// fourteen rules applied in order, each over the whole text.
namespace sonavox::MandarinNumberNormalizer {

// Never fails.
std::string normalize(std::string_view text);

// The Chinese numeral of an integer (not the most negative one); from 10^16 on, digit by digit.
std::string cardinal(std::int64_t value);
// A decimal number written in digits (3.14 gives 三点一四); trailing zeros of the fraction drop.
std::string decimal(std::string_view text);
// Each character with a whole numeric value 0-9 as its digit, "-" as 负, "." as 点; others dropped.
std::string digitString(std::string_view text);

}  // namespace sonavox::MandarinNumberNormalizer
