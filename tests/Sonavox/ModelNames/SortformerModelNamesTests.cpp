/*
 * Checks how Sortformer variants, precisions and configurations lead to bundle paths. A path is
 * the precision's subdirectory, the variant's name and the extension. It can be reached from a
 * variant directly or from a configuration that carries a variant and a precision. The last test
 * covers which configurations a variant accepts.
 */
#include "Sonavox/ModelNames/SortformerModelNames.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Sonavox/Diarizer/Sortformer/SortformerConfig.hpp"
#include "tests/support/CaseIterableTesting.hpp"

namespace sonavox::ModelNames::Sortformer {
namespace {

TEST(SortformerModelNames, PrecisionRawValuesAndSubdirectories) {
    testsupport::expectCasesWithRawValues<ModelPrecision, std::string>(
        {{ModelPrecision::fp16, "fp16"}, {ModelPrecision::palettized, "palettized"}});
    // The subdirectory is "v3/" followed by the precision's raw value, and it becomes the prefix
    // of each bundle path below.
    EXPECT_EQ(subdirectory(ModelPrecision::fp16), "v3/fp16");
    EXPECT_EQ(subdirectory(ModelPrecision::palettized), "v3/palettized");
    EXPECT_EQ(fromRawValue<ModelPrecision>(std::string("FP16")), std::nullopt);
}

// Ties a variant to its bundle name and to the preset configuration it should default to. Rows
// must follow the order of allCases.
struct VariantRow {
    Variant variant;
    std::string name;
    SortformerConfig preset;
};

TEST(SortformerModelNames, VariantsNameTheirBundlesAndPresets) {
    const std::vector<VariantRow> rows = {
        {Variant::fastV2, "Sortformer_v2", SortformerConfig::fastV2()},
        {Variant::fastV2_1, "Sortformer_v2.1", SortformerConfig::fastV2_1()},
        {Variant::balancedV2, "SortformerNvidiaLow_v2", SortformerConfig::balancedV2()},
        {Variant::balancedV2_1, "SortformerNvidiaLow_v2.1", SortformerConfig::balancedV2_1()},
        {Variant::highContextV2, "SortformerNvidiaHigh_v2", SortformerConfig::highContextV2()},
        {Variant::highContextV2_1, "SortformerNvidiaHigh_v2.1", SortformerConfig::highContextV2_1()},
        {Variant::efficientV2_1, "SortformerEfficient_v2.1", SortformerConfig::efficientV2_1()},
    };
    const auto cases = allCases<Variant>();
    // Stops the test on a length mismatch, since the loop below uses one index for both lists.
    ASSERT_EQ(cases.size(), rows.size());
    std::set<std::string> fp16Bundles;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const VariantRow& row = rows[i];
        SCOPED_TRACE(row.name);
        EXPECT_EQ(cases[i], row.variant);
        EXPECT_EQ(name(row.variant), row.name);
        EXPECT_EQ(fileName(row.variant, ModelPrecision::fp16), "v3/fp16/" + row.name + ".mlmodelc");
        EXPECT_EQ(fileName(row.variant, ModelPrecision::palettized), "v3/palettized/" + row.name + ".mlmodelc");
        // With no precision given, bundle falls back to fp16.
        EXPECT_EQ(bundle(row.variant), "v3/fp16/" + row.name + ".mlmodelc");
        EXPECT_EQ(bundle(row.variant, ModelPrecision::palettized), "v3/palettized/" + row.name + ".mlmodelc");
        EXPECT_EQ(defaultConfiguration(row.variant), row.preset);
        // Going through the preset must reach the same bundle as the variant alone, so each preset
        // has to carry its own variant and fp16 precision.
        EXPECT_EQ(bundle(row.preset), bundle(row.variant));
        fp16Bundles.insert("v3/fp16/" + row.name + ".mlmodelc");
    }
    // The required set holds just the seven fp16 bundles collected above; palettized and offline
    // bundles are not in it.
    EXPECT_EQ(requiredModels(), fp16Bundles);
}

TEST(SortformerModelNames, ConstantsAndOfflineBundles) {
    EXPECT_EQ(modelsSubdirectory, "v3/fp16");
    EXPECT_EQ(defaultVariant, Variant::fastV2_1);
    EXPECT_EQ(defaultBundle, "v3/fp16/Sortformer_v2.1.mlmodelc");
    // Keeps the constant in step with the computed path if the default variant changes.
    EXPECT_EQ(defaultBundle, bundle(defaultVariant));
    EXPECT_EQ(offlineModelName, "SortformerOffline_v2.1");
    EXPECT_EQ(offlineBundle(ModelPrecision::fp16), "v3/fp16/SortformerOffline_v2.1.mlmodelc");
    EXPECT_EQ(offlineBundle(ModelPrecision::palettized), "v3/palettized/SortformerOffline_v2.1.mlmodelc");
    EXPECT_EQ(fileName(Variant::balancedV2_1, ModelPrecision::palettized),
              "v3/palettized/SortformerNvidiaLow_v2.1.mlmodelc");
}

TEST(SortformerModelNames, BundleOfAConfigurationFollowsItsVariantAndPrecision) {
    // A configuration built without a variant has no bundle to name, even though its precision is
    // set.
    const SortformerConfig handMade(std::nullopt, ModelPrecision::fp16, 6, 1, 7, 40, 188, 31, 0.2f, 3, 0.25f, 0.05f,
                                    0.75f, 1.5f, 0.5f, false);
    EXPECT_EQ(bundle(handMade), std::nullopt);

    SortformerConfig highContext = SortformerConfig::highContextV2();
    EXPECT_EQ(bundle(highContext), "v3/fp16/SortformerNvidiaHigh_v2.mlmodelc");
    // Precision is read from the configuration at call time: changing it moves the path to the
    // other subdirectory while the variant's name stays.
    highContext.precision = ModelPrecision::palettized;
    EXPECT_EQ(bundle(highContext), "v3/palettized/SortformerNvidiaHigh_v2.mlmodelc");
}

TEST(SortformerModelNames, VariantCompatibilityAgainstItsPreset) {
    SortformerConfig shifted = SortformerConfig::balancedV2_1();
    // The two edits cancel out: one more in chunkLen and one less in chunkLeftContext leave their
    // sum unchanged, and the configuration still counts as compatible.
    shifted.chunkLen += 1;
    shifted.chunkLeftContext -= 1;
    EXPECT_TRUE(isCompatible(Variant::balancedV2_1, shifted));
    // A v2.1 configuration is also accepted by the v2 variant of the same family, but not by the
    // fast one.
    EXPECT_TRUE(isCompatible(Variant::balancedV2, shifted));
    EXPECT_FALSE(isCompatible(Variant::fastV2_1, shifted));

    SortformerConfig otherFifo = SortformerConfig::balancedV2_1();
    // A different fifoLen alone is enough to break compatibility.
    otherFifo.fifoLen = 40;
    EXPECT_FALSE(isCompatible(Variant::balancedV2_1, otherFifo));
}

}  // namespace
}  // namespace sonavox::ModelNames::Sortformer
