#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace platform::foundation {

// An integer in English cardinal words, by ICU's rule-based spell-out for "en_US_POSIX": no
// "and", hyphenated tens and units, "minus" before negatives (1234 gives "one thousand two
// hundred thirty-four"). Nothing when the formatter fails. One formatter serves every thread.
std::optional<std::string> englishSpellOut(std::int64_t value);

}  // namespace platform::foundation
