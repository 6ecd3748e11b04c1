/*
 * Checks the naming tables for diarization models against literal strings. Variants and step sizes
 * are checked on their own first, then combined into bundle paths, and then as the full required
 * set. Paths build on the earlier pieces, so a wrong variant description also shows up as wrong
 * file names.
 */
#include "Sonavox/ModelNames/DiarizationModelNames.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/CaseIterableTesting.hpp"

namespace sonavox::ModelNames {
namespace {

// One expected variant. The description doubles as the stem of the bundle names, and the position
// of a row must match the order given by allCases.
struct LseendVariantRow {
    LSEEND::Variant variant;
    std::string description;
    Repo repo;
};

TEST(LseendModelNames, VariantsWithDescriptionsAndRepositories) {
    const std::vector<LseendVariantRow> rows = {
        {LSEEND::Variant::ami, "ls_eend_ami", Repo::lseendAmi},
        {LSEEND::Variant::callhome, "ls_eend_ch", Repo::lseendCallHome},
        {LSEEND::Variant::dihard2, "ls_eend_dih2", Repo::lseendDihard2},
        {LSEEND::Variant::dihard3, "ls_eend_dih3", Repo::lseendDihard3},
    };
    const auto cases = allCases<LSEEND::Variant>();
    // Fatal on purpose: the loop indexes both lists with one counter, so a length mismatch would
    // read past the end of the shorter one.
    ASSERT_EQ(cases.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].description);
        EXPECT_EQ(cases[i], rows[i].variant);
        EXPECT_EQ(LSEEND::description(rows[i].variant), rows[i].description);
        EXPECT_EQ(LSEEND::repo(rows[i].variant), rows[i].repo);
    }
}

TEST(LseendModelNames, StepSizesByIntegerRawValue) {
    testsupport::expectCasesWithRawValues<LSEEND::StepSize, std::int64_t>({
        {LSEEND::StepSize::step100ms, 1},
        {LSEEND::StepSize::step200ms, 2},
        {LSEEND::StepSize::step300ms, 3},
        {LSEEND::StepSize::step400ms, 4},
        {LSEEND::StepSize::step500ms, 5},
    });
    // The label is derived from the raw value: raw value 3 gives 3 * 100, so "300ms".
    for (const auto step : allCases<LSEEND::StepSize>()) {
        EXPECT_EQ(LSEEND::description(step), std::to_string(rawValue(step) * 100) + "ms");
    }
    // 0 and 6 lie just outside the valid range of 1 to 5.
    EXPECT_EQ(fromRawValue<LSEEND::StepSize>(std::int64_t{0}), std::nullopt);
    EXPECT_EQ(fromRawValue<LSEEND::StepSize>(std::int64_t{6}), std::nullopt);
}

TEST(LseendModelNames, BundlePathsPerVariantAndStep) {
    // The name joins the variant's description and the step label: "ls_eend_ch" and "300ms" give
    // "ls_eend_ch_300ms". The file name then puts it in a folder named after the step and adds the
    // extension.
    EXPECT_EQ(LSEEND::name(LSEEND::Variant::callhome, LSEEND::StepSize::step300ms), "ls_eend_ch_300ms");
    EXPECT_EQ(LSEEND::fileName(LSEEND::Variant::callhome, LSEEND::StepSize::step300ms),
              "300ms/ls_eend_ch_300ms.mlmodelc");
    EXPECT_EQ(LSEEND::bundle(LSEEND::Variant::ami, LSEEND::StepSize::step500ms),
              std::vector<std::string>{"500ms/ls_eend_ami_500ms.mlmodelc"});
    EXPECT_EQ(LSEEND::defaultVariant, LSEEND::Variant::dihard3);
    EXPECT_EQ(LSEEND::defaultStep, LSEEND::StepSize::step100ms);
    // Must agree with the two defaults above: dihard3 at 100ms.
    EXPECT_EQ(LSEEND::defaultBundle(), std::vector<std::string>{"100ms/ls_eend_dih3_100ms.mlmodelc"});

    const auto& all = LSEEND::requiredModels();
    // Four variants times five steps gives 20 distinct paths. The three lookups below sample
    // different variants and steps.
    EXPECT_EQ(all.size(), 20u);
    EXPECT_TRUE(all.contains("100ms/ls_eend_ami_100ms.mlmodelc"));
    EXPECT_TRUE(all.contains("500ms/ls_eend_dih3_500ms.mlmodelc"));
    EXPECT_TRUE(all.contains("200ms/ls_eend_dih2_200ms.mlmodelc"));
}

// Names that no required set carries, so only this table pins them down.
TEST(DiarizationModelNames, NamesOutsideTheRequiredSets) {
    EXPECT_EQ(Diarizer::segmentation, "pyannote_segmentation");
    EXPECT_EQ(Diarizer::embedding, "wespeaker_v2");
    EXPECT_EQ(OfflineDiarizer::segmentation, "Segmentation");
    EXPECT_EQ(OfflineDiarizer::fbank, "FBank");
    EXPECT_EQ(OfflineDiarizer::embedding, "Embedding");
    EXPECT_EQ(OfflineDiarizer::pldaRho, "PldaRho");
    // Each path constant is the matching name above plus ".mlmodelc". Both are spelled out, so
    // changing one without the other fails here.
    EXPECT_EQ(OfflineDiarizer::segmentationPath, "Segmentation.mlmodelc");
    EXPECT_EQ(OfflineDiarizer::fbankPath, "FBank.mlmodelc");
    EXPECT_EQ(OfflineDiarizer::embeddingPath, "Embedding.mlmodelc");
    EXPECT_EQ(OfflineDiarizer::pldaRhoPath, "PldaRho.mlmodelc");
    EXPECT_EQ(CampPlus::preprocessor, "CamPlusPreprocessor");
    EXPECT_EQ(CampPlus::model, "CamPlusPlus");
    EXPECT_EQ(Nemotron3::weightsVersion, "ga-2026-09-23");
    EXPECT_EQ(Nemotron3::weightsVersionFile, ".sonavox-nemotron3-weights");
}

}  // namespace
}  // namespace sonavox::ModelNames
