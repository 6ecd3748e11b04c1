/*
 * Pins the Cohere settings and error texts as literal values, so a change to a language code,
 * token id, prompt or limit fails here. The language test walks one table and checks that name,
 * token id and prompt agree for each language. The error test checks the text that each factory
 * function builds around its argument.
 */
#include "Sonavox/ASR/Cohere/CohereAsrConfig.hpp"

#include <gtest/gtest.h>

#include "Sonavox/ASR/Cohere/CohereAsrError.hpp"
#include "tests/support/CaseIterableTesting.hpp"

namespace sonavox {
namespace {

using CohereAsrConfig::Language;

TEST(CohereAsrConfig, LanguagesTheirTokensAndPrompts) {
    testsupport::expectCasesWithRawValues<Language, std::string>(
        {{Language::english, "en"}, {Language::french, "fr"},   {Language::german, "de"},     {Language::spanish, "es"},
         {Language::italian, "it"}, {Language::portuguese, "pt"}, {Language::dutch, "nl"},    {Language::polish, "pl"},
         {Language::greek, "el"},   {Language::arabic, "ar"},     {Language::japanese, "ja"}, {Language::chinese, "zh"},
         {Language::vietnamese, "vi"}, {Language::korean, "ko"}});
    // Each row's token is also used to build the expected prompt, so a wrong id fails in both
    // checks.
    const std::tuple<Language, const char*, int> details[] = {
        {Language::english, "English", 62},   {Language::french, "French", 69},   {Language::german, "German", 76},
        {Language::spanish, "Spanish", 169},  {Language::italian, "Italian", 97}, {Language::portuguese, "Portuguese", 149},
        {Language::dutch, "Dutch", 60},       {Language::polish, "Polish", 148},  {Language::greek, "Greek", 77},
        {Language::arabic, "Arabic", 28},     {Language::japanese, "Japanese", 98}, {Language::chinese, "Chinese", 50},
        {Language::vietnamese, "Vietnamese", 194}, {Language::korean, "Korean", 110},
    };
    for (const auto& [language, name, token] : details) {
        EXPECT_EQ(CohereAsrConfig::englishName(language), name);
        EXPECT_EQ(CohereAsrConfig::tokenId(language), token) << name;
        // The language token fills the fifth and sixth places and the other eight are fixed:
        // English gives 13764, 7, 4, 16, 62, 62, 5, 9, 11, 13.
        EXPECT_EQ(CohereAsrConfig::promptSequence(language),
                  (std::array<int, 10>{13764, 7, 4, 16, token, token, 5, 9, 11, 13}))
            << name;
    }
    // Codes are matched with their letter case: "en" is English, "EN" is nothing.
    EXPECT_EQ(fromRawValue<Language>(std::string("EN")), std::nullopt);
    EXPECT_EQ(CohereAsrConfig::maxSamples, 560000);
    EXPECT_EQ(CohereAsrConfig::maxSeqLen, 108);
}

TEST(CohereAsrError, DescriptionsCarryTheirPrefix) {
    // One-letter arguments make it plain that the argument follows the prefix unchanged.
    const std::pair<CohereAsrError, const char*> cases[] = {
        {CohereAsrError::modelNotFound("m"), "Model not found: m"},
        {CohereAsrError::encodingFailed("e"), "Encoding failed: e"},
        {CohereAsrError::decodingFailed("d"), "Decoding failed: d"},
        {CohereAsrError::invalidInput("i"), "Invalid input: i"},
        {CohereAsrError::generationFailed("g"), "Generation failed: g"},
    };
    for (const auto& [error, description] : cases) EXPECT_EQ(error.errorDescription(), description);
}

}  // namespace
}  // namespace sonavox
