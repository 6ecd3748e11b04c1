/*
 * Pins the values that the PocketTTS types expose: language strings, repository path and layer
 * counts, compute unit resolution and labels, constants, and error texts. The compute unit cases
 * run through a table in which a setting is resolved against a placement and the outcome is
 * compared as a whole. The tests share no state, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "Sonavox/TTS/PocketTTS/PocketTTSError.hpp"
#include "Sonavox/TTS/PocketTTS/PocketTtsComputeUnits.hpp"
#include "Sonavox/TTS/PocketTTS/PocketTtsConstants.hpp"
#include "Sonavox/TTS/PocketTTS/PocketTtsLanguage.hpp"
#include "Sonavox/TTS/PocketTTS/PocketTtsPrecision.hpp"
#include "tests/support/CaseIterableTesting.hpp"

namespace sonavox {
namespace {

using Units = platform::coreml::MLComputeUnits;
using Resolved = PocketTtsComputeUnits::Resolved;

TEST(PocketTtsLanguage, CasesRawValuesPathsAndLayers) {
    testsupport::expectCasesWithRawValues<PocketTtsLanguage, std::string>({
        {PocketTtsLanguage::english, "english"},
        {PocketTtsLanguage::french24L, "french_24l"},
        {PocketTtsLanguage::german, "german"},
        {PocketTtsLanguage::german24L, "german_24l"},
        {PocketTtsLanguage::italian, "italian"},
        {PocketTtsLanguage::italian24L, "italian_24l"},
        {PocketTtsLanguage::portuguese, "portuguese"},
        {PocketTtsLanguage::portuguese24L, "portuguese_24l"},
        {PocketTtsLanguage::spanish, "spanish"},
        {PocketTtsLanguage::spanish24L, "spanish_24l"},
    });
    // Near misses must not parse. "french" fails because French has just the 24-layer case,
    // "german_24L" because the suffix is lower case, and "v2.1/english" because the directory
    // prefix belongs to repoSubdirectory, not to the raw value.
    for (const char* text : {"french", "English", "german_24L", "v2.1/english", ""}) {
        EXPECT_EQ(fromRawValue<PocketTtsLanguage>(std::string(text)), std::nullopt) << text;
    }
    EXPECT_EQ(repoSubdirectory(PocketTtsLanguage::portuguese24L), "v2.1/portuguese_24l");
    // Ties the layer count to the raw value's suffix, so a new language whose name and layer count
    // disagree fails here. The two fixed checks after the loop hold the numbers themselves for one
    // language of each kind.
    for (const auto language : allCases<PocketTtsLanguage>()) {
        EXPECT_EQ(transformerLayers(language), rawValue(language).ends_with("_24l") ? 24 : 6) << rawValue(language);
    }
    EXPECT_EQ(transformerLayers(PocketTtsLanguage::english), 6);
    EXPECT_EQ(transformerLayers(PocketTtsLanguage::italian24L), 24);
    EXPECT_EQ(caseName(PocketTtsPrecision::fp16), "fp16");
    EXPECT_EQ(caseName(PocketTtsPrecision::int8), "int8");
}

TEST(PocketTtsComputeUnits, ResolvesEachFieldAgainstThePlacement) {
    // Each row lists the four resolved values in order. With the defaults, the placement changes
    // the second alone: cpuAndNeuralEngine on ane, all on gpu and ane-state. The fourth defaults
    // to cpuOnly, and the "one field set" row shows that an explicit value there replaces it
    // without touching the other three.
    const std::vector<std::tuple<std::string, PocketTtsComputeUnits, PocketTtsModelPlacement, Resolved>> cases = {
        {"default on ane", PocketTtsComputeUnits::default_, PocketTtsModelPlacement::ane,
         {Units::all, Units::cpuAndNeuralEngine, Units::all, Units::cpuOnly}},
        {"default on gpu", PocketTtsComputeUnits::default_, PocketTtsModelPlacement::gpu, {Units::all, Units::all, Units::all, Units::cpuOnly}},
        {"default on ane-state", PocketTtsComputeUnits::default_, PocketTtsModelPlacement::aneState,
         {Units::all, Units::all, Units::all, Units::cpuOnly}},
        {"a set field wins", PocketTtsComputeUnits::avoidNeuralEngine, PocketTtsModelPlacement::ane,
         {Units::cpuAndGPU, Units::cpuAndGPU, Units::cpuAndGPU, Units::cpuOnly}},
        {"one field set", PocketTtsComputeUnits{std::nullopt, std::nullopt, std::nullopt, Units::all, std::nullopt},
         PocketTtsModelPlacement::ane, {Units::all, Units::cpuAndNeuralEngine, Units::all, Units::all}},
        {"uniform", PocketTtsComputeUnits::uniform(Units::cpuAndGPU), PocketTtsModelPlacement::ane,
         {Units::cpuAndGPU, Units::cpuAndGPU, Units::cpuAndGPU, Units::cpuAndGPU}},
    };
    for (const auto& [name, units, placement, expected] : cases) EXPECT_EQ(units.resolved(placement), expected) << name;

    EXPECT_EQ(PocketTtsComputeUnits::avoidNeuralEngine.mimiEncoder, Units::cpuAndGPU);
    // A setting has five fields while the table above lists four resolved values, so uniform is
    // compared here field by field.
    EXPECT_EQ(PocketTtsComputeUnits::uniform(Units::cpuOnly),
              (PocketTtsComputeUnits{Units::cpuOnly, Units::cpuOnly, Units::cpuOnly, Units::cpuOnly, Units::cpuOnly}));
    EXPECT_NE(PocketTtsComputeUnits::uniform(Units::cpuOnly), PocketTtsComputeUnits::default_);
    // Setting the first field to all resolves like leaving it unset, but equality looks at the
    // stored optionals and not at the resolved result, so the two settings differ.
    EXPECT_NE((PocketTtsComputeUnits{Units::all}), PocketTtsComputeUnits::default_);  // nil equals only nil
}

TEST(PocketTtsComputeUnits, LabelsEveryRawValue) {
    EXPECT_EQ(pocketTtsLabel(Units::cpuOnly), "cpuOnly");
    EXPECT_EQ(pocketTtsLabel(Units::cpuAndGPU), "cpuAndGPU");
    EXPECT_EQ(pocketTtsLabel(Units::all), "all");
    EXPECT_EQ(pocketTtsLabel(Units::cpuAndNeuralEngine), "cpuAndNeuralEngine");
    // Values outside the enumerators still get a label, with the underlying number printed as
    // signed: -1 stays "-1".
    EXPECT_EQ(pocketTtsLabel(static_cast<Units>(7)), "unknown(7)");
    EXPECT_EQ(pocketTtsLabel(static_cast<Units>(-1)), "unknown(-1)");
}

TEST(PocketTtsConstantsAndError, ValuesAndTexts) {
    // A second holds 12.5 frames. Multiplying by 25 before halving keeps 12.5 from being truncated
    // to 12 in integer arithmetic: 1920 samples a frame would give 24000.
    EXPECT_EQ(PocketTtsConstants::samplesPerFrame * 25 / 2, PocketTtsConstants::audioSampleRate);
    EXPECT_EQ(PocketTtsConstants::kvCacheMaxLen, 512);
    EXPECT_EQ(PocketTtsConstants::eosThreshold, -4.0F);
    EXPECT_EQ(PocketTtsConstants::defaultVoice, "alba");

    // what() returns a C string, so STREQ is needed to compare characters; EXPECT_EQ would compare
    // pointers.
    EXPECT_STREQ(PocketTTSError::downloadFailed("x").what(), "Download failed: x");
    EXPECT_STREQ(PocketTTSError::corruptedModel("x").what(), "Model x is corrupted");
    EXPECT_EQ(PocketTTSError::modelNotFound("x").errorDescription(), "Model x not found");
    // An empty message keeps the prefix with its colon and trailing space.
    EXPECT_EQ(PocketTTSError::processingFailed("").errorDescription(), "Processing failed: ");
    EXPECT_EQ(PocketTTSError::processingFailed("y").kind(), PocketTTSError::Kind::processingFailed);
    EXPECT_EQ(PocketTTSError::processingFailed("y").message(), "y");
}

}  // namespace
}  // namespace sonavox
