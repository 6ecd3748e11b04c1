/*
 * Pins the value types of the diarizer: configuration defaults, the arithmetic of the stage
 * timings, the JSON form of timings and chunk embeddings, and the identity of segments. The JSON
 * tests encode to an ordered document to compare the exact text, then parse it again, alter single
 * keys and decode. Together they fix a strict contract: unknown keys are ignored, missing keys and
 * fractional indexes are refused, and numbers that JSON cannot express fail on encoding.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <functional>
#include <limits>
#include <vector>

#include "Sonavox/Diarizer/Core/ChunkEmbedding.hpp"
#include "Sonavox/Diarizer/Core/DiarizerConfig.hpp"
#include "Sonavox/Diarizer/Core/PipelineTimings.hpp"
#include "Sonavox/Diarizer/Core/TimedSpeakerSegment.hpp"
#include "platform/Foundation/JSONDecoding.hpp"
#include "platform/Foundation/JSONEncoding.hpp"

namespace sonavox {
namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

TEST(DiarizerConfig, DefaultsInFieldOrder) {
    const auto& config = DiarizerConfig::default_();
    // The positional list pins the order of the fields along with their values: exchanging two
    // fields with different defaults breaks the comparison.
    EXPECT_EQ(config, (DiarizerConfig{0.7f, 1.0f, 2.0f, 0.5f, -1, 10.0f, false, 10.0f, 0.0f}));
    EXPECT_EQ(config, DiarizerConfig{});
}

TEST(PipelineTimings, TotalsShares) {
    // The arguments are compilation, audio loading, segmentation, embedding, clustering and
    // post-processing. Inference is the middle three, 3 + 4 + 5 = 12, and the total is 21.
    const PipelineTimings timings(1, 2, 3, 4, 5, 6);
    EXPECT_EQ(timings.totalInferenceSeconds(), 12);
    EXPECT_EQ(timings.totalProcessingSeconds(), 21);
    const auto shares = timings.stagePercentages();
    ASSERT_EQ(shares.size(), 6u);
    // 2 / 21 * 100.
    EXPECT_NEAR(shares.at("Audio Loading"), 9.5238, 1e-4);
    EXPECT_NEAR(shares.at("Post Processing"), 6.0 / 21 * 100, 1e-12);
    // Shares need a total above zero. Six zeros have none, a NaN stage makes the sum NaN, and -5
    // cancels the five ones to exactly 0; each gives an empty map instead of a division.
    EXPECT_TRUE(PipelineTimings(0, 0, 0, 0, 0, 0).stagePercentages().empty());
    EXPECT_TRUE(PipelineTimings(nan, 1, 1, 1, 1, 1).stagePercentages().empty());
    EXPECT_TRUE(PipelineTimings(-5, 1, 1, 1, 1, 1).stagePercentages().empty());
}

TEST(PipelineTimings, BottleneckIsTheLongestEarliestStage) {
    // The results fit a scan that starts at the first stage and moves on when a later one is
    // strictly greater: of the two 7s the earlier wins, and six zeros leave the first stage.
    const std::pair<PipelineTimings, const char*> cases[] = {
        {PipelineTimings(1, 2, 3, 4, 5, 6), "Post Processing"},
        {PipelineTimings(0, 0, 0, 0, 0, 0), "Model Compilation"},
        {PipelineTimings(1, 7, 3, 7, 5, 6), "Audio Loading"},
        {PipelineTimings(1, 2, nan, 4, 3, 1), "Embedding Extraction"},
        // A NaN first stage is never replaced; a NaN later stage never replaces a number.
        {PipelineTimings(nan, 2, 3, 4, 5, 6), "Model Compilation"},
        {PipelineTimings(1, nan, 0, 0, 0, 0), "Model Compilation"},
        {PipelineTimings(0, 0, 0, 0, 9, 0), "Speaker Clustering"},
    };
    for (const auto& [timings, expected] : cases) EXPECT_EQ(timings.bottleneckStage(), expected);
}

TEST(PipelineTimings, JSONKeepsKeyOrderAndStoredTotals) {
    // The ordered variant keeps insertion order, whereas plain nlohmann::json sorts its keys and
    // would hide a wrong order.
    const nlohmann::ordered_json encoded = PipelineTimings(1, 2, 3, 4, 5, 6.5);
    EXPECT_EQ(encoded.dump(),
              R"({"modelCompilationSeconds":1.0,"audioLoadingSeconds":2.0,"segmentationSeconds":3.0,)"
              R"("embeddingExtractionSeconds":4.0,"speakerClusteringSeconds":5.0,"postProcessingSeconds":6.5,)"
              R"("totalInferenceSeconds":12.0,"totalProcessingSeconds":21.5})");
    auto stored = nlohmann::json::parse(encoded.dump());
    // The stored total differs from the sum of the stages, 21.5, so reading back 99 proves that
    // decoding takes the stored value and does not add up again.
    stored["totalProcessingSeconds"] = 99;
    stored["unknown"] = "ignored";
    const auto decoded = stored.get<PipelineTimings>();
    EXPECT_EQ(decoded.totalProcessingSeconds(), 99);
    EXPECT_EQ(decoded.totalInferenceSeconds(), 12);
    EXPECT_EQ(decoded.postProcessingSeconds(), 6.5);
    // The total could be computed from the stages, yet its key is required.
    stored.erase("totalInferenceSeconds");
    EXPECT_THROW(stored.get<PipelineTimings>(), platform::foundation::DecodingError);
}

TEST(ChunkEmbedding, JSONRoundTripRequiresEveryKey) {
    const ChunkEmbedding embedding{"S2", 7, 1, 35.0, 45.5, {0.25f, -0.1f}, {1.5, -2.0}};
    const nlohmann::ordered_json encoded = embedding;
    // -0.1 is a float here; widened to double it would print as -0.10000000149011612, so the
    // encoder has to write the short form of the float.
    EXPECT_EQ(encoded.dump(), R"({"speakerId":"S2","chunkIndex":7,"speakerIndex":1,"startTimeSeconds":35.0,)"
                              R"("endTimeSeconds":45.5,"embedding256":[0.25,-0.1],"rho128":[1.5,-2.0]})");
    auto stored = nlohmann::json::parse(encoded.dump());
    stored["extra"] = true;
    EXPECT_EQ(stored.get<ChunkEmbedding>(), embedding);
    for (const char* key : {"speakerId", "chunkIndex", "speakerIndex", "startTimeSeconds", "endTimeSeconds",
                            "embedding256", "rho128"}) {
        // A fresh copy per key, so that exactly one key is missing each time.
        auto missing = stored;
        missing.erase(key);
        EXPECT_THROW(missing.get<ChunkEmbedding>(), platform::foundation::DecodingError) << key;
    }
    // nlohmann's own conversion would cut 1.5 down to 1 without an error; the decoder must refuse
    // it.
    stored["chunkIndex"] = 1.5;
    EXPECT_THROW(stored.get<ChunkEmbedding>(), platform::foundation::DecodingError);
}

TEST(DiarizationJSON, NumbersJSONCannotHoldAreRefusedRatherThanWrittenAsNull) {
    // By default nlohmann writes NaN and infinity as null, which could not be decoded as a number
    // later.
    constexpr double infinity = std::numeric_limits<double>::infinity();
    using platform::foundation::EncodingError;
    // Declared outside the checks so that the conversion runs within the assignment that is
    // expected to throw.
    nlohmann::ordered_json encoded;
    EXPECT_THROW(encoded = PipelineTimings(nan, 1, 1, 1, 1, 1), EncodingError);
    EXPECT_THROW(encoded = PipelineTimings(1, 1, 1, 1, 1, -infinity), EncodingError);
    const ChunkEmbedding valid{"S1", 0, 0, 1.0, 2.0, {0.5f}, {0.5}};
    for (const auto& change : std::vector<std::function<void(ChunkEmbedding&)>>{
             [](ChunkEmbedding& e) { e.startTimeSeconds = nan; },
             [](ChunkEmbedding& e) { e.endTimeSeconds = infinity; },
             [](ChunkEmbedding& e) { e.embedding256.push_back(std::numeric_limits<float>::quiet_NaN()); },
             [](ChunkEmbedding& e) { e.rho128.push_back(-infinity); }}) {
        // Each change spoils one place of a valid copy, in a plain field or inside an array.
        auto embedding = valid;
        change(embedding);
        EXPECT_THROW(encoded = embedding, EncodingError);
    }
    // EXPECT_THROW checks the type alone, so the message needs a catch.
    try {
        encoded = PipelineTimings(1, infinity, 1, 1, 1, 1);
        ADD_FAILURE() << "encoded " << encoded.dump();
    } catch (const EncodingError& error) {
        EXPECT_STREQ(error.what(), "Unable to encode Double.inf directly in JSON.");
    }
}

TEST(TimedSpeakerSegment, EverySegmentIsItsOwnAndDurationIsUnclamped) {
    const TimedSpeakerSegment first("1", {0.5f}, 2.0f, 1.5f, 0.9f);
    const TimedSpeakerSegment second("1", {0.5f}, 2.0f, 1.5f, 0.9f);
    EXPECT_NE(first.id(), second.id());
    // The end lies before the start, and the difference 1.5 - 2.0 is returned as it is, not raised
    // to 0.
    EXPECT_EQ(first.durationSeconds(), -0.5f);
    EXPECT_EQ(first.speakerId(), "1");
    EXPECT_EQ(first.qualityScore(), 0.9f);
}

}  // namespace
}  // namespace sonavox
