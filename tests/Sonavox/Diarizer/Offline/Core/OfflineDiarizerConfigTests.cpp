/*
 * Checks the offline diarizer's configuration, its error texts and the cluster counts of a VBx
 * result, without audio or models. The first test runs a table of configurations, each made by one
 * change to the defaults, through validate() and compares error kind and text. The second follows
 * values from the flat form into the nested fields and through the copies made by the
 * speaker-count methods. The last two pin the prefix that what() puts before an error's text and
 * the fallbacks used when weights or assignments are absent.
 */
#include "Sonavox/Diarizer/Offline/Core/OfflineDiarizerConfig.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "Sonavox/Diarizer/Offline/Core/OfflineDiarizationError.hpp"
#include "Sonavox/Diarizer/Offline/Core/VBxOutput.hpp"

namespace sonavox {
namespace {

// NaN compares false with everything, so a check written as value <= 0 would let it through. The
// NaN rows below hold validate() to rejecting it.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
using Kind = OfflineDiarizationError::Kind;

// One row: a change applied to fresh defaults, and what validate() must then do.
struct ValidationCase {
    const char* name;
    std::function<void(OfflineDiarizerConfig&)> change;
    // Compared only when text is set; passing rows carry a kind merely to fill the field.
    Kind kind;
    std::string text;  // empty: passes
};

// Rows with two bad fields fix the order of the checks: threshold 3 with Fa 0 must report the
// threshold, and a window too short with batch size 0 must report the window. Moving a check
// inside validate() can therefore break a row even when each check is still right.
TEST(OfflineDiarizerConfig, ValidatesInOrderWithItsTexts) {
    const auto invalid = Kind::invalidConfiguration;
    // The window rows turn on seconds times 16000 Hz. 0.00001 s gives 0.16 of a sample and fails,
    // 0.0000625 s gives exactly one and passes, and 6e14 s gives 9.6e18, above 2^63 (about
    // 9.22e18). Texts are compared whole, so number formatting counts too: 1.2f must print as 1.2,
    // not as the 1.2000000476837158 it widens to, and 1.0000001 must keep its last digit.
    const std::vector<ValidationCase> cases = {
        {"defaults", [](auto&) {}, invalid, ""},
        {"threshold 2", [](auto& c) { c.clustering.threshold = 2; }, invalid, ""},
        {"threshold 0", [](auto& c) { c.clustering.threshold = 0; }, invalid,
         "clustering.threshold must be within (0, 2], got 0.0"},
        {"threshold 2.5", [](auto& c) { c.clustering.threshold = 2.5; }, invalid,
         "clustering.threshold must be within (0, 2], got 2.5"},
        {"threshold NaN", [](auto& c) { c.clustering.threshold = nan; }, invalid,
         "clustering.threshold must be within (0, 2], got nan"},
        {"threshold before Fa", [](auto& c) { c.clustering.threshold = 3; c.clustering.warmStartFa = 0; }, invalid,
         "clustering.threshold must be within (0, 2], got 3.0"},
        {"Fa 0", [](auto& c) { c.clustering.warmStartFa = 0; }, invalid,
         "clustering warm-start Fa/Fb must be positive (Fa=0.0, Fb=0.8)"},
        {"Fb NaN", [](auto& c) { c.clustering.warmStartFb = nan; }, invalid,
         "clustering warm-start Fa/Fb must be positive (Fa=0.07, Fb=nan)"},
        {"window 0", [](auto& c) { c.segmentation.windowDurationSeconds = 0; }, invalid,
         "segmentation.windowDurationSeconds must be positive, got 0.0"},
        {"sample rate 0", [](auto& c) { c.segmentation.sampleRate = 0; }, invalid, "sampleRate must be positive"},
        {"step ratio 1", [](auto& c) { c.segmentation.stepRatio = 1.0; }, invalid, ""},
        {"step ratio 1.0000001", [](auto& c) { c.segmentation.stepRatio = 1.0000001; }, invalid,
         "segmentation.stepRatio must be within (0, 1], got 1.0000001"},
        {"step ratio NaN", [](auto& c) { c.segmentation.stepRatio = nan; }, invalid,
         "segmentation.stepRatio must be within (0, 1], got nan"},
        {"a window of no whole sample", [](auto& c) { c.segmentation.windowDurationSeconds = 0.00001; }, invalid,
         "segmentation window of 1e-05 s at 16000 Hz holds no whole sample"},
        {"one sample passes", [](auto& c) { c.segmentation.windowDurationSeconds = 0.0000625; }, invalid, ""},
        {"an infinite window", [](auto& c) { c.segmentation.windowDurationSeconds = 1.0 / 0.0; }, invalid,
         "segmentation window of inf s at 16000 Hz does not fit a 64-bit sample count"},
        {"a window past 2^63 samples", [](auto& c) { c.segmentation.windowDurationSeconds = 6e14; }, invalid,
         "segmentation window of 600000000000000.0 s at 16000 Hz does not fit a 64-bit sample count"},
        {"window before batch size", [](auto& c) { c.segmentation.windowDurationSeconds = 1e-5; c.embedding.batchSize = 0; },
         invalid, "segmentation window of 1e-05 s at 16000 Hz holds no whole sample"},
        {"batch 0", [](auto& c) { c.embedding.batchSize = 0; }, Kind::invalidBatchSize, "embeddingBatchSize must be > 0"},
        {"batch 32", [](auto& c) { c.embedding.batchSize = 32; }, invalid, ""},
        {"batch 33", [](auto& c) { c.embedding.batchSize = 33; }, Kind::invalidBatchSize,
         "embeddingBatchSize must be <= 32 to fit PLDA batch limits"},
        {"no iterations", [](auto& c) { c.vbx.maxIterations = 0; }, invalid, "maxVBxIterations must be > 0, got 0"},
        {"tolerance NaN", [](auto& c) { c.vbx.convergenceTolerance = nan; }, invalid,
         "convergenceTolerance must be positive"},
        {"min segment -1", [](auto& c) { c.embedding.minSegmentDurationSeconds = -1; }, invalid,
         "embedding.minSegmentDuration must be >= 0"},
        {"min gap NaN", [](auto& c) { c.postProcessing.minGapDurationSeconds = nan; }, invalid,
         "minGapDuration must be >= 0"},
        {"re-embed -0.5", [](auto& c) { c.zeroVoteReembed.minDurationSeconds = -0.5; }, invalid,
         "zeroVoteReembed.minDurationSeconds must be >= 0, got -0.5"},
        {"min on", [](auto& c) { c.segmentation.minDurationOn = -0.1; }, invalid,
         "segmentation.minDurationOn must be >= 0"},
        {"min off", [](auto& c) { c.segmentation.minDurationOff = -0.1; }, invalid,
         "segmentation.minDurationOff must be >= 0"},
        {"onset 1.2 whatever the offset", [](auto& c) { c.segmentation.speechOnsetThreshold = 1.2f; c.segmentation.speechOffsetThreshold = 2; },
         invalid, "speechOnsetThreshold must be within [0, 1], got 1.2"},
        {"offset 0.6 above onset", [](auto& c) { c.segmentation.speechOffsetThreshold = 0.6f; }, invalid,
         "speechOffsetThreshold must be within [0, speechOnsetThreshold], got 0.6"},
        {"offset NaN", [](auto& c) { c.segmentation.speechOffsetThreshold = std::numeric_limits<float>::quiet_NaN(); },
         invalid, "speechOffsetThreshold must be within [0, speechOnsetThreshold], got nan"},
        {"counts and switches are not checked",
         [](auto& c) { c.clustering.numSpeakers = -4; c.clustering.minSpeakers = 9; c.exposeChunkEmbeddings = true; },
         invalid, ""},
    };
    for (const auto& test : cases) {
        // Fresh defaults for each row, so that no change leaks into the next one.
        auto config = OfflineDiarizerConfig::default_();
        test.change(config);
        if (test.text.empty()) {
            EXPECT_NO_THROW(config.validate()) << test.name;
            continue;
        }
        try {
            config.validate();
            // ADD_FAILURE records the miss without leaving the test, so the remaining rows still
            // run. An exception of another type is not caught here and ends the whole table.
            ADD_FAILURE() << test.name << ": passed";
        } catch (const OfflineDiarizationError& error) {
            EXPECT_EQ(error.kind(), test.kind) << test.name;
            // text() is the message without the prefix that what() adds for the kind.
            EXPECT_EQ(error.text(), test.text) << test.name;
        }
    }
}

TEST(OfflineDiarizerConfig, DefaultsFlatViewAndSpeakerCounts) {
    const auto config = OfflineDiarizerConfig::default_();
    // 160000 samples at 16000 Hz is a 10 s window. The step of 32000 samples is 2 s, a fifth of
    // it.
    EXPECT_EQ(config.samplesPerWindow(), 160000);
    EXPECT_EQ(config.samplesPerStep(), 32000);
    // An untouched flat form must give exactly the defaults, so a default changed in one place has
    // to change in the other.
    EXPECT_EQ(OfflineDiarizerConfig::fromFlat({}), config);
    EXPECT_NO_THROW(OfflineDiarizerConfig::fromFlat({}).validate());

    auto tiny = config;
    // 0.16 of a sample comes to 0 for the window, yet the step is held at 1, so a loop advancing
    // by it still moves forward. validate() rejects such a window; these two methods must cope
    // with it unvalidated.
    tiny.segmentation.windowDurationSeconds = 0.00001;
    EXPECT_EQ(tiny.samplesPerWindow(), 0);
    EXPECT_EQ(tiny.samplesPerStep(), 1);

    OfflineDiarizerConfig::FlatValues flat;
    // One value for each of four nested groups: clustering, embedding, export and VBx.
    flat.clusteringThreshold = 0.7;
    flat.embeddingSkipStrategy = EmbeddingSkipStrategy::maskSimilarity(0.9f);
    flat.embeddingExportPath = "/tmp/e.json";
    flat.maxVBxIterations = 7;
    auto fromFlat = OfflineDiarizerConfig::fromFlat(flat);
    EXPECT_EQ(fromFlat.clustering.threshold, 0.7);
    EXPECT_EQ(fromFlat.embedding.skipStrategy, EmbeddingSkipStrategy::maskSimilarity(0.9f));
    EXPECT_EQ(fromFlat.export_.embeddingsPath, "/tmp/e.json");
    EXPECT_EQ(fromFlat.vbx.maxIterations, 7);
    // The flat accessors return references, so assigning through them must change the nested field
    // itself and not a copy.
    fromFlat.segmentationStepRatio() = 0.5;
    fromFlat.speechOffsetThreshold() = 0.25f;
    EXPECT_EQ(fromFlat.segmentation.stepRatio, 0.5);
    EXPECT_EQ(fromFlat.segmentation.speechOffsetThreshold, 0.25f);

    auto ranged = config.withSpeakers(2, 5);
    // Set away from the speaker counts, to show that withSpeakersExactly() carries unrelated
    // clustering settings over.
    ranged.clustering.constrainedAssignment = false;
    // An exact count and a range exclude each other: asking for 3 must clear the earlier 2 to 5.
    const auto exact = ranged.withSpeakersExactly(3);
    EXPECT_EQ(exact.clustering.numSpeakers, 3);
    EXPECT_FALSE(exact.clustering.minSpeakers);
    EXPECT_FALSE(exact.clustering.maxSpeakers);
    EXPECT_FALSE(exact.clustering.constrainedAssignment);
    // Going back to a range clears the exact count in turn, and a missing upper bound stays unset.
    const auto reopened = exact.withSpeakers(2, std::nullopt);
    EXPECT_EQ(reopened.clustering.minSpeakers, 2);
    EXPECT_FALSE(reopened.clustering.maxSpeakers);
    EXPECT_FALSE(reopened.clustering.numSpeakers);
}

// what() puts a prefix chosen by the kind before the text. No speech detected is the one kind here
// that takes no text.
TEST(OfflineDiarizationError, Descriptions) {
    EXPECT_STREQ(OfflineDiarizationError::invalidBatchSize("embeddingBatchSize must be <= 32 to fit PLDA batch limits").what(),
                 "Invalid batch size: embeddingBatchSize must be <= 32 to fit PLDA batch limits");
    EXPECT_STREQ(OfflineDiarizationError::modelNotLoaded("x").what(), "Model not loaded: x");
    EXPECT_STREQ(OfflineDiarizationError::invalidConfiguration("x").what(), "Invalid configuration: x");
    EXPECT_STREQ(OfflineDiarizationError::processingFailed("x").what(), "Processing failed: x");
    EXPECT_STREQ(OfflineDiarizationError::exportFailed("x").what(), "Failed to export data: x");
    EXPECT_STREQ(OfflineDiarizationError::noSpeechDetected().what(), "No speech detected in audio");
}

TEST(VBxOutput, ActiveAndAssignedClusterCounts) {
    VBxOutput output;
    // With neither pi nor gamma filled in, both counts fall back on numClusters.
    output.numClusters = 4;
    EXPECT_EQ(output.activeClusterCount(), 4);
    EXPECT_EQ(output.assignedClusterCount(), 4);
    // Once weights exist they decide: 5e-8 is too small to count as active, which leaves 2
    // whatever numClusters says.
    output.pi = {0.6, 0.4, 5e-8};
    EXPECT_EQ(output.activeClusterCount(), 2);
    // Each row votes for its largest entry: index 1 for the first and index 0 for the third, so
    // two clusters are assigned. The tied row can go either way without changing that, and the
    // empty row has no vote.
    output.gamma = {{0.2, 0.8}, {0.5, 0.5}, {0.9, 0.1}, {}};
    EXPECT_EQ(output.assignedClusterCount(), 2);
    output.gamma = {{}, {}};
    EXPECT_EQ(output.assignedClusterCount(), 2);  // no row gives an index: the active count
}

}  // namespace
}  // namespace sonavox
