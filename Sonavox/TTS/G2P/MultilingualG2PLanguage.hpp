#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

namespace sonavox {

// The languages of the multilingual G2P model, by their language codes.
enum class MultilingualG2PLanguage {
    americanEnglish,
    britishEnglish,
    spanish,
    french,
    hindi,
    italian,
    japanese,
    brazilianPortuguese,
    mandarinChinese,
};

std::span<const MultilingualG2PLanguage> caseList(std::type_identity<MultilingualG2PLanguage>);

// "eng-us", "eng-uk", "spa", "fra", "hin", "ita", "jpn", "por-bz", "cmn".
std::string_view rawValue(MultilingualG2PLanguage language);
std::string_view charsiuCode(MultilingualG2PLanguage language);
// "<" + code + ">: ", the tag the model reads before a word.
std::string prefix(MultilingualG2PLanguage language);
// The language of a Kokoro voice name by its first two characters ("ff_siwis": French).
std::optional<MultilingualG2PLanguage> fromKokoroVoice(std::string_view voice);

}  // namespace sonavox
