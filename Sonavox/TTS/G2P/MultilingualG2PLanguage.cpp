/*
 * Ties each language of the multilingual G2P model to its code and to the letter that opens a
 * Kokoro voice name. One table serves both directions: from a language to its code by index, and
 * from a voice name to its language by search.
 */
#include "Sonavox/TTS/G2P/MultilingualG2PLanguage.hpp"

#include <array>

#include "platform/Foundation/Graphemes.hpp"

namespace sonavox {
namespace {

struct Entry {
    MultilingualG2PLanguage language;
    std::string_view code;
    char voiceLetter;
};

// Must stay in the order of the enum's declaration, because rawValue uses the enumerator's value
// as the index here.
constexpr std::array<Entry, 9> entries{{
    {MultilingualG2PLanguage::americanEnglish, "eng-us", 'a'},
    {MultilingualG2PLanguage::britishEnglish, "eng-uk", 'b'},
    {MultilingualG2PLanguage::spanish, "spa", 'e'},
    {MultilingualG2PLanguage::french, "fra", 'f'},
    {MultilingualG2PLanguage::hindi, "hin", 'h'},
    {MultilingualG2PLanguage::italian, "ita", 'i'},
    {MultilingualG2PLanguage::japanese, "jpn", 'j'},
    {MultilingualG2PLanguage::brazilianPortuguese, "por-bz", 'p'},
    {MultilingualG2PLanguage::mandarinChinese, "cmn", 'z'},
}};

constexpr std::array<MultilingualG2PLanguage, 9> cases{
    MultilingualG2PLanguage::americanEnglish, MultilingualG2PLanguage::britishEnglish, MultilingualG2PLanguage::spanish,
    MultilingualG2PLanguage::french,          MultilingualG2PLanguage::hindi,          MultilingualG2PLanguage::italian,
    MultilingualG2PLanguage::japanese,        MultilingualG2PLanguage::brazilianPortuguese,
    MultilingualG2PLanguage::mandarinChinese};

}  // namespace

std::span<const MultilingualG2PLanguage> caseList(std::type_identity<MultilingualG2PLanguage>) { return cases; }

std::string_view rawValue(MultilingualG2PLanguage language) {
    return entries[static_cast<std::size_t>(language)].code;
}

std::string_view charsiuCode(MultilingualG2PLanguage language) { return rawValue(language); }

std::string prefix(MultilingualG2PLanguage language) { return "<" + std::string(rawValue(language)) + ">: "; }

std::optional<MultilingualG2PLanguage> fromKokoroVoice(std::string_view voice) {
    std::string firstTwo;
    int taken = 0;
    platform::foundation::forEachGraphemeCluster(voice, [&](std::string_view character) {
        // Clusters after the second are still counted but no longer collected.
        if (taken++ < 2) firstTwo += character;
    });
    // Two clusters in exactly two bytes means both are single-byte characters, which makes the
    // indexing below valid; "éf" takes three bytes and is refused.
    if (taken < 2 || firstTwo.size() != 2) return std::nullopt;
    // The second letter must be f or m: "ff_siwis" passes and its first f selects French, while
    // "fx" gives nothing.
    if (firstTwo[1] != 'f' && firstTwo[1] != 'm') return std::nullopt;
    for (const auto& entry : entries) {
        if (entry.voiceLetter == firstTwo[0]) return entry.language;
    }
    return std::nullopt;
}

}  // namespace sonavox
