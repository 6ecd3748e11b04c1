#pragma once

#include <span>
#include <string>
#include <string_view>
#include <type_traits>

// A placeholder for a neural text normaliser of seven languages: it is never available and
// returns every text unchanged.
namespace sonavox::NemoTextNormalizer {

enum class Language { english, mandarin, japanese, french, spanish, german, hindi };

std::span<const Language> caseList(std::type_identity<Language>);
// The two-letter code: "en", "zh", "ja", "fr", "es", "de", "hi".
std::string_view rawValue(Language language);

inline constexpr bool isAvailable = false;

inline std::string normalize(std::string_view text, Language) { return std::string(text); }

}  // namespace sonavox::NemoTextNormalizer
