#include "Sonavox/Diarizer/Offline/Utils/OfflineReconstruction.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/CategoryLog.hpp"

namespace sonavox {
namespace {

using Frames = std::vector<std::vector<float>>;  // frames x local speaker slots
using Table = std::vector<std::vector<std::int64_t>>;

// Windows of equal length at the given offsets.
SegmentationOutput segmentation(double frameDuration, std::vector<double> offsets, std::vector<Frames> windows) {
    SegmentationOutput output;
    output.numChunks = static_cast<std::int64_t>(windows.size());
    output.numFrames = static_cast<std::int64_t>(windows.front().size());
    output.numSpeakers = static_cast<std::int64_t>(windows.front().front().size());
    output.chunkOffsets = std::move(offsets);
    output.frameDuration = frameDuration;
    output.speakerWeights = std::move(windows);
    return output;
}

// No filtering or cutting, so that the sweep's own segments come out.
OfflineDiarizerConfig plainConfig() {
    auto config = OfflineDiarizerConfig::default_();
    config.embedding.minSegmentDurationSeconds = 0;
    config.postProcessing.minGapDurationSeconds = 0;
    config.postProcessing.exclusiveSegments = false;
    return config;
}

struct Expected {
    std::string speaker;
    float start, end, score;
};

void expectSegments(const std::vector<TimedSpeakerSegment>& segments, const std::vector<Expected>& expected) {
    ASSERT_EQ(segments.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(segments[i].speakerId(), expected[i].speaker);
        EXPECT_FLOAT_EQ(segments[i].startTimeSeconds(), expected[i].start);
        EXPECT_FLOAT_EQ(segments[i].endTimeSeconds(), expected[i].end);
        EXPECT_FLOAT_EQ(segments[i].qualityScore(), expected[i].score);
    }
}

TimedSpeakerSegment segment(const std::string& speaker, float start, float end, float score = 1.0f,
                            std::vector<float> embedding = {}) {
    return {speaker, std::move(embedding), start, end, score};
}

TEST(OfflineReconstruction, AveragesTheVotesOfEveryWindowCoveringAFrame) {
    // One timeline frame covered by three windows: slots mapped to cluster 1, cluster 1 and nothing.
    // Weights sum to 2 over 3 windows: one speaker, cluster 1 with two votes of 1.0.
    testsupport::CategoryLog log;
    const auto input = segmentation(1.0, {0, 0, 0}, {{{1, 0, 0}}, {{1, 0, 0}}, {{0, 0, 0}}});
    const auto segments = OfflineReconstruction(plainConfig())
                              .buildSegments(input, {{1, -2, -2}, {1, -2, -2}}, {{1, 2}, {3, 4}});
    expectSegments(segments, {{"S2", 0, 1, 1.0f}});
    EXPECT_EQ(segments[0].embedding(), (std::vector<float>{3, 4}));
    EXPECT_EQ(log.messages("OfflineReconstruction"), std::vector<std::string>{"Speaker-count histogram 1:1"});
}

TEST(OfflineReconstruction, SweepsTheTimelineOfOverlappingWindows) {
    // Two windows of four 0.5 s frames, the second at 1 s with its local slots in the other order.
    // Frames 2 and 3 are covered by both and expect two speakers (3.4 / 2 -> 2).
    const auto input = segmentation(0.5, {0.0, 1.0},
                                     {{{1, 0}, {1, 0}, {1, 0.8f}, {1, 0.8f}}, {{0.6f, 1}, {0.6f, 1}, {0, 1}, {0, 1}}});
    const Table clusters = {{0, 1}, {1, 0}};
    const std::vector<std::vector<double>> centroids = {{1, 0}, {0, 1}};
    expectSegments(OfflineReconstruction(plainConfig()).buildSegments(input, clusters, centroids),
                   {{"S1", 0, 3, 1.0f}, {"S2", 1, 2, 0.7f}});

    // Exclusive segments: the later-starting one yields and, inside the first, disappears.
    auto exclusive = plainConfig();
    exclusive.postProcessing.exclusiveSegments = true;
    expectSegments(OfflineReconstruction(exclusive).buildSegments(input, clusters, centroids), {{"S1", 0, 3, 1.0f}});

    // Without a row in the table the second window's speakers belong to no cluster: its last
    // frames go to cluster 0 by the tie-break of all-zero sums, adding nothing to the score.
    expectSegments(OfflineReconstruction(plainConfig()).buildSegments(input, {{1, 0}}, centroids),
                   {{"S2", 0, 2, 1.0f}, {"S1", 1, 3, 0.4f}});
}

TEST(OfflineReconstruction, CountsSpeakersWithHalvesToEven) {
    struct Case {
        const char* name;
        Frames weights;
        Table clusters;
        std::string histogram;
        std::vector<Expected> segments;
    };
    const std::vector<Case> cases = {
        {"silence", {{0, 0, 0}, {0, 0, 0}}, {{0, 1, 2}}, "Speaker-count histogram 0:2", {}},
        {"0.5, 1.5 and 2.5 give 0, 2 and 2",
         {{0.5f, 0, 0}, {1, 0.5f, 0}, {1, 1, 0.5f}},
         {{0, 1, 2}},
         "Speaker-count histogram 0:1, 2:2",
         {{"S1", 1, 3, 1.0f}, {"S2", 1, 3, 0.75f}}},
        {"equal sums: the lower index wins", {{0.5f, 0.5f, 0}}, {{1, 0, -2}}, "Speaker-count histogram 1:1",
         {{"S1", 0, 1, 0.5f}}},
        {"two expected, one voted: the lowest other cluster fills in",
         {{1, 1, 0}},
         {{2, -2, -2}},
         "Speaker-count histogram 2:1",
         {{"S1", 0, 1, 0.0f}, {"S3", 0, 1, 1.0f}}},
        {"three speakers", {{1, 1, 1}}, {{0, 1, 2}}, "Speaker-count histogram 3:1",
         {{"S1", 0, 1, 1.0f}, {"S2", 0, 1, 1.0f}, {"S3", 0, 1, 1.0f}}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        testsupport::CategoryLog log;
        const auto input = segmentation(1.0, {0}, {test.weights});
        const auto segments = OfflineReconstruction(plainConfig()).buildSegments(input, test.clusters, {{1}, {2}, {3}});
        expectSegments(segments, test.segments);
        EXPECT_EQ(log.messages("OfflineReconstruction"), std::vector<std::string>{test.histogram});
    }
    // Two clusters cap three active slots at two speakers.
    const auto capped = OfflineReconstruction(plainConfig())
                            .buildSegments(segmentation(1.0, {0}, {{{1, 1, 1}}}), {{0, 1, -2}}, {{1}, {2}});
    EXPECT_EQ(capped.size(), 2u);
}

TEST(OfflineReconstruction, DegenerateInputGivesNoSegments) {
    const OfflineReconstruction reconstruction(plainConfig());
    auto input = segmentation(1.0, {0}, {{{1}}});
    input.frameDuration = 0;
    EXPECT_TRUE(reconstruction.buildSegments(input, {{0}}, {{1}}).empty());
    input.frameDuration = 1.0;
    input.numChunks = 0;
    EXPECT_TRUE(reconstruction.buildSegments(input, {{0}}, {{1}}).empty());
    // No centroids: one cluster, speaker "S1" with an empty embedding.
    const auto segments = reconstruction.buildSegments(segmentation(1.0, {0}, {{{1}}}), {{0}}, {});
    expectSegments(segments, {{"S1", 0, 1, 1.0f}});
    EXPECT_TRUE(segments[0].embedding().empty());
}

TEST(OfflineReconstruction, MergesNeighboursOfOneSpeakerAcrossSmallGaps) {
    const auto merged = OfflineReconstruction::mergeSegments(
        {segment("S1", 2.05f, 3.0f, 1.0f), segment("S1", 0.0f, 2.0f, 0.5f)}, 0.1);
    const double dc = 2.0f;
    const double dn = 3.0f - 2.05f;
    expectSegments(merged, {{"S1", 0, 3, static_cast<float>((dc * 0.5 + dn * 1.0) / (dc + dn))}});

    // Another speaker starting in between keeps them apart; so does a gap above the threshold.
    expectSegments(OfflineReconstruction::mergeSegments(
                       {segment("S1", 0, 2), segment("S2", 1, 1.5f), segment("S1", 2.05f, 3)}, 0.1),
                   {{"S1", 0, 2, 1}, {"S2", 1, 1.5f, 1}, {"S1", 2.05f, 3, 1}});
    expectSegments(OfflineReconstruction::mergeSegments({segment("S1", 0, 2), segment("S1", 2.2f, 3)}, 0.1),
                   {{"S1", 0, 2, 1}, {"S1", 2.2f, 3, 1}});
    // An overlap merges to the later end; two empty segments average their scores.
    expectSegments(OfflineReconstruction::mergeSegments({segment("S1", 0, 4), segment("S1", 1, 2)}, 0),
                   {{"S1", 0, 4, 1}});
    expectSegments(OfflineReconstruction::mergeSegments({segment("S1", 1, 1, 0.2f), segment("S1", 1, 1, 0.6f)}, 0),
                   {{"S1", 1, 1, 0.4f}});
    EXPECT_TRUE(OfflineReconstruction::mergeSegments({}, 0.1).empty());
}

TEST(OfflineReconstruction, FiltersShortSegmentsAndCutsOverlaps) {
    auto config = OfflineDiarizerConfig::default_();  // minimum 1 s, exclusive segments
    const std::vector<TimedSpeakerSegment> input = {segment("S2", 4, 8, 0.8f), segment("S1", 0, 5, 0.8f),
                                                    segment("S3", 1, 2), segment("S1", 9, 9.9f)};
    expectSegments(OfflineReconstruction(config).sanitize(input), {{"S1", 0, 5, 0.8f}, {"S2", 5, 8, 0.6f}});

    // What is left after the cut must still be long enough; minDurationOn raises the minimum.
    config.embedding.minSegmentDurationSeconds = 3.5;
    expectSegments(OfflineReconstruction(config).sanitize(input), {{"S1", 0, 5, 0.8f}});
    config.embedding.minSegmentDurationSeconds = 1.0;
    config.segmentation.minDurationOn = 4.5;
    config.postProcessing.exclusiveSegments = false;
    expectSegments(OfflineReconstruction(config).sanitize(input), {{"S1", 0, 5, 0.8f}});
}

TEST(OfflineReconstruction, SpeakerDatabaseIsTheMeanEmbeddingOfEachSpeaker) {
    EXPECT_TRUE(OfflineReconstruction::buildSpeakerDatabase({}).empty());
    const auto database = OfflineReconstruction::buildSpeakerDatabase(
        {segment("S1", 0, 1, 1, {1, 3}), segment("S2", 1, 2, 1, {7}), segment("S1", 2, 3, 1, {3, 5}),
         segment("S1", 3, 4, 1, {100})});
    EXPECT_EQ(database, (std::map<std::string, std::vector<float>>{{"S1", {2, 4}}, {"S2", {7}}}));
}

}  // namespace
}  // namespace sonavox
