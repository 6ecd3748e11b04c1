/*
 * Pins down the fixed facts about the model versions: their numeric properties, file and folder
 * names, required bundles, platform limits, error texts and default configurations. The larger
 * tables hold one row per case and loop over it, with a trace or failure text that identifies the
 * row. No models are loaded, so the tests need no fixture and do not depend on each other's order.
 * A change to a version's files usually touches the name table and the required-bundle sets
 * together.
 */
#include "Sonavox/ASR/Parakeet/SlidingWindow/TDT/AsrModels.hpp"

#include <gtest/gtest.h>

#include "tests/support/ScopedEnvironment.hpp"

namespace sonavox {
namespace {

namespace fs = std::filesystem;
using platform::coreml::MLComputeUnits;
using Precision = ParakeetEncoderPrecision;
using Version = AsrModelVersion;

// Lists all the versions used in these tests, so a new version should gain a row here.
TEST(AsrModelVersion, PropertiesOfEachVersion) {
    // Rows are filled by position, so the field order must match the initializers below. Swapping
    // two int fields would still compile.
    struct Row {
        Version version;
        bool isV3Family;
        int decoderLayers;
        // Also the number of ordinary tokens, since the blank comes directly after them: 1024
        // means token IDs 0 to 1023.
        int blankId;
        int encoderHiddenSize;
        bool hasFusedEncoder;
        const char* name;
    };
    const Row rows[] = {
        {Version::v2, false, 2, 1024, 1024, false, "v2"},
        {Version::v3, true, 2, 8192, 1024, false, "v3"},
        {Version::redux, true, 2, 8192, 1024, false, "redux"},
        {Version::ultra, true, 2, 8192, 1024, false, "ultra"},
        {Version::tessel2, true, 2, 8192, 1024, false, "tessel2"},
        {Version::tdtCtc110m, false, 1, 1024, 512, true, "tdtCtc110m"},
        {Version::tdtJa, false, 2, 3072, 1024, false, "tdtJa"},
    };
    for (const auto& row : rows) {
        // Adds the version's enum number to a failure message, as the expectations alone would not
        // tell which row failed.
        SCOPED_TRACE(static_cast<int>(row.version));
        EXPECT_EQ(isV3Family(row.version), row.isV3Family);
        EXPECT_EQ(decoderLayers(row.version), row.decoderLayers);
        EXPECT_EQ(blankId(row.version), row.blankId);
        EXPECT_EQ(encoderHiddenSize(row.version), row.encoderHiddenSize);
        EXPECT_EQ(hasFusedEncoder(row.version), row.hasFusedEncoder);
        EXPECT_EQ(name(row.version), row.name);
    }
}

// what() and errorDescription() give the full sentence for the user, while message() gives back
// just the detail that was passed in, such as "no joint".
TEST(AsrModelsError, DescriptionsOfEachCase) {
    const auto notFound = AsrModelsError::modelNotFound("Decoder.mlmodelc", "/models/v3/Decoder.mlmodelc");
    EXPECT_EQ(notFound.errorCase(), AsrModelsError::Case::modelNotFound);
    EXPECT_EQ(notFound.fileName(), "Decoder.mlmodelc");
    EXPECT_EQ(notFound.location(), fs::path("/models/v3/Decoder.mlmodelc"));
    EXPECT_EQ(notFound.errorDescription(), "ASR model 'Decoder.mlmodelc' not found at: /models/v3/Decoder.mlmodelc");
    EXPECT_STREQ(AsrModelsError::downloadFailed("offline").what(), "Failed to download ASR models: offline");
    EXPECT_STREQ(AsrModelsError::loadingFailed("no joint").what(), "Failed to load ASR models: no joint");
    EXPECT_EQ(AsrModelsError::loadingFailed("no joint").message(), "no joint");
    // The compilation case also appends advice after the detail, so the detail is not the end of
    // the text.
    EXPECT_STREQ(AsrModelsError::modelCompilationFailed("bad ops").what(),
                 "Failed to compile ASR models: bad ops. Try deleting the models and re-downloading.");
}

// Precision changes the encoder name for v3 alone. The rows for other versions pair them with
// precisions such as int4 or int8V2 to show that these still give Encoder.mlmodelc.
TEST(AsrModels, FileNamesOfEachVersionAndPrecision) {
    struct Row {
        Version version;
        Precision precision;
        AsrModels::ModelFileNames names;
    };
    // Shared by the rows except tdtJa, which has its own vocabulary, decoder and joint names.
    const std::string vocab = "parakeet_vocab.json";
    const Row rows[] = {
        {Version::v2, Precision::int4, {"Encoder.mlmodelc", "Decoder.mlmodelc", "JointDecision.mlmodelc", vocab}},
        {Version::v3, Precision::int8, {"Encoder.mlmodelc", "Decoder.mlmodelc", "JointDecisionv3.mlmodelc", vocab}},
        {Version::v3, Precision::int8V2, {"Encoder_v2.mlmodelc", "Decoder.mlmodelc", "JointDecisionv3.mlmodelc", vocab}},
        {Version::v3, Precision::int4, {"EncoderInt4.mlmodelc", "Decoder.mlmodelc", "JointDecisionv3.mlmodelc", vocab}},
        {Version::redux, Precision::int4, {"Encoder.mlmodelc", "Decoder.mlmodelc", "JointDecisionv3.mlmodelc", vocab}},
        {Version::ultra, Precision::int8V2, {"Encoder.mlmodelc", "Decoder.mlmodelc", "JointDecisionv3.mlmodelc", vocab}},
        {Version::tessel2, Precision::int8, {"Encoder.mlmodelc", "Decoder.mlmodelc", "JointDecisionv3.mlmodelc", vocab}},
        {Version::tdtCtc110m, Precision::int4, {"Encoder.mlmodelc", "Decoder.mlmodelc", "JointDecision.mlmodelc", vocab}},
        {Version::tdtJa, Precision::int8V2, {"Encoder.mlmodelc", "Decoderv2.mlmodelc", "Jointerv2.mlmodelc", "vocab.json"}},
    };
    for (const auto& row : rows) {
        // Both version and precision go into the trace, because v3 has three rows that differ in
        // precision.
        SCOPED_TRACE(std::to_string(static_cast<int>(row.version)) + " " + std::string(rawValue(row.precision)));
        const auto names = AsrModels::getModelFileNames(row.version, row.precision);
        EXPECT_EQ(names.encoder, row.names.encoder);
        EXPECT_EQ(names.decoder, row.names.decoder);
        EXPECT_EQ(names.joint, row.names.joint);
        EXPECT_EQ(names.vocabulary, row.names.vocabulary);
    }
}

// The sets hold the model bundles without the vocabulary file, which is therefore a separate
// condition when presence is checked.
TEST(AsrModels, RequiredBundlesOfEachVersion) {
    using Set = std::set<std::string>;
    const std::string pre = "Preprocessor.mlmodelc", enc = "Encoder.mlmodelc", dec = "Decoder.mlmodelc";
    const Set v3Int8{pre, enc, dec, "JointDecisionv3.mlmodelc"};
    EXPECT_EQ(AsrModels::getRequiredModels(Version::v2, Precision::int4), (Set{pre, enc, dec, "JointDecision.mlmodelc"}));
    EXPECT_EQ(AsrModels::getRequiredModels(Version::v3, Precision::int8), v3Int8);
    EXPECT_EQ(AsrModels::getRequiredModels(Version::v3, Precision::int8V2),
              (Set{pre, "Encoder_v2.mlmodelc", dec, "JointDecisionv3.mlmodelc"}));
    EXPECT_EQ(AsrModels::getRequiredModels(Version::v3, Precision::int4),
              (Set{pre, "EncoderInt4.mlmodelc", dec, "JointDecisionv3.mlmodelc"}));
    // These versions share v3's bundle names and ignore the precision: int4 gives the same set as
    // v3 with int8, without EncoderInt4.mlmodelc.
    for (const auto version : {Version::redux, Version::ultra, Version::tessel2}) {
        EXPECT_EQ(AsrModels::getRequiredModels(version, Precision::int4), v3Int8);
    }
    // The encoder is missing from this set although getModelFileNames still returns a name for it,
    // so that name must not be taken as proof that the bundle is needed.
    EXPECT_EQ(AsrModels::getRequiredModels(Version::tdtCtc110m, Precision::int8), (Set{pre, dec, "JointDecision.mlmodelc"}));
    EXPECT_EQ(AsrModels::getRequiredModels(Version::tdtJa, Precision::int8),
              (Set{pre, enc, "Decoderv2.mlmodelc", "Jointerv2.mlmodelc"}));
    // Without arguments the result matches v2 with int8.
    EXPECT_EQ(AsrModels::requiredModelNames(), AsrModels::getRequiredModels(Version::v2, Precision::int8));
}

TEST(AsrModels, PlatformCheckRefusesCompressedEncodersBeforeMacOS15) {
    // Stands in for the system check and reports an older system, so the refusal can be tested on
    // any host.
    const auto macOS14 = [] { return false; };
    // These versions pass even though the check answers false; the limit applies to the two
    // versions in the loop further down.
    for (const auto version : {Version::v2, Version::v3, Version::ultra, Version::tdtCtc110m, Version::tdtJa}) {
        EXPECT_NO_THROW(AsrModels::checkPlatformSupport(version, macOS14));
    }
    const std::string rest =
        " requires iOS 18 / macOS 15 (its compressed encoder uses iOS 18 Core ML ops). Use AsrModelVersion.ultra on iOS 17 / macOS 14.";
    for (const auto& [version, displayName] : {std::pair{Version::tessel2, "Tessel-2"}, {Version::redux, "Zediruza Revor"}}) {
        try {
            AsrModels::checkPlatformSupport(version, macOS14);
            // Reached only when nothing was thrown. It records the failure and lets the loop go on
            // to the next version.
            ADD_FAILURE() << displayName;
        } catch (const AsrModelsError& error) {
            EXPECT_EQ(error.errorCase(), AsrModelsError::Case::loadingFailed);
            EXPECT_EQ(error.message(), displayName + rest);
            EXPECT_EQ(error.errorDescription(), "Failed to load ASR models: " + (displayName + rest));
        }
        // The same versions are accepted once the check answers true. The call without a check
        // uses the default, which must accept the machine that runs the tests.
        EXPECT_NO_THROW(AsrModels::checkPlatformSupport(version, [] { return true; }));
        EXPECT_NO_THROW(AsrModels::checkPlatformSupport(version));
    }
}

// The last component of the given path is replaced, whatever it is: "/data/Models/anything"
// becomes "/data/Models/parakeet-tdt-0.6b-v3". A path that already names the right folder comes
// back unchanged.
TEST(AsrModels, RepoPathLeadsToTheVersionsSiblingFolder) {
    EXPECT_EQ(AsrModels::repoPath("/data/Models/anything", Version::v3), fs::path("/data/Models/parakeet-tdt-0.6b-v3"));
    EXPECT_EQ(AsrModels::repoPath("/data/Models/parakeet-tdt-0.6b-v3", Version::v3),
              fs::path("/data/Models/parakeet-tdt-0.6b-v3"));
    // A trailing slash needs care, because std::filesystem treats the part after it as an empty
    // last component. Plain parent_path() would return the folder itself, and the name would be
    // appended twice.
    EXPECT_EQ(AsrModels::repoPath("/data/Models/parakeet-tdt-0.6b-v3/", Version::v3),
              fs::path("/data/Models/parakeet-tdt-0.6b-v3"));
    // The remaining versions; v3 is covered above.
    const std::pair<Version, std::string> folders[] = {
        {Version::v2, "parakeet-tdt-0.6b-v2"}, {Version::redux, "parakeet-redux"},
        {Version::ultra, "parakeet-ultra"},    {Version::tessel2, "tessel-2"},
        {Version::tdtCtc110m, "parakeet-tdt-ctc-110m"}, {Version::tdtJa, "parakeet-ja"},
    };
    for (const auto& [version, folder] : folders) {
        EXPECT_EQ(AsrModels::repoPath("/m/x", version), fs::path("/m") / folder);
    }
}

TEST(AsrModels, Configurations) {
    const auto standard = AsrModels::defaultConfiguration();
    EXPECT_EQ(standard.computeUnits, MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_TRUE(standard.allowLowPrecisionAccumulationOnGPU);

    testsupport::ScopedEnvironment environment;
    // The two optimizedConfiguration calls differ both in the CI variable and in the argument, so
    // each result belongs to its pair. CI set with false gives cpuOnly without low-precision
    // accumulation.
    environment.set("CI", "");
    auto optimized = AsrModels::optimizedConfiguration(false);
    EXPECT_EQ(optimized.computeUnits, MLComputeUnits::cpuOnly);
    EXPECT_FALSE(optimized.allowLowPrecisionAccumulationOnGPU);
    // Must come before the next call, which expects the Neural Engine setting that applies outside
    // CI.
    environment.unset("CI");
    optimized = AsrModels::optimizedConfiguration(true);
    EXPECT_EQ(optimized.computeUnits, MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_TRUE(optimized.allowLowPrecisionAccumulationOnGPU);

    // No output buffers are supplied in advance by the default prediction options.
    EXPECT_TRUE(AsrModels::optimizedPredictionOptions().outputBackings.empty());
}

}  // namespace
}  // namespace sonavox
