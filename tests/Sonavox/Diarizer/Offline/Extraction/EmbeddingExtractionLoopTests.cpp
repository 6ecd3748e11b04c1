/*
 * Runs the embedding extraction loop from segmentation chunks to finished embeddings, mostly on
 * scripted models whose outputs reveal their inputs. Chunks come from a pull source; their masks
 * are filtered, the audio window goes through FBANK, the mask and features through the embedding
 * model, and the results through PLDA in batches. Because a window's first sample encodes its
 * start second and the second embedding value sums the weights, results can be traced back to
 * chunk and mask. The last test uses coded models with real segmentation output and compares the
 * streaming and in-memory overloads.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stop_token>
#include <string>
#include <vector>

#include "Sonavox/Diarizer/Offline/Extraction/OfflineEmbeddingExtractor.hpp"
#include "Sonavox/Diarizer/Offline/Segmentation/OfflineSegmentationProcessor.hpp"
#include "Sonavox/Shared/ArrayAudioSampleSource.hpp"
#include "platform/Concurrency/CancellationError.hpp"
#include "platform/CoreML/MLModel.hpp"
#include "platform/CoreML/MLMultiArray.hpp"
#include "tests/support/CategoryLog.hpp"
#include "tests/support/CodedOfflineDiarizer.hpp"
#include "tests/support/CodedSpeakers.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace sonavox {
namespace {

using platform::coreml::MLFeatureValue;
using platform::coreml::MLMultiArray;
using testsupport::FixtureModel;
using Type = FixtureModel::DataType;
using Shape = std::vector<std::int64_t>;
using Rows = std::vector<std::vector<float>>;

// Scripted models: FBANK answers the window's first sample; the embedding is [that sample, the
// weights' sum, 0, ...]; PLDA copies the embedding's first two values. Every call is recorded.
struct LoopModels {
    // Includes the warm-up prediction, so expected values are written as 1 + n.
    std::int64_t fbankPredictions = 0;
    // One entry per call of the embedding model, the warm-up first, so back() is the mask of the
    // latest embedding.
    std::vector<std::vector<float>> weightsFed;
    // Row count of each PLDA call, warm-up calls included.
    std::vector<std::int64_t> pldaBatches;

    // The scripts capture this, so the LoopModels object must outlive the extractor it hands out.
    // Records add up over several extractors made from one object; a test that needs fresh counts
    // makes a new object.
    OfflineEmbeddingExtractor extractor(OfflineDiarizerConfig config = OfflineDiarizerConfig::default_()) {
        const auto fbank = FixtureModel("FBank")
                               .input("audio", Type::float32, {1, 1, 160000})
                               .output("fbank_features", Type::float32, {1, 1})
                               .scripted([this](const FixtureModel::Features& inputs, platform::coreml::MLState*) {
                                   ++fbankPredictions;
                                   auto value = std::make_shared<MLMultiArray>(Shape{1, 1}, Type::float32);
                                   // The window's first sample becomes the feature, which the
                                   // embedding script then copies into value 0.
                                   value->set(0, inputs.at("audio").multiArrayValue()->get(0));
                                   FixtureModel::Features out;
                                   out.emplace("fbank_features", MLFeatureValue(value));
                                   return out;
                               });
        const auto embedding = FixtureModel("Embedding")
                                   .input("fbank_features", Type::float32, {1, 1})
                                   .input("weights", Type::float32, {1, 589})
                                   .output("embedding", Type::float32, {1, 256})
                                   .scripted([this](const FixtureModel::Features& inputs, platform::coreml::MLState*) {
                                       const auto weights = inputs.at("weights").multiArrayValue()->floats();
                                       weightsFed.push_back(weights);
                                       auto vector = std::make_shared<MLMultiArray>(Shape{1, 256}, Type::float32);
                                       vector->set(0, inputs.at("fbank_features").multiArrayValue()->get(0));
                                       float sum = 0;
                                       for (const float w : weights) sum += w;
                                       // For a mask of zeros and ones on 589 frames, the sum is
                                       // the number of active frames, such as 118.
                                       vector->set(1, sum);
                                       FixtureModel::Features out;
                                       out.emplace("embedding", MLFeatureValue(vector));
                                       return out;
                                   });
        // The batch dimension accepts 1 to 32 rows, which is why the batching test sees 70
        // embeddings split into 32, 32 and 6.
        const auto plda = FixtureModel("PldaRho")
                              .rangedInput("embedding", Type::float32, {1, 256}, {{1, 32}, {256, 256}})
                              .output("rho", Type::float32, {1, 128})
                              .scripted([this](const FixtureModel::Features& inputs, platform::coreml::MLState*) {
                                  const auto embedding = inputs.at("embedding").multiArrayValue();
                                  const std::int64_t n = embedding->shape()[0];
                                  pldaBatches.push_back(n);
                                  auto rho = std::make_shared<MLMultiArray>(Shape{n, 128}, Type::float32);
                                  for (std::int64_t r = 0; r < n; ++r) {
                                      // Rows are copied one by one, so a result attached to the
                                      // wrong embedding would show a wrong start second in
                                      // rho128[0].
                                      rho->set({r, 0}, embedding->get({r, 0}));
                                      rho->set({r, 1}, embedding->get({r, 1}));
                                  }
                                  FixtureModel::Features out;
                                  out.emplace("rho", MLFeatureValue(rho));
                                  return out;
                              });
        return OfflineEmbeddingExtractor(fbank, embedding, PLDATransform(plda, {}), std::move(config));
    }
};

// 60 s at 16 kHz; sample i holds 1 + i / 16000, so a window's first sample tells its start.
const ArrayAudioSampleSource& minute() {
    // Built on first use and shared by the tests, since it holds 960,000 samples.
    static const ArrayAudioSampleSource audio = [] {
        std::vector<float> samples(60 * 16000);
        // Integer division makes the signal a staircase: samples 0 to 15999 hold 1, sample 16000
        // holds 2, and a window starting at 5 s begins with 6.
        for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = 1 + static_cast<float>(i / 16000);
        return ArrayAudioSampleSource(std::move(samples));
    }();
    return audio;
}

// F frames of S speakers; speaker s is active on the frame ranges given for it ([first, last]).
Rows masks(std::size_t frames, const std::vector<std::vector<std::pair<int, int>>>& active) {
    // Both ends of a range are included, so {0, 116} sets 117 frames. Ranges must lie within the
    // given number of frames, as the index is not checked.
    Rows rows(frames, std::vector<float>(active.size(), 0.0f));
    for (std::size_t s = 0; s < active.size(); ++s) {
        for (const auto& [first, last] : active[s]) {
            for (int f = first; f <= last; ++f) rows[static_cast<std::size_t>(f)][s] = 1;
        }
    }
    return rows;
}

// Hands out the chunks one at a time and then nullopt, which ends the loop. The position sits
// behind a shared pointer, so copies of the closure advance together and a source can be read
// through once; each call under test therefore gets a new one.
OfflineEmbeddingExtractor::ChunkSource stream(std::vector<SegmentationChunk> chunks) {
    auto remaining = std::make_shared<std::vector<SegmentationChunk>>(std::move(chunks));
    auto next = std::make_shared<std::size_t>(0);
    return [remaining, next]() -> std::optional<SegmentationChunk> {
        if (*next >= remaining->size()) return std::nullopt;
        return (*remaining)[(*next)++];
    };
}

// The chunks are written as index, start second, frame duration, an empty field and the mask rows.
// A frame duration of 0 makes the loop derive it from the window.
TEST(EmbeddingExtractionLoop, KeepsMasksWithEnoughCleanFrames) {
    LoopModels models;
    testsupport::CategoryLog log;
    // Speaker 0: 117 frames (below 0.2 x 589 = 117.8); speaker 1: 118 frames; speaker 2 only where
    // speaker 0 also speaks. Frame duration 0: 10 s / 589 frames.
    const auto results = models.extractor().extractEmbeddings(
        minute(), stream({{0, 0.0, 0.0, {}, masks(589, {{{0, 116}}, {{200, 317}}, {{50, 60}}})}}));
    ASSERT_EQ(results.size(), 1u);
    const auto& kept = results[0];
    EXPECT_EQ(kept.chunkIndex, 0);
    EXPECT_EQ(kept.speakerIndex, 1);
    EXPECT_EQ(kept.startFrame, 200);
    // endFrame is the last active frame, while endTime is that frame's end: 318 x 10/589, about
    // 5.40 s, not 317 x 10/589.
    EXPECT_EQ(kept.endFrame, 317);
    EXPECT_DOUBLE_EQ(kept.startTime, 10.0 / 589 * 200);
    EXPECT_DOUBLE_EQ(kept.endTime, 10.0 / 589 * 318);
    EXPECT_EQ(kept.embedding256[1], 118.0f);  // the mask went in unchanged (589 frames)
    EXPECT_EQ(kept.rho128[0], 1.0);           // the window at 0 s
    EXPECT_EQ(kept.rho128[1], 118.0);
    EXPECT_EQ(models.weightsFed.back(), kept.frameWeights);
    const auto messages = log.messages("OfflineEmbedding");
    // Both dropped speakers count as empty. Speaker 0 keeps 106 clean frames after the 11 shared
    // ones are removed, and its full 117 are still under the limit; speaker 2 has no clean frame
    // and 11 in all.
    EXPECT_NE(std::find(messages.begin(), messages.end(),
                        "Embedding masks generated: 1 (meanActiveFrames=118.00, fallbackMasks=0, emptyMasks=2)"),
              messages.end());

    // Three seconds a mask (M = 177): 150 clean frames fall back to the full 200-frame mask, and
    // the overlap-only speaker has nothing to fall back on.
    log.clear();
    auto config = OfflineDiarizerConfig::default_();
    // At 10 s per 589 frames, 3 s are 176.7 frames, hence the limit of 177.
    config.embedding.minSegmentDurationSeconds = 3;
    const auto fallback = models.extractor(config).extractEmbeddings(
        minute(), stream({{0, 0.0, 10.0 / 589, {}, masks(589, {{{0, 199}}, {{150, 199}}})}}));
    ASSERT_EQ(fallback.size(), 1u);
    // A sum of 200 shows that the 50 overlapped frames were fed as well; the clean mask would give
    // 150.
    EXPECT_EQ(fallback[0].embedding256[1], 200.0f);
    const auto fallbackMessages = log.messages("OfflineEmbedding");
    EXPECT_NE(std::find(fallbackMessages.begin(), fallbackMessages.end(),
                        "Embedding masks generated: 1 (meanActiveFrames=200.00, fallbackMasks=1, emptyMasks=1)"),
              fallbackMessages.end());
}

// Four chunks, two of them skipped: chunk 0 has no mask rows and chunk 1 starts at 100 s, past the
// 60 s recording. Chunk 3 has NaN as its start.
TEST(EmbeddingExtractionLoop, SkipsChunksWithoutRowsOrAudio) {
    LoopModels models;
    const auto nan = std::numeric_limits<double>::quiet_NaN();
    const auto one = masks(589, {{{0, 588}}});
    const auto results = models.extractor().extractEmbeddings(
        minute(), stream({{0, 0.0, 0.0, {}, {}}, {1, 100.0, 0.0, {}, one}, {2, 5.0, 0.0, {}, one}, {3, nan, 0.0, {}, one}}));
    // The skipped chunks never reach the FBANK model.
    EXPECT_EQ(models.fbankPredictions, 1 + 2);  // the warm-up, then two windows
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].chunkIndex, 2);
    EXPECT_EQ(results[0].embedding256[0], 6.0f);  // the window at 5 s
    EXPECT_EQ(results[1].chunkIndex, 3);
    // With the NaN start replaced by 3 x 10 s, the window begins at second 30, where the samples
    // hold 31.
    EXPECT_EQ(results[1].embedding256[0], 31.0f);  // no offset: 10 s x chunk 3
    EXPECT_DOUBLE_EQ(results[1].startTime, 30.0);

    // The last window of the recording: the samples past the end stay zero.
    models.weightsFed.clear();
    // Just half a second (8,000 samples) of audio remains at 59.5 s, yet the chunk still yields an
    // embedding. Its first sample lies in second 59 and holds 60.
    const auto last = models.extractor().extractEmbeddings(minute(), stream({{0, 59.5, 0.0, {}, one}}));
    ASSERT_EQ(last.size(), 1u);
    EXPECT_EQ(last[0].embedding256[0], 60.0f);
}

TEST(EmbeddingExtractionLoop, ReusesEmbeddingsWithinOneFbankBatchOnly) {
    auto config = OfflineDiarizerConfig::default_();
    // With this strategy, a mask similar enough to an earlier one takes over that embedding
    // instead of running the model again.
    config.embedding.skipStrategy = EmbeddingSkipStrategy::maskSimilarity(0.9f);
    const auto same = masks(589, {{{0, 299}}});
    // The masks are identical but the windows start at 0 s and 2 s, so their first samples are 1
    // and 3. The value in a result tells whether it was reused or computed.
    const std::vector<SegmentationChunk> chunks = {{0, 0.0, 0.0, {}, same}, {1, 2.0, 0.0, {}, same}};

    LoopModels models;
    // The batch and skip summary goes to standard error, so capturing has to begin before the
    // call.
    testing::internal::CaptureStderr();
    const auto reused = models.extractor(config).extractEmbeddings(minute(), stream(chunks));
    const std::string standardError = testing::internal::GetCapturedStderr();
    ASSERT_EQ(reused.size(), 2u);
    EXPECT_EQ(models.weightsFed.size(), 1u + 1);  // the warm-up and one embedding
    // A newly computed embedding would hold 3 here.
    EXPECT_EQ(reused[1].embedding256[0], 1.0f);    // chunk 0's embedding
    EXPECT_NE(standardError.find("batches(fbank=1, plda=1), skipped=1/2\n"), std::string::npos) << standardError;

    // One window per FBANK batch: the cache is gone by the next chunk.
    config.embedding.batchSize = 1;
    LoopModels separate;
    const auto fresh = separate.extractor(config).extractEmbeddings(minute(), stream(chunks));
    EXPECT_EQ(separate.weightsFed.size(), 1u + 2);
    // Chunk 1 now has its own embedding, from the window at 2 s.
    EXPECT_EQ(fresh[1].embedding256[0], 3.0f);

    // Threshold 0 reuses even a mask of another length.
    config.embedding.batchSize = 32;
    // The second chunk has 300 frames instead of 589, with 151 of them active, and is still
    // accepted as similar at this threshold.
    config.embedding.skipStrategy = EmbeddingSkipStrategy::maskSimilarity(0);
    LoopModels any;
    const auto anyReuse = any.extractor(config).extractEmbeddings(
        minute(), stream({{0, 0.0, 0.0, {}, same}, {1, 2.0, 0.0, {}, masks(300, {{{0, 150}}})}}));
    EXPECT_EQ(any.weightsFed.size(), 1u + 1);
    EXPECT_EQ(anyReuse[1].embedding256[0], 1.0f);
}

// Checks that splitting the PLDA work into batches neither loses nor reorders results.
TEST(EmbeddingExtractionLoop, TransformsInPldaBatchesAndKeepsChunkOrder) {
    LoopModels models;
    std::vector<SegmentationChunk> chunks;
    // Two speakers share the ten frames without overlap, so 35 chunks give 70 embeddings: two full
    // batches of 32 and one of 6.
    for (int i = 0; i < 35; ++i) chunks.push_back({i, static_cast<double>(i), 1.0, {}, masks(10, {{{0, 4}}, {{5, 9}}})});
    const auto results = models.extractor().extractEmbeddings(minute(), stream(chunks));
    // Each transform warms the model up (one zero row) before its batch.
    EXPECT_EQ(models.pldaBatches, (std::vector<std::int64_t>{1, 32, 1, 32, 1, 6}));
    ASSERT_EQ(results.size(), 70u);
    for (std::size_t i = 0; i < results.size(); ++i) {
        // Results run by chunk and then by speaker, so result 7 is chunk 3, speaker 1.
        EXPECT_EQ(results[i].chunkIndex, static_cast<std::int64_t>(i / 2));
        EXPECT_EQ(results[i].speakerIndex, static_cast<std::int64_t>(i % 2));
        // Chunk c starts at second c, where the samples hold c + 1. A match across the batch
        // borders at 32 and 64 shows that rho rows return to their own embeddings.
        EXPECT_EQ(results[i].rho128[0], static_cast<double>(i / 2 + 1));
    }
    // Ten frames resampled onto 589 weights.
    EXPECT_EQ(models.weightsFed.back().size(), 589u);
    // The last mask fed belongs to speaker 1, active on frames 5 to 9, so it starts at 0 and ends
    // at 1 after resampling.
    EXPECT_EQ(models.weightsFed.back().front(), 0.0f);
    EXPECT_EQ(models.weightsFed.back().back(), 1.0f);

    testsupport::CategoryLog log;
    testing::internal::CaptureStderr();
    // A source that ends at once gives an empty result and a log message, but no summary on
    // standard error.
    EXPECT_TRUE(models.extractor().extractEmbeddings(minute(), stream({})).empty());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(log.messages("OfflineEmbedding").back(), "Embedding extractor produced no valid speaker masks");

    std::stop_source stop;
    // Stop is requested before the call, so the loop has to notice the token and throw rather than
    // return partial results.
    stop.request_stop();
    EXPECT_THROW(models.extractor().extractEmbeddings(minute(), stream(chunks), stop.get_token()),
                 platform::concurrency::CancellationError);
}

TEST(EmbeddingExtractionLoop, EmbedsCodedSpeakersFromTheSegmentation) {
    const testsupport::TemporaryDirectory folder;
    // The folder is declared first and so is destroyed last, after the models loaded through it.
    const auto segmentation = testsupport::codedOfflineSegmentationModel().load(folder.path());
    const OfflineEmbeddingExtractor extractor(testsupport::codedFbankModel().load(folder.path()),
                                              testsupport::codedOfflineEmbeddingModel().load(folder.path()),
                                              PLDATransform(testsupport::codedPldaRhoModel().load(folder.path()), {}),
                                              OfflineDiarizerConfig::default_());
    // Speaker 5 begins at 8, before speaker 2 ends at 12, so some windows hold both voices and the
    // loop has overlap to remove.
    const auto samples = testsupport::CodedSpeakers().turn(2, 0, 12).turn(5, 8, 25).samples();
    const ArrayAudioSampleSource audio(samples);
    std::vector<SegmentationChunk> chunks;
    const auto output = OfflineSegmentationProcessor().process(audio, *segmentation, OfflineDiarizerConfig::default_(),
                                                               [&](const SegmentationChunk& chunk) {
                                                                   // Chunks are copied as they arrive so that they can
                                                                   // be replayed through stream(), while the
                                                                   // processor's full output goes to the in-memory
                                                                   // overload below.
                                                                   chunks.push_back(chunk);
                                                                   return SegmentationChunkContinuation::proceed;
                                                               });
    const auto streamed = extractor.extractEmbeddings(audio, stream(chunks));
    ASSERT_GE(streamed.size(), 13u);
    for (const auto& embedding : streamed) {
        // Overlap frames are left out, so each embedding counts one coded speaker's frames only.
        int speakers = 0;
        // The first eight values each stand for one coded speaker; the comparison adds 1 for each
        // that is present.
        for (int k = 0; k < 8; ++k) speakers += embedding.embedding256[static_cast<std::size_t>(k)] > 0;
        EXPECT_EQ(speakers, 1) << "chunk " << embedding.chunkIndex << ", slot " << embedding.speakerIndex;
        // The coded PLDA map: rho[j] = e[2j] - e[2j + 1] + j / 256.
        const float two = embedding.embedding256[2];
        const float five = embedding.embedding256[5];
        // For j = 1 the map reads e[2] and e[3], and for j = 2 it reads e[4] and e[5]. Nobody
        // speaks as 3 or 4, so those terms are 0 and one value is left in each formula.
        EXPECT_FLOAT_EQ(static_cast<float>(embedding.rho128[1]), two + 1.0f / 256);
        EXPECT_FLOAT_EQ(static_cast<float>(embedding.rho128[2]), -five + 2.0f / 256);
    }
    // Exact equality is expected here: both overloads must feed the models the same windows and
    // masks in the same order.
    const auto inMemory = extractor.extractEmbeddings(samples, output);
    ASSERT_EQ(inMemory.size(), streamed.size());
    for (std::size_t i = 0; i < streamed.size(); ++i) {
        EXPECT_EQ(inMemory[i].embedding256, streamed[i].embedding256);
        EXPECT_EQ(inMemory[i].rho128, streamed[i].rho128);
        EXPECT_EQ(inMemory[i].startFrame, streamed[i].startFrame);
    }
}

}  // namespace
}  // namespace sonavox
