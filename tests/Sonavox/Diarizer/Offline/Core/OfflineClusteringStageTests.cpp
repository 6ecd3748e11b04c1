/*
 * Exercises the offline clustering stage from its single steps up to complete runs. The first
 * tests pass small rows and labels to the steps that choose training embeddings, compute
 * centroids, assign embeddings and lay the assignments out by window. Later tests build a
 * preparation by hand and run it through cluster, looking at segments, speaker database, timings
 * and log lines. The last one produces its preparation from coded audio through segmentation and
 * embedding extraction, because re-embedding a short turn needs real samples.
 */
#include "Sonavox/Diarizer/Offline/Core/OfflineClusteringStage.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "Sonavox/Diarizer/Offline/Core/OfflineDiarizationError.hpp"
#include "Sonavox/Diarizer/Offline/Core/OfflineDiarizerManager.hpp"
#include "Sonavox/Diarizer/Offline/Extraction/OfflineEmbeddingExtractor.hpp"
#include "Sonavox/Diarizer/Offline/Segmentation/OfflineSegmentationProcessor.hpp"
#include "Sonavox/Shared/ArrayAudioSampleSource.hpp"
#include "platform/CoreML/MLModel.hpp"
#include "tests/support/CategoryLog.hpp"
#include "tests/support/CodedOfflineDiarizer.hpp"
#include "tests/support/CodedSpeakers.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace sonavox {
namespace {

using namespace OfflineClusteringStage;
using Labels = std::vector<std::int64_t>;
using Table = std::vector<std::vector<std::int64_t>>;

// Used in inputs only: NaN is not equal to itself, so an expected row containing it could never
// match.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// A speaker's embedding: value 1 at index `speaker`, a small individual offset at 100 + `variant`;
// its rho features point the same way, far apart for VBx.
TimedEmbedding embedding(std::int64_t chunk, std::int64_t slot, int speaker, int variant = 0) {
    TimedEmbedding timed;
    timed.chunkIndex = chunk;
    timed.speakerIndex = slot;
    timed.startTime = static_cast<double>(chunk) * 10;
    timed.endTime = timed.startTime + 10;
    timed.embedding256.assign(256, 0.0f);
    // Two embeddings of one speaker with different variants have a cosine of 1 / 1.0025, about
    // 0.998, while different speakers with different variants have 0. That gap is what makes the
    // expected clusters unambiguous.
    timed.embedding256[static_cast<std::size_t>(speaker)] = 1.0f;
    timed.embedding256[static_cast<std::size_t>(100 + variant)] = 0.05f;
    timed.rho128.assign(128, 0.0);
    // Keep speaker and variant below 64: a larger speaker would land among the variant offsets,
    // and a larger variant would write past the 128 values.
    timed.rho128[static_cast<std::size_t>(speaker)] = 30.0;
    timed.rho128[static_cast<std::size_t>(64 + variant)] = 0.2;
    return timed;
}

// Windows of ten 1 s frames side by side; each embedding's slot speaks for its whole window.
PreparedDiarization prepared(std::vector<TimedEmbedding> embeddings, std::int64_t windows, std::int64_t slots = 3) {
    PreparedDiarization result;
    auto& segmentation = result.segmentation;
    segmentation.numChunks = windows;
    segmentation.numFrames = 10;
    segmentation.numSpeakers = slots;
    segmentation.frameDuration = 1.0;
    // Window k starts at k * 10 s and lasts 10 frames of 1 s, which agrees with the start and end
    // times that embedding() computes from the chunk index.
    for (std::int64_t k = 0; k < windows; ++k) segmentation.chunkOffsets.push_back(static_cast<double>(k) * 10);
    segmentation.speakerWeights.assign(static_cast<std::size_t>(windows),
                                       std::vector<std::vector<float>>(10, std::vector<float>(slots, 0.0f)));
    for (const auto& timed : embeddings) {
        // The indices are not checked, so each embedding needs a chunkIndex below windows and a
        // speakerIndex below slots. Slots that no embedding names keep the weight 0 and count as
        // silent.
        for (auto& frame : segmentation.speakerWeights[static_cast<std::size_t>(timed.chunkIndex)]) {
            frame[static_cast<std::size_t>(timed.speakerIndex)] = 1.0f;
        }
    }
    // Moved only now, because the loop above still reads the embeddings.
    result.timedEmbeddings = std::move(embeddings);
    // The later timing checks depend on these numbers: 2 + 3 gives the 5 s of inference before
    // clustering, and 6 - 5 leaves the 1 s expected as the least post-processing time. Change them
    // together.
    result.segmentationSeconds = 2;
    result.embeddingExtractionSeconds = 3;
    result.prepareWallSeconds = 6;
    result.audioLoadingSeconds = 0.5;
    return result;
}

// No Core ML model is set, which is enough because the prepared embeddings already carry their
// vectors. Psi has one unit variance for each of the 128 rho values.
OfflineDiarizerModels handModels() {
    OfflineDiarizerModels models;
    models.pldaPsi.assign(128, 1.0);
    models.compilationDuration = 1.25;
    return models;
}

DiarizationResult runCluster(const PreparedDiarization& input, const OfflineDiarizerConfig& config) {
    return cluster(input, config, handModels(), AppLogger("OfflineDiarizer"));
}

// Lists one id per segment in order. Neighbouring windows of the same speaker can share a segment,
// so the list may be shorter than the number of windows.
std::vector<std::string> speakers(const DiarizationResult& result) {
    std::vector<std::string> ids;
    for (const auto& segment : result.segments) ids.push_back(segment.speakerId());
    return ids;
}

TEST(OfflineClusteringStage, TrainsOnFiniteEmbeddingsOnly) {
    auto broken = embedding(1, 0, 1);
    broken.embedding256[7] = static_cast<float>(nan);
    auto infinite = embedding(2, 0, 1);
    infinite.embedding256[8] = std::numeric_limits<float>::infinity();
    // The result holds positions in the input, not embeddings. One NaN or infinity among the 256
    // values is enough to drop an entry, which leaves 0 and 3.
    EXPECT_EQ(selectTrainingEmbeddings({embedding(0, 0, 0), broken, infinite, embedding(3, 0, 2)}),
              (std::vector<std::size_t>{0, 3}));
    // With no finite embedding left, all positions come back instead of none, so clustering still
    // has something to train on.
    EXPECT_EQ(selectTrainingEmbeddings({broken, infinite}), (std::vector<std::size_t>{0, 1}));
    EXPECT_TRUE(selectTrainingEmbeddings({}).empty());
}

TEST(OfflineClusteringStage, ComputesCentroidsFromTheBestSourceAvailable) {
    const Rows training = {{1, 0}, {3, 0}, {0, 2}};
    VBxOutput vbx;
    EXPECT_TRUE(computeCentroids({}, vbx, {}).empty());

    // Responsibilities weigh the rows; a cluster whose weight is not above 1e-7 has no centroid.
    vbx.gamma = {{1, 0, 0}, {0.5, 0, 0.5}, {0, 0, 1}};
    vbx.pi = {0.5, 1e-8, 0.5};
    // Column 0 gives (1 * 1 + 0.5 * 3) / 1.5 = 5/3. Column 2 gives (0.5 * 3) / 1.5 = 1 and (1 * 2)
    // / 1.5 = 4/3. The inactive column 1 is skipped, so the second centroid belongs to gamma
    // column 2.
    EXPECT_EQ(computeCentroids(training, vbx, {0, 0, 1}), (Rows{{5.0 / 3, 0}, {1, 4.0 / 3}}));
    // A cluster without positive responsibilities is a zero centroid.
    vbx.pi = {0.5, 0.2, 0.3};
    EXPECT_EQ(computeCentroids(training, vbx, {0, 0, 1})[1], (std::vector<double>{0, 0}));

    // No active cluster: the warm-start clusters' means, labels in ascending order.
    vbx.pi = {1e-8, 1e-8, 1e-8};
    // Label 1 covers only row 1, {3, 0}. Label 4 covers rows 0 and 2, whose mean is {0.5, 1}.
    // Centroid positions follow the sorted labels, not their order of appearance.
    EXPECT_EQ(computeCentroids(training, vbx, {4, 1, 4}), (Rows{{3, 0}, {0.5, 1}}));
    // The constraints' own centroids win when they adjusted the count.
    vbx.wasAdjusted = true;
    vbx.centroids = {{9, 9}};
    EXPECT_EQ(computeCentroids(training, vbx, {0, 0, 1}), (Rows{{9, 9}}));

    // Two labels for three rows cannot be matched up, so no centroids are returned rather than
    // some from the rows that have a label.
    EXPECT_TRUE(computeCentroidsFromClusters(training, {0, 1}).empty());
    EXPECT_TRUE(computeCentroidsFromClusters({}, {}).empty());
    EXPECT_EQ(computeFallbackCentroids({{1, 3}, {3, 5}}), (Rows{{2, 4}}));
    EXPECT_TRUE(computeFallbackCentroids({}).empty());
}

TEST(OfflineClusteringStage, AssignsEachEmbeddingItsNearestCentroid) {
    // The lengths 2 and 3 differ so that the test can tell cosine from a plain dot product: {1, 1}
    // scores about 0.707 against both, where dot products would be 2 and 3.
    const Rows centroids = {{2, 0}, {0, 3}};
    const auto scores = centroidScores({{1, 1}, {0, 0}, {1, 0, 0}, {}}, centroids);
    ASSERT_EQ(scores.size(), 4u);
    EXPECT_NEAR(scores[0][0], std::sqrt(0.5), 1e-12);
    EXPECT_NEAR(scores[0][1], std::sqrt(0.5), 1e-12);
    EXPECT_EQ(scores[1], (std::vector<double>{0, 0}));  // a zero vector stays zero
    EXPECT_EQ(scores[2], (std::vector<double>{0, 0}));  // another length
    EXPECT_EQ(scores[3], (std::vector<double>{0, 0}));

    // Equal scores and a NaN row go to the first centroid.
    EXPECT_EQ(assignEmbeddings({{1, 1}, {0.1, 5}, {nan, nan}, {4, 1}}, centroids), (Labels{0, 1, 0, 0}));
    // Without centroids each embedding still gets a label, 0, so the result keeps one entry per
    // embedding.
    EXPECT_EQ(assignEmbeddings({{1, 1}, {2, 2}}, {}), (Labels{0, 0}));
    EXPECT_TRUE(assignEmbeddings({}, centroids).empty());
}

TEST(OfflineClusteringStage, BuildsTheWindowByLocalSpeakerTable) {
    SegmentationOutput segmentation;
    // The table takes its shape from these two numbers alone: two windows of three slots. Cells
    // start at -2, which marks a slot without a cluster, and assignments overwrite them in list
    // order.
    segmentation.numChunks = 2;
    segmentation.numSpeakers = 3;
    const std::vector<TimedEmbedding> timed = {embedding(0, 0, 0), embedding(0, 2, 1), embedding(1, 1, 0),
                                               embedding(1, 2, 0), embedding(1, 0, 0), embedding(2, 0, 0),
                                               embedding(0, 3, 0), embedding(1, 1, 0), embedding(0, 1, 0)};
    // Slot 1 of window 1 is given 2, then overwritten by 0; 3 and -1 are outside [0, 3); window 2
    // and slot 3 do not exist; the last embedding has no assignment.
    EXPECT_EQ(buildChunkAssignments(segmentation, timed, {1, 2, 2, 3, -1, 0, 0, 0}, 3),
              (Table{{1, -2, 2}, {-2, 0, -2}}));
    EXPECT_EQ(buildChunkAssignments(segmentation, timed, {}, 3), (Table{{-2, -2, -2}, {-2, -2, -2}}));
}

TEST(OfflineClusteringStage, ListsChunkEmbeddingsWithTheirSpeakers) {
    testsupport::CategoryLog log;
    const AppLogger logger("OfflineDiarizer");
    const std::vector<TimedEmbedding> timed = {embedding(0, 0, 0), embedding(0, 1, 1), embedding(1, 2, 2)};
    const auto listed = buildPublicChunkEmbeddings(timed, {1, -2, 0}, logger);
    ASSERT_EQ(listed.size(), 3u);
    // Speaker ids count from one while clusters count from zero, so cluster 1 becomes S2.
    EXPECT_EQ(listed[0], (ChunkEmbedding{"S2", 0, 0, 0, 10, timed[0].embedding256, timed[0].rho128}));
    EXPECT_EQ(listed[1].speakerId, "");  // no cluster: no speaker
    EXPECT_EQ(listed[2].speakerId, "S1");
    EXPECT_EQ(listed[2].speakerIndex, 2);

    // A length mismatch empties the whole list instead of pairing the first two, since the entries
    // could then carry the wrong speakers.
    EXPECT_TRUE(buildPublicChunkEmbeddings(timed, {0, 1}, logger).empty());
    EXPECT_EQ(log.messages("OfflineDiarizer"),
              std::vector<std::string>{"buildPublicChunkEmbeddings: timedEmbeddings.count (3) != assignments.count "
                                       "(2); chunkEmbeddings will be empty"});
}

TEST(OfflineClusteringStage, ClustersAPreparedDiarizationIntoSpeakerSegments) {
    // Four windows, the speakers alternating: A, B, A, B.
    const auto input = prepared({embedding(0, 0, 0, 0), embedding(1, 0, 1, 1), embedding(2, 0, 0, 2),
                                 embedding(3, 0, 1, 3)},
                                4);
    testsupport::CategoryLog log;
    const auto result = runCluster(input, OfflineDiarizerConfig::default_());
    EXPECT_EQ(speakers(result), (std::vector<std::string>{"S1", "S2", "S1", "S2"}));
    EXPECT_FLOAT_EQ(result.segments[3].startTimeSeconds(), 30.0f);
    EXPECT_FLOAT_EQ(result.segments[3].endTimeSeconds(), 40.0f);
    ASSERT_TRUE(result.speakerDatabase);
    EXPECT_EQ(result.speakerDatabase->size(), 2u);
    // The mean of A's two embeddings is about 1 at index 0 with 0.025 at indices 100 and 102.
    // Scaled to unit length the first value would be about 0.9994, still within the tolerance.
    EXPECT_NEAR(result.speakerDatabase->at("S1")[0], 1.0f, 1e-3);  // A's direction
    // Chunk embeddings are left out unless exposeChunkEmbeddings is set, as a later test does.
    EXPECT_FALSE(result.chunkEmbeddings);

    const auto messages = log.messages("OfflineDiarizer");
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0], "Clustering will use 4/4 embeddings (NaN filtered)");
    // The elapsed time in this line varies from run to run, so only its beginning and its end are
    // compared.
    EXPECT_EQ(messages[1].rfind("Clustering completed in ", 0), 0u);
    EXPECT_NE(messages[1].find("s with 2 centroids (assignment histogram: [0: 2, 1: 2])"), std::string::npos);

    ASSERT_TRUE(result.timings);
    const auto& timings = *result.timings;
    EXPECT_EQ(timings.modelCompilationSeconds(), 1.25);
    EXPECT_EQ(timings.audioLoadingSeconds(), 0.5);
    EXPECT_EQ(timings.segmentationSeconds(), 2);
    EXPECT_EQ(timings.embeddingExtractionSeconds(), 3);
    // The clustering time is measured, so the total is checked relative to it. Model compilation
    // (1.25) and audio loading (0.5) are not part of the sum.
    EXPECT_DOUBLE_EQ(timings.totalInferenceSeconds(), 5 + timings.speakerClusteringSeconds());
    EXPECT_GE(timings.postProcessingSeconds(), 1.0);  // the second second of preparation outside the stages

    // Nothing was consumed: the same preparation clusters again to the same speakers.
    EXPECT_EQ(speakers(runCluster(input, OfflineDiarizerConfig::default_())), speakers(result));

    // Stage durations longer than the preparation's wall clock: post-processing is 0, not negative.
    auto overlapping = input;
    overlapping.prepareWallSeconds = 1;
    EXPECT_EQ(runCluster(overlapping, OfflineDiarizerConfig::default_()).timings->postProcessingSeconds(), 0);
}

TEST(OfflineClusteringStage, TrainingFallsBackToEveryEmbedding) {
    struct Case {
        const char* name;
        std::vector<TimedEmbedding> embeddings;
        std::string line;
        // Left empty when a case checks only the log line and makes no statement about the
        // segments.
        std::vector<std::string> speakers;
    };
    auto broken = embedding(1, 0, 1);
    broken.embedding256[9] = static_cast<float>(nan);
    auto alsoBroken = embedding(0, 0, 0);
    alsoBroken.embedding256[9] = static_cast<float>(nan);
    const std::vector<Case> cases = {
        {"one embedding: one speaker", {embedding(0, 0, 0)}, "Clustering will use 1/1 embeddings (NaN filtered)", {"S1"}},
        // The NaN embedding is still assigned, to the first centroid of equal (NaN) scores, so its
        // window joins the first one's segment.
        {"one broken embedding", {embedding(0, 0, 0), broken}, "Clustering will use 1/2 embeddings (NaN filtered)",
         {"S1"}},
        {"every embedding broken", {alsoBroken, broken}, "Clustering will use 2/2 embeddings (NaN filtered)", {}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        testsupport::CategoryLog log;
        // There are always two windows, so in the case with a single embedding window 1 has only
        // zero weights and adds no segment.
        const auto result = runCluster(prepared(test.embeddings, 2), OfflineDiarizerConfig::default_());
        EXPECT_EQ(log.messages("OfflineDiarizer").front(), test.line);
        if (!test.speakers.empty()) {
            EXPECT_EQ(speakers(result), test.speakers);
        }
    }
}

TEST(OfflineClusteringStage, ConstrainsSpeakerCountsAndAssignmentsWithinAWindow) {
    // Three speakers, one window each, then a window where A and B speak together.
    const std::vector<TimedEmbedding> three = {embedding(0, 0, 0, 0), embedding(1, 0, 1, 1), embedding(2, 0, 2, 2),
                                               embedding(3, 0, 0, 3), embedding(3, 1, 1, 4)};
    auto config = OfflineDiarizerConfig::default_();
    // Needed below to see which embeddings were left without a speaker; the segments alone would
    // not show it.
    config.exposeChunkEmbeddings = true;
    const auto free = runCluster(prepared(three, 4), config);
    EXPECT_EQ(free.speakerDatabase->size(), 3u);

    // Exactly two speakers: k-means replaces the clustering, and its centroids are used.
    testsupport::CategoryLog log;
    // withSpeakersExactly returns a changed copy. The original config keeps no speaker count,
    // which the run after log.clear() relies on.
    const auto two = runCluster(prepared(three, 4), config.withSpeakersExactly(2));
    EXPECT_EQ(two.speakerDatabase->size(), 2u);
    ASSERT_EQ(two.chunkEmbeddings->size(), 5u);
    EXPECT_FALSE(log.messages("SpeakerCountConstraints").empty());
    log.clear();
    runCluster(prepared(three, 4), config);
    EXPECT_TRUE(log.messages("SpeakerCountConstraints").empty());  // no count configured: no constraints

    // Two speakers, but three local speakers in window 0 (the third a copy of A): one of them is left
    // without a cluster by the one-to-one assignment, and its window slot stays unassigned.
    const std::vector<TimedEmbedding> crowded = {embedding(0, 0, 0, 0), embedding(0, 1, 1, 1), embedding(0, 2, 0, 2),
                                                 embedding(1, 0, 1, 3), embedding(2, 0, 0, 4)};
    // Window 0 offers the slots A, B and A to two clusters, so a one-to-one assignment can serve
    // only two of them. Windows 1 and 2 have one slot each and lose nothing.
    const auto constrained = runCluster(prepared(crowded, 3), config);
    int withoutCluster = 0;
    // An empty id adds 1. The test counts instead of naming the entry, since either copy of A
    // could be the one left over.
    for (const auto& entry : *constrained.chunkEmbeddings) withoutCluster += entry.speakerId.empty();
    EXPECT_EQ(withoutCluster, 1);
    config.clustering.constrainedAssignment = false;
    const auto unconstrained = runCluster(prepared(crowded, 3), config);
    for (const auto& entry : *unconstrained.chunkEmbeddings) EXPECT_FALSE(entry.speakerId.empty());
    // Without the one-to-one rule both copies of A in window 0 may share a cluster.
    EXPECT_EQ((*unconstrained.chunkEmbeddings)[0].speakerId, (*unconstrained.chunkEmbeddings)[2].speakerId);
}

TEST(OfflineClusteringStage, ManagerNeedsModelsAndEmbeddings) {
    const auto input = prepared({embedding(0, 0, 0)}, 1);
    OfflineDiarizerManager manager;
    try {
        manager.cluster(input);
        // Reached only if nothing was thrown; without it a call that succeeds would pass the test
        // unnoticed.
        FAIL() << "clustered without models";
    } catch (const OfflineDiarizationError& error) {
        EXPECT_EQ(error.kind(), OfflineDiarizationError::Kind::modelNotLoaded);
        EXPECT_EQ(error.text(), "offline-diarizer");
    }
    manager.initialize(handModels());
    EXPECT_EQ(speakers(manager.cluster(input)), std::vector<std::string>{"S1"});
    try {
        // The models are loaded by now, so this failure is about the empty preparation and must be
        // reported as a different kind.
        manager.cluster(prepared({}, 1));
        FAIL() << "clustered without embeddings";
    } catch (const OfflineDiarizationError& error) {
        EXPECT_EQ(error.kind(), OfflineDiarizationError::Kind::noSpeechDetected);
    }
}

// A and B speak at length; B comes back for 1.4 s alone, too short for an embedding in any window.
TEST(OfflineClusteringStage, ReembedsWhatNoClusterVotedForOnCodedSpeech) {
    // Declared before the models so that it is destroyed after them, since they are loaded from
    // this folder.
    const testsupport::TemporaryDirectory folder;
    OfflineDiarizerModels models;
    models.segmentationModel = testsupport::codedOfflineSegmentationModel().load(folder.path());
    models.fbankModel = testsupport::codedFbankModel().load(folder.path());
    models.embeddingModel = testsupport::codedOfflineEmbeddingModel().load(folder.path());
    models.pldaRhoModel = testsupport::codedPldaRhoModel().load(folder.path());
    models.pldaPsi = testsupport::codedPldaPsi();
    const auto samples = testsupport::CodedSpeakers().turn(2, 0, 12).turn(5, 14, 25).turn(5, 34, 35.4).length(40).samples();
    auto config = OfflineDiarizerConfig::default_();
    PreparedDiarization input;
    // The source has to be set before segmentation, which reads from it. It also stays in the
    // preparation, the only argument that brings audio into cluster.
    input.audioSource = std::make_shared<ArrayAudioSampleSource>(samples);
    input.segmentation = OfflineSegmentationProcessor().process(
        *input.audioSource, *models.segmentationModel, config,
        [](const SegmentationChunk&) { return SegmentationChunkContinuation::proceed; });
    // Extraction takes the segmentation as input and so has to follow it. The short third turn
    // gets no embedding here, which leaves its segment without a vote in the clustering.
    input.timedEmbeddings =
        OfflineEmbeddingExtractor(models.fbankModel, models.embeddingModel, PLDATransform(models.pldaRhoModel, models.pldaPsi),
                                  config)
            .extractEmbeddings(samples, input.segmentation);

    // Describes segments as id and whole seconds. Rounding turns the end at 35.4 s into 35 and
    // absorbs small shifts from the frame grid.
    const auto turns = [](const DiarizationResult& result) {
        std::vector<std::string> described;
        for (const auto& segment : result.segments) {
            described.push_back(segment.speakerId() + " " + std::to_string(std::lround(segment.startTimeSeconds())) + "-" +
                                std::to_string(std::lround(segment.endTimeSeconds())));
        }
        return described;
    };
    const AppLogger logger("OfflineDiarizer");
    // Without re-embedding the tie-break gives the short turn to S1.
    EXPECT_EQ(turns(cluster(input, config, models, logger)), (std::vector<std::string>{"S1 0-12", "S2 14-25", "S1 34-35"}));
    // The only change between the two runs. The same preparation is clustered again, and just the
    // last turn moves from S1 to S2.
    config.zeroVoteReembed.enabled = true;
    testsupport::CategoryLog log;
    EXPECT_EQ(turns(cluster(input, config, models, logger)), (std::vector<std::string>{"S1 0-12", "S2 14-25", "S2 34-35"}));
    const auto lines = log.messages("OfflineReconstruction");
    ASSERT_FALSE(lines.empty());
    // The cosines are listed in speaker order: 0 with S1 and 1 with S2. They show that the turn
    // moved because of its own audio and not through another tie-break.
    EXPECT_NE(lines.back().find("]: assigned S2 (cosines [0.000, 1.000])"), std::string::npos) << lines.back();
}

}  // namespace
}  // namespace sonavox
