/*
 * Tests how stretches of speech that no cluster voted for are found, matched to a centroid, and
 * fed back into the reconstructed timeline. The first two tests call the static helpers directly,
 * with hand-made frame counts, vote sums and vectors. The last one goes through the reconstruction
 * with a fake embedder that records the time spans it is asked for and returns a chosen embedding.
 * Comparing the resulting speakers with those of the plain tie-break shows when the embedding
 * decides and when it is ignored.
 */
#include "Sonavox/Diarizer/Offline/Utils/ZeroVoteReembedder.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Sonavox/Diarizer/Offline/Utils/OfflineReconstruction.hpp"
#include "tests/support/CategoryLog.hpp"

namespace sonavox {
namespace {

using Runs = std::vector<ZeroVoteReembedder::Run>;

TEST(ZeroVoteReembedder, FindsLongEnoughRunsOfOneUnvotedSpeaker) {
    // Frame kinds: 'z' one speaker and no votes, 'v' one speaker with a vote, '2' two speakers and
    // no votes, '0' no speaker.
    const auto frames = [](const std::string& kinds) {
        // The first list holds the expected speaker count of each frame, the second its vote sums
        // per cluster. The two are parallel, one entry per frame.
        std::pair<std::vector<std::int64_t>, std::vector<std::vector<double>>> arrays;
        for (const char kind : kinds) {
            arrays.first.push_back(kind == '2' ? 2 : kind == '0' ? 0 : 1);
            arrays.second.push_back({0, kind == 'v' ? 0.5 : 0.0});
        }
        return arrays;
    };
    struct Case {
        const char* name;
        std::string kinds;
        double frameDuration;
        double minimum;
        Runs runs;
    };
    // Runs are half-open frame ranges: {3, 6} covers frames 3, 4 and 5. At 1.0 s per frame that
    // lasts 3 s, which just meets a minimum of 3.0, so the limit is inclusive. A run still open at
    // the last frame is closed there.
    const std::vector<Case> cases = {
        {"20 frames of 0.02 s reach 0.4 s", std::string(20, 'z'), 0.02, 0.4, {{0, 20}}},
        {"19 frames do not", "v" + std::string(19, 'z'), 0.02, 0.4, {}},
        {"one voted frame splits two runs", "zzvzzz2z0zz", 1.0, 0.0, {{0, 2}, {3, 6}, {7, 8}, {9, 11}}},
        {"short runs are dropped", "zzvzzz2z", 1.0, 3.0, {{3, 6}}},
        {"two speakers never count", "2222", 1.0, 0.0, {}},
        {"frame duration 0", "zzz", 0.0, 0.0, {}},
        {"negative frame duration", "zzz", -1.0, 0.0, {}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        const auto [counts, sums] = frames(test.kinds);
        EXPECT_EQ(ZeroVoteReembedder::detectRuns(counts, sums, test.frameDuration, test.minimum), test.runs);
    }
    // Only frames both lists have are looked at.
    const auto [counts, sums] = frames("zzzz");
    EXPECT_EQ(ZeroVoteReembedder::detectRuns(counts, {sums[0], sums[1]}, 1.0, 0.0), (Runs{{0, 2}}));
}

TEST(ZeroVoteReembedder, AssignsTheMostSimilarCentroid) {
    // The third centroid has length 2, and so has the embedding {2, 0}. Plain dot products would
    // be 0.6, 1.6 and 3.2 and pick index 2; dividing by both lengths gives 0.3, 0.8 and 0.8, a tie
    // that goes to index 1.
    const std::vector<std::vector<double>> centroids = {{0.3, std::sqrt(1 - 0.09)}, {0.8, 0.6}, {1.6, -1.2}};
    const auto assigned = ZeroVoteReembedder::assignment({2, 0}, centroids);
    ASSERT_TRUE(assigned);
    EXPECT_EQ(assigned->clusterIndex, 1);  // the first of the equal maxima
    ASSERT_EQ(assigned->similarities.size(), 3u);
    EXPECT_NEAR(assigned->similarities[0], 0.3, 1e-12);
    EXPECT_NEAR(assigned->similarities[2], 0.8, 1e-12);

    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        std::vector<double> embedding;
        std::vector<std::vector<double>> centroids;
    };
    // Each input here leaves at least one cosine undefined or nothing to compare. A single
    // unusable centroid refuses the whole assignment, even when the one before it would match.
    const std::vector<Case> refused = {
        {"empty embedding", {}, centroids},
        {"no centroids", {1, 0}, {}},
        {"NaN in the embedding", {nan, 1}, centroids},
        {"infinity in the embedding", {inf, 1}, centroids},
        {"a centroid of another length", {1, 0}, {{1, 0}, {1}}},
        {"zero embedding", {0, 0}, centroids},
        {"zero centroid", {1, 0}, {{1, 0}, {0, 0}}},
    };
    for (const auto& test : refused) {
        EXPECT_FALSE(ZeroVoteReembedder::assignment(test.embedding, test.centroids)) << test.name;
    }
}

// One window whose only speaker has no cluster: 25 frames of 0.02 s that the tie-break gives to S1.
SegmentationOutput unvotedSpeech(std::int64_t frames) {
    SegmentationOutput output;
    output.numChunks = 1;
    output.numFrames = frames;
    output.numSpeakers = 1;
    output.chunkOffsets = {0};
    output.frameDuration = 0.02;
    // The slot is fully active in every frame, so each frame expects one speaker. The callers map
    // the slot to -2, no cluster, which leaves the vote sums at zero.
    output.speakerWeights = {std::vector<std::vector<float>>(static_cast<std::size_t>(frames), {1.0f})};
    return output;
}

TEST(ZeroVoteReembedder, ReconstructionReplacesTheTieBreakByTheEmbeddedSpeaker) {
    auto config = OfflineDiarizerConfig::default_();
    config.zeroVoteReembed.enabled = true;
    // Without this the default minimum length would filter out the 0.5 s segment before it could
    // be checked.
    config.embedding.minSegmentDurationSeconds = 0;
    const std::vector<std::vector<double>> centroids = {{0.3, std::sqrt(1 - 0.09)}, {0.8, 0.6}, {0.8, -0.6}};
    std::vector<std::pair<double, double>> spans;
    const auto embedder = [&](std::optional<std::vector<float>> answer) {
        // The answer is captured by value because the parameter is gone once the outer lambda
        // returns. The spans are captured by reference, so calls from every embedder built here
        // end up in the one list.
        return [&spans, answer](double start, double end) {
            spans.emplace_back(start, end);
            return answer;
        };
    };

    testsupport::CategoryLog log;
    auto segments = OfflineReconstruction(config).buildSegments(unvotedSpeech(25), {{-2}}, centroids,
                                                                embedder(std::vector<float>{1, 0}));
    ASSERT_EQ(segments.size(), 1u);
    // The embedding {1, 0} has cosines 0.3, 0.8 and 0.8 with the centroids, so index 1 wins, which
    // is S2; the tie-break alone would have given S1.
    EXPECT_EQ(segments[0].speakerId(), "S2");
    EXPECT_FLOAT_EQ(segments[0].endTimeSeconds(), 0.5f);
    EXPECT_EQ(segments[0].qualityScore(), 0.0f);  // re-embedded frames carry no votes
    ASSERT_EQ(spans.size(), 1u);
    EXPECT_DOUBLE_EQ(spans[0].first, 0.0);
    EXPECT_DOUBLE_EQ(spans[0].second, 0.5);
    EXPECT_EQ(log.messages("OfflineReconstruction").back(),
              "Zero-vote re-embed [0.00s\u20130.50s]: assigned S2 (cosines [0.300, 0.800, 0.800])");

    // No embedding, or one that cannot be compared: the tie-break stays, with a warning.
    for (const auto& answer : {std::optional<std::vector<float>>{}, std::optional<std::vector<float>>{{0, 0}}}) {
        log.clear();
        segments = OfflineReconstruction(config).buildSegments(unvotedSpeech(25), {{-2}}, centroids, embedder(answer));
        ASSERT_EQ(segments.size(), 1u);
        EXPECT_EQ(segments[0].speakerId(), "S1");
        EXPECT_EQ(log.messages("OfflineReconstruction").back(),
                  "Zero-vote re-embed [0.00s\u20130.50s]: embedding failed; keeping tie-break assignment");
    }

    // Two runs split by a frame of S3's: the first one failing leaves the second to be embedded.
    auto split = unvotedSpeech(51);
    split.numSpeakers = 2;
    for (auto& row : split.speakerWeights[0]) row = {1.0f, 0.0f};
    // Frame 25 moves to slot 1, which is mapped to cluster 2 and so carries a vote. It leaves two
    // unvoted runs, frames 0 to 24 and 26 to 50, each lasting 0.5 s.
    split.speakerWeights[0][25] = {0.0f, 1.0f};
    spans.clear();
    segments = OfflineReconstruction(config).buildSegments(split, {{-2, 2}}, centroids, [&](double start, double end) {
        spans.emplace_back(start, end);
        // Only the run starting at 0 gets no embedding. It keeps the tie-break's S1, while the run
        // after S3's frame is assigned S2.
        return start == 0 ? std::nullopt : std::optional<std::vector<float>>{{1, 0}};
    });
    EXPECT_EQ(spans.size(), 2u);
    std::vector<std::string> speakers;
    for (const auto& segment : segments) speakers.push_back(segment.speakerId());
    EXPECT_EQ(speakers, (std::vector<std::string>{"S1", "S3", "S2"}));

    // A run shorter than the minimum, re-embedding switched off, or no embedder: never embedded.
    spans.clear();
    // Nineteen frames last 0.38 s, too short to be embedded, whereas the 0.5 s runs above were
    // long enough.
    OfflineReconstruction(config).buildSegments(unvotedSpeech(19), {{-2}}, centroids, embedder(std::vector<float>{1, 0}));
    auto off = config;
    off.zeroVoteReembed.enabled = false;
    segments = OfflineReconstruction(off).buildSegments(unvotedSpeech(25), {{-2}}, centroids,
                                                        embedder(std::vector<float>{1, 0}));
    // Covers both calls above, the short run and the disabled setting, since both embedders write
    // to this list.
    EXPECT_TRUE(spans.empty());
    EXPECT_EQ(segments[0].speakerId(), "S1");
    EXPECT_EQ(OfflineReconstruction(config).buildSegments(unvotedSpeech(25), {{-2}}, centroids)[0].speakerId(), "S1");
}

}  // namespace
}  // namespace sonavox
