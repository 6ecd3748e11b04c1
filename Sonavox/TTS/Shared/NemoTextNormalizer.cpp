/*
 * Serves the language list and the language codes from two constant tables; a code is found by the
 * enumerator's numeric value, so the codes must stay in the enum's declaration order.
 */
#include "Sonavox/TTS/Shared/NemoTextNormalizer.hpp"

#include <array>

namespace sonavox::NemoTextNormalizer {
namespace {

constexpr std::array<Language, 7> cases{Language::english, Language::mandarin, Language::japanese, Language::french,
                                        Language::spanish, Language::german,   Language::hindi};
constexpr std::array<std::string_view, 7> codes{"en", "zh", "ja", "fr", "es", "de", "hi"};

}  // namespace

std::span<const Language> caseList(std::type_identity<Language>) { return cases; }

std::string_view rawValue(Language language) { return codes[static_cast<std::size_t>(language)]; }

}  // namespace sonavox::NemoTextNormalizer
