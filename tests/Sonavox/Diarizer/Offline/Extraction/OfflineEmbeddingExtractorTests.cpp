/*
 * Tests the extractor's constructor, its single-span method and the weight resampling it relies
 * on. The constructor reads input shapes from the model descriptions and refuses models that lack
 * a needed input or output, so those tests use models whose predictions return nothing. The span
 * test instead scripts both models to record the audio and weights they are fed. The last test
 * checks the interpolation table by itself, with small inputs that can be worked out by hand.
 */
#include "Sonavox/Diarizer/Offline/Extraction/OfflineEmbeddingExtractor.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Sonavox/Diarizer/Offline/Core/OfflineDiarizationError.hpp"
#include "Sonavox/Diarizer/Offline/Extraction/WeightInterpolation.hpp"
#include "Sonavox/Shared/ArrayAudioSampleSource.hpp"
#include "platform/CoreML/MLModel.hpp"
#include "platform/CoreML/MLModelProgram.hpp"
#include "platform/CoreML/MLMultiArray.hpp"
#include "tests/support/CategoryLog.hpp"
#include "tests/support/FixtureModel.hpp"

namespace sonavox {
namespace {

using platform::coreml::MLFeatureValue;
using platform::coreml::MLMultiArray;
using testsupport::FixtureModel;
using Type = FixtureModel::DataType;
using Shape = std::vector<std::int64_t>;

// Enough for tests that look at model descriptions; a prediction would return no features.
FixtureModel::Features nothing(const FixtureModel::Features&, platform::coreml::MLState*) { return {}; }

// Does the same job as nothing() for a model that is built directly from a description instead of
// through FixtureModel.
class SilentProgram final : public platform::coreml::MLModelProgram {
public:
    std::map<std::string, MLFeatureValue> predict(const std::map<std::string, MLFeatureValue>&,
                                                  platform::coreml::MLState*) const override {
        return {};
    }
};

// `model`'s description with `input` accepting exactly `shapes` (the first is its shape).
std::shared_ptr<platform::coreml::MLModel> enumerated(const FixtureModel& model, const std::string& input,
                                                      const std::vector<Shape>& shapes) {
    // Works on a copy, so the fixture's own description stays as declared.
    auto description = model.description();
    for (auto& feature : description.inputs) {
        if (feature.name != input) continue;
        // The input must have been declared as a multiarray, since the constraint is dereferenced
        // unchecked. The list of shapes must not be empty either, because its first entry becomes
        // the default shape.
        auto& constraint = *feature.multiArrayConstraint;
        constraint.shape = shapes.front();
        constraint.shapeConstraint.type = platform::coreml::MLMultiArrayShapeConstraint::Type::enumerated;
        constraint.shapeConstraint.enumeratedShapes = shapes;
    }
    return std::make_shared<platform::coreml::MLModel>(description, std::make_shared<SilentProgram>());
}

// Adds the output that the constructor requires, so a case has to describe just its audio input.
// The fixture comes by value, which leaves the caller's copy free for reuse.
std::shared_ptr<platform::coreml::MLModel> fbankWith(FixtureModel model) {
    return model.output("fbank_features", Type::float32, {1, 4}).scripted(nothing);
}

// Supplies the feature input and the embedding output; the caller declares weights, the one part
// that differs between cases.
std::shared_ptr<platform::coreml::MLModel> embeddingWith(FixtureModel model) {
    return model.input("fbank_features", Type::float32, {1, 4}).output("embedding", Type::float32, {1, 256}).scripted(nothing);
}

// One row of the shape table: two models and a requested batch size, followed by what the
// extractor should report for them.
struct ShapeCase {
    const char* name;
    std::shared_ptr<platform::coreml::MLModel> fbank;
    std::shared_ptr<platform::coreml::MLModel> embedding;
    // The configured size; the extractor brings it into the range 1 to 32.
    std::int64_t batchSize;
    Shape fbankShape;
    // Can differ from the product or last dimension of fbankShape: a model declaring 200000 keeps
    // that shape, but the count is capped at the 160000-sample window.
    std::int64_t audioSamples;
    Shape weightShape;
    std::int64_t weightFrames;
    // Expected result for batchSize: 0 becomes 1, 64 becomes 32, and 8 stays 8.
    std::int64_t batchLimit;
};

TEST(OfflineEmbeddingExtractor, ReadsItsShapesFromTheModels) {
    const auto plainFbank = fbankWith(FixtureModel("FBank").input("audio", Type::float32, {1, 1, 160000}));
    const auto plainEmbedding = embeddingWith(FixtureModel("Embedding").input("weights", Type::float32, {1, 589}));
    // Zero stands for a dimension without a fixed size. In {1, 8000, 0} the last one takes the
    // 8000 before it, while {0, 0} has nothing to borrow, so the shape becomes {1, 1} and the
    // count falls back to 160000. With ranges alone, lower bounds 1, 0 and 0 give {1, 1, 160000}:
    // the middle one is raised to 1 and the last uses the window.
    const std::vector<ShapeCase> cases = {
        {"fixed shapes", plainFbank, plainEmbedding, 32, {1, 1, 160000}, 160000, {1, 589}, 589, 32},
        {"a flexible last dimension takes the one before it",
         fbankWith(FixtureModel("FBank").rangedInput("audio", Type::float32, {1, 8000, 0}, {{1, 1}, {8000, 8000}, {0, -1}})),
         plainEmbedding, 0, {1, 8000, 8000}, 8000, {1, 589}, 589, 1},
        // The count falls back to the window; the shape keeps the constraint's rank, raised to 1.
        {"no positive dimension: the window",
         fbankWith(FixtureModel("FBank").rangedInput("audio", Type::float32, {0, 0}, {{0, -1}, {0, -1}})), plainEmbedding,
         64, {1, 1}, 160000, {1, 589}, 589, 32},
        {"a constraint above the window is capped",
         fbankWith(FixtureModel("FBank").input("audio", Type::float32, {1, 1, 200000})), plainEmbedding, 8,
         {1, 1, 200000}, 160000, {1, 589}, 589, 8},
        {"enumerated shapes: the first",
         enumerated(FixtureModel("FBank").input("audio", Type::float32, {1}).output("fbank_features", Type::float32, {1, 4}),
                    "audio", {{1, 1, 80000}, {2, 1, 80000}}),
         enumerated(FixtureModel("Embedding")
                        .input("fbank_features", Type::float32, {1, 4})
                        .input("weights", Type::float32, {1})
                        .output("embedding", Type::float32, {1, 256}),
                    "weights", {{1, 294}, {1, 589}}),
         32,
         {1, 1, 80000}, 80000, {1, 294}, 294, 32},
        {"size ranges without a shape: lower bounds, else the fallback",
         fbankWith(FixtureModel("FBank").rangedInput("audio", Type::float32, {}, {{1, 32}, {0, 1}, {0, -1}})),
         embeddingWith(FixtureModel("Embedding").rangedInput("weights", Type::float32, {}, {{1, 1}, {0, -1}})), 32,
         {1, 1, 160000}, 160000, {1, 589}, 589, 32},
    };
    for (const auto& test : cases) {
        auto config = OfflineDiarizerConfig::default_();
        config.embedding.batchSize = test.batchSize;
        // The PLDA model may be null here because building the extractor does not run a transform.
        const OfflineEmbeddingExtractor extractor(test.fbank, test.embedding, PLDATransform(nullptr, {}), config);
        EXPECT_EQ(extractor.fbankInputShape(), test.fbankShape) << test.name;
        EXPECT_EQ(extractor.audioSampleCount(), test.audioSamples) << test.name;
        EXPECT_EQ(extractor.weightInputShape(), test.weightShape) << test.name;
        EXPECT_EQ(extractor.weightFrameCount(), test.weightFrames) << test.name;
        EXPECT_EQ(extractor.modelBatchLimit(), test.batchLimit) << test.name;
    }

    // Created after the loop, so the extractors built there leave no lines in the comparison
    // below.
    testsupport::CategoryLog log;
    OfflineEmbeddingExtractor(plainFbank, plainEmbedding, PLDATransform(nullptr, {}), OfflineDiarizerConfig::default_());
    EXPECT_EQ(log.messages("OfflineEmbedding"),
              (std::vector<std::string>{"Offline embedding configured with FBANK input audio[1\u00d71\u00d7160000] \u2192 "
                                        "fbank_features; embedding consumes fbank_features + weights[1\u00d7589] "
                                        "(frames=589), maxBatch=32, output=embedding"}));
}

// Each case breaks one part of the contract, except the first, which breaks them all. Its message
// names the audio input, which shows that this check comes first.
TEST(OfflineEmbeddingExtractor, RefusesModelsThatBreakTheContractInOrder) {
    // Kept as an unfinished fixture so that the "no features out" case can copy it and add a
    // wrongly named output.
    const auto audio = FixtureModel("FBank").input("audio", Type::float32, {1, 1, 160000});
    const auto goodFbank = fbankWith(audio);
    const auto goodEmbedding = embeddingWith(FixtureModel("Embedding").input("weights", Type::float32, {1, 589}));
    const std::vector<std::tuple<const char*, std::shared_ptr<platform::coreml::MLModel>,
                                 std::shared_ptr<platform::coreml::MLModel>, std::string>>
        cases = {
            {"no audio, and nothing else either",
             FixtureModel("FBank").input("samples", Type::float32, {1}).scripted(nothing),
             FixtureModel("Embedding").scripted(nothing),
             "FBANK model is missing `audio` multiarray input; required for offline pipeline"},
            {"audio without an array constraint",
             FixtureModel("FBank").scalarInput("audio", platform::coreml::MLFeatureType::double_).scripted(nothing),
             goodEmbedding, "FBANK model is missing `audio` multiarray input; required for offline pipeline"},
            {"no features out", FixtureModel(audio).output("features", Type::float32, {1}).scripted(nothing),
             goodEmbedding, "FBANK model missing `fbank_features` multiarray output"},
            {"no features in", goodFbank,
             FixtureModel("Embedding").input("weights", Type::float32, {1, 589}).output("embedding", Type::float32, {1, 256}).scripted(nothing),
             "Embedding model missing `fbank_features` multiarray input"},
            {"no weights", goodFbank,
             FixtureModel("Embedding").input("fbank_features", Type::float32, {1, 4}).output("embedding", Type::float32, {1, 256}).scripted(nothing),
             "Embedding model missing `weights` multiarray input"},
            {"no embedding out", goodFbank,
             FixtureModel("Embedding").input("fbank_features", Type::float32, {1, 4}).input("weights", Type::float32, {1, 589}).scripted(nothing),
             "Embedding model missing `embedding` multiarray output"},
        };
    for (const auto& [name, fbank, embedding, text] : cases) {
        // A new log for each case, so that lines from earlier cases do not count.
        testsupport::CategoryLog log;
        try {
            OfflineEmbeddingExtractor(fbank, embedding, PLDATransform(nullptr, {}), OfflineDiarizerConfig::default_());
            // Reached only if the constructor accepted the models. An exception of another type is
            // not caught here and fails the test through the framework.
            ADD_FAILURE() << name << ": built";
        } catch (const OfflineDiarizationError& error) {
            EXPECT_EQ(error.kind(), OfflineDiarizationError::Kind::modelNotLoaded) << name;
            EXPECT_EQ(error.text(), text) << name;
        }
        // The error text is logged once and is the sole message, so the "configured" line does not
        // appear for a refused model.
        EXPECT_EQ(log.messages("OfflineEmbedding"), std::vector<std::string>{text}) << name;
    }
}

TEST(OfflineEmbeddingExtractor, EmbedsASpanOfTheRecording) {
    // Both vectors are overwritten by each prediction and show what the latest embedSpan call fed.
    std::vector<float> fedAudio;
    std::vector<float> fedWeights;
    const auto fbank = FixtureModel("FBank")
                           .input("audio", Type::float32, {1, 1, 160000})
                           .output("fbank_features", Type::float32, {1, 1})
                           .scripted([&](const FixtureModel::Features& inputs, platform::coreml::MLState*) {
                               fedAudio = inputs.at("audio").multiArrayValue()->floats();
                               FixtureModel::Features out;
                               out.emplace("fbank_features", MLFeatureValue(std::make_shared<MLMultiArray>(Shape{1, 1}, Type::float32)));
                               return out;
                           });
    const auto embedding = FixtureModel("Embedding")
                               .input("fbank_features", Type::float32, {1, 1})
                               .input("weights", Type::float32, {1, 589})
                               .output("embedding", Type::float32, {1, 256})
                               .scripted([&](const FixtureModel::Features& inputs, platform::coreml::MLState*) {
                                   fedWeights = inputs.at("weights").multiArrayValue()->floats();
                                   FixtureModel::Features out;
                                   // The array is float16 although the description declares
                                   // float32, so the extractor has to convert by the array's own
                                   // type. 0.5 is exact in both formats.
                                   auto vector = std::make_shared<MLMultiArray>(Shape{1, 256}, Type::float16);
                                   vector->set(3, 0.5);
                                   out.emplace("embedding", MLFeatureValue(vector));
                                   return out;
                               });
    const OfflineEmbeddingExtractor extractor(fbank, embedding, PLDATransform(nullptr, {}), OfflineDiarizerConfig::default_());
    std::vector<float> samples(20 * 16000);
    // Values run from 1 to 1000 and are never 0, so a zero in the fed audio can come only from
    // padding.
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<float>(i % 1000) + 1;
    const ArrayAudioSampleSource audio(samples);

    // The span covers 2.5 s, or 40000 samples: 16000 to 55999 of the recording land at 0 to 39999
    // of the window, and zeros follow.
    const auto vector = extractor.embedSpan(audio, 1.0, 3.5);
    ASSERT_EQ(vector.size(), 256u);
    EXPECT_EQ(vector[3], 0.5f);  // read from a float16 output
    EXPECT_EQ(fedAudio[0], samples[16000]);
    EXPECT_EQ(fedAudio[39999], samples[55999]);
    EXPECT_EQ(fedAudio[40000], 0.0f);
    const auto ones = static_cast<std::size_t>(std::count(fedWeights.begin(), fedWeights.end(), 1.0f));
    // 2.5/10 x 589 = 147.25 is cut to 147. The window starts where the span does, so the active
    // frames are 0 to 146.
    EXPECT_EQ(ones, 147u);  // 2.5 of 10 s: 147.25 frames
    EXPECT_EQ(fedWeights[146], 1.0f);
    EXPECT_EQ(fedWeights[147], 0.0f);

    extractor.embedSpan(audio, 0, 15);  // longer than the window: its first window, every frame
    // Fifteen seconds are cut to the ten-second window, so all 589 frames are active and no
    // padding is left at the end.
    EXPECT_EQ(std::count(fedWeights.begin(), fedWeights.end(), 1.0f), 589);
    EXPECT_EQ(fedAudio[159999], samples[159999]);

    // Two ways to get an empty span: an end before the start, and a start beyond the 20 s
    // recording. Times appear in the message with one decimal, so 25 reads 25.0s.
    for (const auto& [start, end, text] : std::vector<std::tuple<double, double, std::string>>{
             {12.5, 3.0, "embedSpan: empty span [12.5s, 3.0s)"}, {25, 30, "embedSpan: empty span [25.0s, 30.0s)"}}) {
        try {
            extractor.embedSpan(audio, start, end);
            ADD_FAILURE() << text;
        } catch (const OfflineDiarizationError& error) {
            EXPECT_EQ(error.text(), text);
        }
    }
}

TEST(WeightInterpolation, ResamplesLinearlyAtCellCentres) {
    std::vector<float> frames(589);
    for (std::size_t i = 0; i < frames.size(); ++i) frames[i] = static_cast<float>(i % 7) * 0.25f;
    // Equal lengths must return the input bit for bit, so a mask that already has 589 frames
    // passes unchanged.
    EXPECT_EQ(WeightInterpolation::InterpolationCoefficients(589, 589).interpolate(frames), frames);

    const WeightInterpolation::InterpolationCoefficients twoToFour(2, 4);
    // Output i sits at (i + 0.5) x 2/4 - 0.5 on the input axis: -0.25, 0.25, 0.75 and 1.25. The
    // outer two are held at the ends, giving 4 and 8; the inner two give 4 + 0.25 x 4 = 5 and 4 +
    // 0.75 x 4 = 7.
    EXPECT_EQ(twoToFour.interpolate(std::vector<float>{4, 8}), (std::vector<float>{4, 5, 7, 8}));
    // The highest input index the table reads, here the second of two values.
    EXPECT_EQ(twoToFour.maxUpperIndex, 1);
    // Empty input gives an empty result, not four zeros.
    EXPECT_TRUE(twoToFour.interpolate(std::vector<float>{}).empty());
    // A shorter input than the table reads its missing values as 0.
    EXPECT_EQ(twoToFour.interpolate(std::vector<float>{4}), (std::vector<float>{4, 3, 1, 0}));
    // Shrinking uses the same formula: the positions are 0.5 and 2.5, halfway between 1 and 3 and
    // between 5 and 7.
    EXPECT_EQ(WeightInterpolation::InterpolationCoefficients(4, 2).interpolate(std::vector<float>{1, 3, 5, 7}),
              (std::vector<float>{2, 6}));
}

}  // namespace
}  // namespace sonavox
