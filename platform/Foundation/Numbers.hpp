#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform::foundation {

// A decimal 64-bit integer: an optional single "+" or "-", then one or more ASCII digits and
// nothing else (no blanks); nothing when the text has another form or the value overflows.
std::optional<std::int64_t> parseInteger(std::string_view text);

// A 32-bit float that is the whole text, read in the C locale whatever the process locale
// (decimal and exponent forms, an optional sign); nothing for an empty text, leading blanks or
// characters left over.
std::optional<float> parseFloat(std::string_view text);

// printf's "%.Nf" in the C locale, whatever the process locale: `fractionDigits` digits after
// a full stop, correctly rounded ("inf", "-inf" and "nan" for the special values).
std::string formatFixed(double value, int fractionDigits);

// a + b, held at the nearest end of the 64-bit range instead of overflowing.
std::int64_t saturatingAdd(std::int64_t a, std::int64_t b);

// The double that prints as the shortest text of a float (0.9f gives 0.9, not 0.89999997615814),
// for writing single-precision values in their own precision where only doubles are printed.
double shortestDecimalDouble(float value);

}  // namespace platform::foundation
