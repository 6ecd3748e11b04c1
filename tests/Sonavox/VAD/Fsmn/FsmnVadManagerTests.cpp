/*
 * Drives the segment detection with scripted models, so that each expected time follows from the
 * audio alone. A test lists runs of silence probabilities, audioOf turns them into samples, and
 * the two models pass each frame's first sample through to the manager as its silence score. Both
 * models also note the size of each input they get, which lets the tests check how audio is cut
 * into chunks and features into buckets. One frame is 160 samples and counts as 10 ms, so frame 29
 * stands at 290 ms.
 */
#include "Sonavox/VAD/Fsmn/FsmnVadManager.hpp"

#include <gtest/gtest.h>

#include <mutex>

#include "Sonavox/ASR/Parakeet/ASRError.hpp"
#include "platform/CoreML/MLModel.hpp"
#include "tests/support/FixtureModel.hpp"

namespace sonavox {
namespace {

using platform::coreml::MLMultiArray;
using platform::coreml::MLState;
using testsupport::FixtureModel;
using Type = FixtureModel::DataType;

constexpr std::int64_t frameSamples = 160;

// Frames of constant silence probability: (probability, frame count) runs, scaled down so that
// the waveform the preprocessor receives holds the probabilities themselves.
std::vector<float> audioOf(const std::vector<std::pair<float, int>>& runs, std::int64_t extraSamples = 0) {
    std::vector<float> audio;
    // The run {1, 100} becomes 16,000 samples of 1/32768. The division undoes the scaling by 32768
    // that the manager applies before the preprocessor.
    for (const auto& [silence, frames] : runs) audio.insert(audio.end(), frames * frameSamples, silence / 32768.0f);
    // The tail repeats the last value, so it continues the last run. back() on an empty vector is
    // undefined, hence the 0 for empty runs.
    audio.insert(audio.end(), static_cast<size_t>(extraSamples), audio.empty() ? 0.0f : audio.back());
    return audio;
}

// Scripted models: the preprocessor gives one frame per `samplesPerFrame` waveform values whose
// first feature is the frame's first value; the scorer's first column is that feature, the
// second 99.
class ScriptedFsmn {
public:
    explicit ScriptedFsmn(std::int64_t samplesPerFrame = frameSamples, std::string featuresName = "features",
                          std::string scoresName = "scores") {
        // The lambdas hold the record through this copy and not through `this`, so they stay valid
        // when a ScriptedFsmn is copied or destroyed. Copies of one object write to the same
        // record.
        auto shared = shared_;
        models_.preprocessor =
            FixtureModel("FsmnVadPreprocessor")
                .rangedInput("waveform", Type::float32, {1, 1}, {{1, 1}, {1, -1}})
                .output(featuresName, Type::float32, {1, 1, 400})
                .scripted([shared, samplesPerFrame, featuresName](const FixtureModel::Features& inputs, MLState*) {
                    const auto waveform = inputs.at("waveform").multiArrayValue();
                    const auto samples = waveform->shape()[1];
                    // Integer division drops an incomplete frame at the end: 420 samples give 2
                    // frames.
                    const auto frames = samples / samplesPerFrame;
                    auto features = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, frames, 400}, Type::float32);
                    for (std::int64_t t = 0; t < frames; ++t) {
                        features->data<float>()[t * 400] = waveform->data<float>()[t * samplesPerFrame];
                    }
                    const std::lock_guard lock(shared->mutex);
                    shared->chunkSizes.push_back(samples);
                    return FixtureModel::Features{{featuresName, features}};
                });
        // The scorer accepts 512 to 3072 frames, so the manager has to pad shorter features and
        // split longer ones before it calls this model.
        models_.scorer = FixtureModel("FsmnVad")
                             .rangedInput("feats", Type::float32, {1, 512, 400}, {{1, 1}, {512, 3072}, {400, 400}})
                             .output(scoresName, Type::float32, {1, 512, 2})
                             .scripted([shared, scoresName](const FixtureModel::Features& inputs, MLState*) {
                                 const auto feats = inputs.at("feats").multiArrayValue();
                                 const auto bucket = feats->shape()[1];
                                 auto scores = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, bucket, 2},
                                                                              Type::float32);
                                 for (std::int64_t i = 0; i < bucket; ++i) {
                                     scores->set({0, i, 0}, feats->get({0, i, 0}));
                                     // A manager that read this column by mistake would see 99 in
                                     // each frame instead of the scripted probability, and the
                                     // segment tests would fail.
                                     scores->set({0, i, 1}, 99);
                                 }
                                 const std::lock_guard lock(shared->mutex);
                                 shared->buckets.push_back(bucket);
                                 return FixtureModel::Features{{scoresName, scores}};
                             });
    }

    FsmnVadManager manager() const { return FsmnVadManager(models_); }
    std::vector<std::int64_t> chunkSizes() const {
        // The vector is copied for the caller while the lock is held, so a later prediction cannot
        // change what a test compares.
        const std::lock_guard lock(shared_->mutex);
        return shared_->chunkSizes;
    }
    std::vector<std::int64_t> buckets() const {
        const std::lock_guard lock(shared_->mutex);
        return shared_->buckets;
    }

private:
    struct Shared {
        std::mutex mutex;
        std::vector<std::int64_t> chunkSizes;
        std::vector<std::int64_t> buckets;
    };
    std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
    FsmnVadModels models_;
};

TEST(FsmnVadManagerTest, TurnsFrameProbabilitiesIntoSegments) {
    struct Case {
        const char* label;
        std::vector<std::pair<float, int>> runs;
        std::vector<FsmnVadSegment> segments;
    };
    // All runs here fit the 512-frame bucket, so the scorer also sees padded frames. They must add
    // no time: the audio that ends in speech has 150 frames and ends at 1500 ms. Its start is the
    // 15th speech frame, 64, less 35, which is 290 ms. In the look-back case frame 34 is the first
    // inactive one, frame 113 the 80th, and 113 - 70 gives 430 ms.
    const Case cases[] = {
        {"14 speech frames start nothing", {{1, 100}, {0, 14}, {1, 200}}, {}},
        // Starts 35 frames back. After an active frame a window of exactly 15 speech frames is
        // inactive, after an inactive one active: frames 115 to 118 alternate, and the end lies
        // 70 frames before the 80th inactive frame from 119.
        {"15 speech frames make a segment", {{1, 100}, {0.2f, 15}, {1, 200}}, {{790, 1280}}},
        {"the look-back stops at the start", {{0, 30}, {1, 200}}, {{0, 430}}},
        {"a pause shorter than 80 frames does not split", {{0, 50}, {1, 60}, {0, 50}, {1, 200}}, {{0, 1730}}},
        {"audio that ends in speech", {{1, 50}, {0, 100}}, {{290, 1500}}},
        {"nothing but silence", {{1, 500}}, {}},
    };
    for (const auto& testCase : cases) {
        // A new object for each case keeps the recorded sizes of one case out of the next.
        const ScriptedFsmn scripted;
        EXPECT_EQ(scripted.manager().detect(audioOf(testCase.runs)), testCase.segments) << testCase.label;
    }
    const ScriptedFsmn scripted;
    EXPECT_TRUE(scripted.manager().detect(std::vector<float>{}).empty());
    // Empty audio has to return before the preprocessor is called at all.
    EXPECT_TRUE(scripted.chunkSizes().empty());
}

TEST(FsmnVadManagerTest, CutsSegmentsAtSixtySecondsAcrossChunks) {
    // The first segment is cut after 6000 frames. The next one starts at frame 5966, which is 35
    // frames before frame 6001, so the two overlap by 340 ms.
    const ScriptedFsmn scripted;
    EXPECT_EQ(scripted.manager().detect(audioOf({{0, 6100}})),
              (std::vector<FsmnVadSegment>{{0, 60000}, {59660, 61000}}));
    // The second chunk starts two frames before the end of the first one's frames.
    EXPECT_EQ(scripted.chunkSizes(), (std::vector<std::int64_t>{488'320, 6100 * 160 - 488'000}));
    // The chunks hold 3052 and 3050 frames, and both are padded to 3072. Without the two repeated
    // frames that makes 3052 + 3048 = 6100.
    EXPECT_EQ(scripted.buckets(), (std::vector<std::int64_t>{3072, 3072}));
}

TEST(FsmnVadManagerTest, AddsNothingFromAFinalChunkOfTwoFrames) {
    const ScriptedFsmn scripted;
    EXPECT_EQ(scripted.manager().detect(audioOf({{0, 3052}}, 100)), (std::vector<FsmnVadSegment>{{0, 30520}}));
    // The second chunk starts at sample 488,000 of 488,420. Its 420 samples make two frames, both
    // already scored in the first chunk, so the end stays at 3052 frames or 30,520 ms.
    EXPECT_EQ(scripted.chunkSizes(), (std::vector<std::int64_t>{488'320, 420}));
}

TEST(FsmnVadManagerTest, PadsFeaturesToTheSmallestBucketAndSplitsOversizedOnes) {
    const ScriptedFsmn scripted;
    scripted.manager().detect(audioOf({{1, 100}}));
    scripted.manager().detect(audioOf({{1, 513}}));
    scripted.manager().detect(audioOf({{1, 2048}}));
    // 513 frames are one too many for 512 and move up to 1024, while 2048 frames fill their bucket
    // exactly. The sizes add up over the three calls because all managers share one record.
    EXPECT_EQ(scripted.buckets(), (std::vector<std::int64_t>{512, 1024, 2048}));

    // A preprocessor that gives more frames than the largest bucket holds.
    const ScriptedFsmn dense(frameSamples / 2);
    // At 80 samples per frame the 3052 * 160 samples give 6104 frames, scored as 3072 and 3032.
    // Time counts frames and not samples, so the end is 6104 * 10 ms.
    EXPECT_EQ(dense.manager().detect(audioOf({{0, 3052}})).back().endMs, 61040);
    EXPECT_EQ(dense.buckets(), (std::vector<std::int64_t>{3072, 3072}));
}

TEST(FsmnVadManagerTest, ReportsMissingModelOutputs) {
    const std::pair<ScriptedFsmn, const char*> cases[] = {
        {ScriptedFsmn(frameSamples, "feature_map"), "ASR processing failed: FSMN-VAD preprocessor produced no `features`"},
        {ScriptedFsmn(frameSamples, "features", "logits"), "ASR processing failed: FSMN-VAD scorer produced no `scores`"},
    };
    for (const auto& [scripted, description] : cases) {
        try {
            scripted.manager().detect(audioOf({{0, 100}}));
            // ADD_FAILURE does not leave the test, so the second case still runs when the first
            // one throws nothing.
            ADD_FAILURE() << description;
        } catch (const ASRError& error) {
            EXPECT_EQ(error.kind(), ASRError::Kind::processingFailed);
            EXPECT_STREQ(error.what(), description);
        }
    }
}

}  // namespace
}  // namespace sonavox
