/*
 * Answers questions about a language from one constant table, and builds the decoder prompt from
 * that table's token id and the fixed special tokens.
 */
#include "Sonavox/ASR/Cohere/CohereAsrConfig.hpp"

namespace sonavox::CohereAsrConfig {
namespace {

struct LanguageEntry {
    Language language;
    std::string_view rawValue;
    std::string_view englishName;
    int tokenId;
};

// Rows must stand in the order of the enumerators, because entry uses the enum value as the index:
// german is 2 and so reads the third row. A new language needs its row at the same place, and the
// array size in caseList raised.
constexpr LanguageEntry languages[] = {
    {Language::english, "en", "English", 62},        {Language::french, "fr", "French", 69},
    {Language::german, "de", "German", 76},          {Language::spanish, "es", "Spanish", 169},
    {Language::italian, "it", "Italian", 97},        {Language::portuguese, "pt", "Portuguese", 149},
    {Language::dutch, "nl", "Dutch", 60},            {Language::polish, "pl", "Polish", 148},
    {Language::greek, "el", "Greek", 77},            {Language::arabic, "ar", "Arabic", 28},
    {Language::japanese, "ja", "Japanese", 98},      {Language::chinese, "zh", "Chinese", 50},
    {Language::vietnamese, "vi", "Vietnamese", 194}, {Language::korean, "ko", "Korean", 110},
};

const LanguageEntry& entry(Language language) { return languages[static_cast<int>(language)]; }

}  // namespace

std::span<const Language> caseList(std::type_identity<Language>) {
    static constexpr std::array<Language, 14> cases = [] {
        std::array<Language, 14> all{};
        for (std::size_t i = 0; i < all.size(); ++i) all[i] = languages[i].language;
        return all;
    }();
    return cases;
}

std::string_view rawValue(Language language) { return entry(language).rawValue; }

std::string_view englishName(Language language) { return entry(language).englishName; }

int tokenId(Language language) { return entry(language).tokenId; }

// The order of the ids is part of the prompt. German gives {13764, 7, 4, 16, 76, 76, 5, 9, 11,
// 13}.
std::array<int, 10> promptSequence(Language language) {
    using namespace SpecialTokens;
    const int token = tokenId(language);
    return {wordBoundary, startOfContext, startToken, emoUndefined, token, token, pnc, noitn, notimestamp, nodiarize};
}

}  // namespace sonavox::CohereAsrConfig
