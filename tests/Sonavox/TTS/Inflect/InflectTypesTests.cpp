/*
 * Pins down the fixed tables of the Inflect code: symbol ids, variant names and channel counts,
 * error texts and pause lengths. No model is loaded here. The other parts build on these values,
 * since ids index the model's symbols, folder names locate the files, and pauses decide how many
 * zero samples go between chunks.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "Sonavox/Shared/CaseIterable.hpp"
#include "Sonavox/TTS/Inflect/InflectConstants.hpp"
#include "Sonavox/TTS/Inflect/InflectError.hpp"
#include "Sonavox/TTS/Inflect/InflectManager.hpp"
#include "Sonavox/TTS/Inflect/InflectSymbols.hpp"
#include "Sonavox/TTS/Inflect/InflectVariant.hpp"

namespace sonavox {
namespace {

TEST(InflectSymbols, TableIdsAndInterspersing) {
    const auto& symbols = InflectSymbols::symbols();
    ASSERT_EQ(symbols.size(), 178U);
    // One symbol occurs twice, the apostrophe, at 174 and again at 176. A lookup that kept the
    // first position would give 174 in the sequence below.
    EXPECT_EQ(std::set<char32_t>(symbols.begin(), symbols.end()).size(), 177U);
    EXPECT_EQ(symbols[0], U'_');
    EXPECT_EQ(symbols[174], U'\'');
    EXPECT_EQ(symbols[175], U'\u0329');
    // Ids are positions in the table, so letters follow the alphabet: "a" is 43 and "z" is 43 + 25
    // = 68.
    EXPECT_EQ(InflectSymbols::sequence("_; Aza\u0251'\u0329\u1D7B"),
              (std::vector<std::int32_t>{0, 1, 16, 17, 68, 43, 69, 176, 175, 177}))
        << "the apostrophe keeps its later position";
    EXPECT_EQ(InflectSymbols::sequence("1\u00E9x2"), (std::vector<std::int32_t>{66})) << "unknown scalars drop out";
    // n ids become 2n + 1, with a blank at both ends, so even an empty sequence yields one blank.
    EXPECT_EQ(InflectSymbols::intersperse({}), (std::vector<std::int32_t>{0}));
    EXPECT_EQ(InflectSymbols::intersperse({5}), (std::vector<std::int32_t>{0, 5, 0}));
    EXPECT_EQ(InflectSymbols::intersperse({5, 6}), (std::vector<std::int32_t>{0, 5, 0, 6, 0}));
}

TEST(InflectVariant, RawValuesFoldersAndChannels) {
    EXPECT_EQ(allCases<InflectVariant>().size(), 2U);
    EXPECT_EQ(fromRawValue<InflectVariant>(std::string_view("micro")), InflectVariant::micro);
    EXPECT_EQ(fromRawValue<InflectVariant>(std::string_view("nano")), InflectVariant::nano);
    // Raw values are matched with their case, so the capital letter gives no variant.
    EXPECT_EQ(fromRawValue<InflectVariant>(std::string_view("Nano")), std::nullopt);
    EXPECT_EQ(subdirectory(InflectVariant::micro), "micro");
    // The folder name already includes the variant's subfolder, so the two variants do not share a
    // directory.
    EXPECT_EQ(folderName(repo(InflectVariant::nano)), "inflect-v2-coreml/nano");
    EXPECT_EQ(InflectConstants::interChannels(InflectVariant::micro), 192);
    EXPECT_EQ(InflectConstants::interChannels(InflectVariant::nano), 128);
}

TEST(InflectError, EveryCaseHasItsExactText) {
    using Kind = InflectError::Kind;
    // Each row pairs a factory call with the kind and the full message it must give.
    // durationOverflow takes the predicted frames first and the limit second; swapping them would
    // still compile.
    const struct {
        InflectError error;
        Kind kind;
        std::string description;
    } table[] = {
        {InflectError::downloadFailed("offline"), Kind::downloadFailed, "Inflect model download failed: offline"},
        {InflectError::modelFileNotFound("encoder.mlmodelc"), Kind::modelFileNotFound,
         "Inflect model file not found: encoder.mlmodelc"},
        {InflectError::corruptedModel("encoder.mlmodelc", "bad"), Kind::corruptedModel,
         "Inflect model encoder.mlmodelc failed to load: bad"},
        {InflectError::phonemizationFailed("x"), Kind::phonemizationFailed, "Inflect phonemization failed: x"},
        {InflectError::inputProcessingFailed("token count 513 out of range (1...512)"), Kind::inputProcessingFailed,
         "Inflect input processing failed: token count 513 out of range (1...512)"},
        {InflectError::durationOverflow(2049, 2048), Kind::durationOverflow,
         "Predicted duration 2049 frames exceeds the largest bucket (2048); shorten the input chunk."},
        {InflectError::predictionFailed("y"), Kind::predictionFailed, "Inflect CoreML prediction failed: y"},
        {InflectError::notInitialized(), Kind::notInitialized, "Inflect backend is not initialized; call initialize() first."},
    };
    for (const auto& row : table) {
        EXPECT_EQ(row.error.kind(), row.kind) << row.description;
        EXPECT_EQ(row.error.errorDescription(), row.description);
    }
}

// Blanks at the end are passed over before the last character is judged, so "a. \t" counts as a
// full stop. A chunk of blanks alone has no such character and gets the default of 1920, as do
// letters, the ellipsis and the dash.
TEST(InflectManager, PausesFollowThePreviousChunksLastCharacter) {
    const struct {
        std::string chunk;
        std::size_t samples;
    } table[] = {{"a?", 6720}, {"a!", 5760}, {"a. \t", 5280}, {"a;", 3840}, {"a:", 3120},
                 {"a,", 2160}, {"a\u2026", 1920}, {"a\u2014", 1920}, {"ab", 1920}, {" ", 1920}};
    for (const auto& row : table) EXPECT_EQ(InflectManager::pauseSamples(row.chunk), row.samples) << row.chunk;
}

}  // namespace
}  // namespace sonavox
