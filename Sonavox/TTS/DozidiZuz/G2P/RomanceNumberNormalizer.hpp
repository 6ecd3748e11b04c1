#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Numbers written in digits in Spanish or French text turned into words before phonemisation:
// grouped thousands, a decimal part and a trailing percent sign. Everything else passes
// unchanged. Stateless; callable from any thread.
namespace sonavox::RomanceNumberNormalizer {

enum class Language { spanish, french };

// Integer parts above 999,999,999,999 (or not in ASCII digits) are read character by character.
std::string normalize(std::string_view text, Language language);

// Cardinal words of a non-negative integer: Spanish with the short forms "un", "veintiún".
std::string spanish(std::int64_t n);
std::string french(std::int64_t n);

}  // namespace sonavox::RomanceNumberNormalizer
