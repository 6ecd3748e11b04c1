#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace parlanto::core {

// The word and search rules of the dictation history.
struct HistoryWords {
    // Runs of letters and digits, joined by single apostrophes or hyphens ("E-Mail-Adresse" and
    // "geht’s" are one word each, "3,5" two).
    static std::int64_t count(std::string_view text);
    // The text folded case- and diacritic-insensitively: full case folding, then the marks dropped
    // ("Ärger" gives "arger", "Straße" and "STRASSE" both "strasse").
    // The one fold of stored keys, store queries and in-memory filters.
    static std::string searchKey(std::string_view text);
};

}  // namespace parlanto::core
