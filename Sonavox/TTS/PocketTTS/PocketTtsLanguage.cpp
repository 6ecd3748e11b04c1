/*
 * Ties each language pack to a fixed text name and derives the rest from it: the repository path
 * is built on that name, and its "_24l" ending alone decides the layer count.
 */
#include "Sonavox/TTS/PocketTTS/PocketTtsLanguage.hpp"

namespace sonavox {

std::span<const PocketTtsLanguage> caseList(std::type_identity<PocketTtsLanguage>) {
    using enum PocketTtsLanguage;
    // Static storage keeps the returned span valid after the function returns.
    static constexpr PocketTtsLanguage cases[] = {english, french24L,  german,        german24L, italian,
                                                  italian24L, portuguese, portuguese24L, spanish, spanish24L};
    return cases;
}

std::string_view rawValue(PocketTtsLanguage language) {
    switch (language) {
        case PocketTtsLanguage::english: return "english";
        case PocketTtsLanguage::french24L: return "french_24l";
        case PocketTtsLanguage::german: return "german";
        case PocketTtsLanguage::german24L: return "german_24l";
        case PocketTtsLanguage::italian: return "italian";
        case PocketTtsLanguage::italian24L: return "italian_24l";
        case PocketTtsLanguage::portuguese: return "portuguese";
        case PocketTtsLanguage::portuguese24L: return "portuguese_24l";
        case PocketTtsLanguage::spanish: return "spanish";
        case PocketTtsLanguage::spanish24L: return "spanish_24l";
    }
    // Reached only by a value that is no enumerator; the empty name then counts as a 6-layer pack.
    return {};
}

std::string repoSubdirectory(PocketTtsLanguage language) { return "v2.1/" + std::string(rawValue(language)); }

// german24L gives "german_24l" and so 24; german gives 6.
int transformerLayers(PocketTtsLanguage language) { return rawValue(language).ends_with("_24l") ? 24 : 6; }

}  // namespace sonavox
