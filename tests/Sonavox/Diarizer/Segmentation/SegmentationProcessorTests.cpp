/*
 * Runs the segmentation processor against a scripted model to check both sides of the model call:
 * the audio chunk that goes in and the class scores that come out. Each frame carries seven
 * scores, and the winning class stands for a set of up to three active speakers, decoded into
 * three columns of 0 or 1. The script holds the answer and the last audio fed, so a test sets the
 * fields, calls getSegments and then reads the result or the recorded input. Outputs of an
 * unexpected shape must end in a DiarizerError with an exact message.
 */
#include "Sonavox/Diarizer/Segmentation/SegmentationProcessor.hpp"

#include <gtest/gtest.h>

#include "Sonavox/Diarizer/Core/DiarizerError.hpp"
#include "tests/support/FixtureModel.hpp"

namespace sonavox {
namespace {

using platform::coreml::MLFeatureValue;
using platform::coreml::MLMultiArray;
using testsupport::FixtureModel;
using Type = FixtureModel::DataType;
using Rows = std::vector<std::vector<float>>;

// A segmentation model that records the audio it was fed and answers `scores` as "segments".
struct ScriptedSegmentation {
    // Shape of the answered array, which may differ from the {1, 1, 7} the model declares; scores
    // holds its values row by row.
    std::vector<std::int64_t> shape;
    std::vector<float> scores;
    std::vector<float> fed;
    // When false the model returns no outputs at all, which stands for a missing "segments" entry.
    bool answers = true;

    // The script captures this object by pointer, so it must outlive the model and stay where it
    // is. Shape and scores are read at each prediction, so a test can change them between calls.
    std::shared_ptr<platform::coreml::MLModel> model(std::int64_t chunkSize = 16) {
        return FixtureModel("segmentation")
            .input("audio", Type::float32, {1, 1, chunkSize})
            .output("segments", Type::float32, {1, 1, 7})
            .scripted([this](const FixtureModel::Features& inputs, platform::coreml::MLState*) {
                fed = inputs.at("audio").multiArrayValue()->floats();
                FixtureModel::Features out;
                if (!answers) return out;
                auto array = std::make_shared<MLMultiArray>(shape, Type::float32);
                array->writeFloats(0, scores);
                out.emplace("segments", MLFeatureValue(array));
                return out;
            });
    }
};

TEST(SegmentationProcessor, DecodesPowersetClassesWithTiesToTheLowest) {
    // One frame per row of scores; the expected speaker columns.
    const std::vector<std::pair<std::vector<float>, std::vector<float>>> cases = {
        {{9, 0, 0, 0, 0, 0, 0}, {0, 0, 0}},
        {{0, 9, 0, 0, 0, 0, 0}, {1, 0, 0}},
        {{0, 0, 9, 0, 0, 0, 0}, {0, 1, 0}},
        {{0, 0, 0, 9, 0, 0, 0}, {0, 0, 1}},
        {{0, 0, 0, 0, 9, 0, 0}, {1, 1, 0}},
        {{0, 0, 0, 0, 0, 9, 0}, {1, 0, 1}},
        {{0, 0, 0, 0, 0, 0, 9}, {0, 1, 1}},
        {{5, 0, 0, 0, 5, 0, 0}, {0, 0, 0}},
        {{0, 0, 5, 5, 0, 0, 0}, {0, 1, 0}},
        {{-3, -1, -2, -1, -9, -9, -9}, {1, 0, 0}},
    };
    // One batch item with a frame for each case, so a single prediction covers the whole table.
    ScriptedSegmentation script{{1, static_cast<std::int64_t>(cases.size()), 7}};
    Rows expected;
    for (const auto& [scores, columns] : cases) {
        script.scores.insert(script.scores.end(), scores.begin(), scores.end());
        expected.push_back(columns);
    }
    const auto result = SegmentationProcessor().getSegments(std::vector<float>(16, 0.5f), *script.model(), 16);
    ASSERT_EQ(result.segments.size(), 1u);
    EXPECT_EQ(result.segments[0], expected);
    // The raw model output is handed back next to the decoded segments.
    EXPECT_TRUE(result.featureProvider->multiArray("segments"));

    // A second batch item is not read; no frames gives one empty batch item.
    script.shape = {2, 1, 7};
    // The first row peaks at class 1 and decodes to {1, 0, 0}; the second batch item peaks at
    // class 2 and would show up as {0, 1, 0} if it were read.
    script.scores = {0, 9, 0, 0, 0, 0, 0, 0, 0, 9, 0, 0, 0, 0};
    EXPECT_EQ(SegmentationProcessor().getSegments({}, *script.model(), 16).segments, (std::vector<Rows>{{{1, 0, 0}}}));
    script.shape = {1, 0, 7};
    script.scores = {};
    EXPECT_EQ(SegmentationProcessor().getSegments({}, *script.model(), 16).segments, (std::vector<Rows>{Rows{}}));
}

TEST(SegmentationProcessor, FeedsTheChunkZeroPaddedOrCut) {
    // Zero frames need no scores, which is enough here because just the fed audio is checked.
    ScriptedSegmentation script{{1, 0, 7}};
    const auto model = script.model(5);
    SegmentationProcessor().getSegments(std::vector<float>{1, 2, 3}, *model, 5);
    EXPECT_EQ(script.fed, (std::vector<float>{1, 2, 3, 0, 0}));
    SegmentationProcessor().getSegments(std::vector<float>{1, 2, 3, 4, 5, 6, 7}, *model, 5);
    EXPECT_EQ(script.fed, (std::vector<float>{1, 2, 3, 4, 5}));
}

TEST(SegmentationProcessor, RefusesOutputsItCannotDecode) {
    // Shape {14} holds as many values as two frames of seven, so a matching element count does not
    // make up for missing dimensions. An empty batch is refused too, unlike a batch item without
    // frames, which decodes to an empty list.
    const std::vector<std::tuple<std::vector<std::int64_t>, bool, std::string>> cases = {
        {{1, 2, 7}, false, "Missing segments output from segmentation model"},
        {{1, 2, 8}, true, "Segmentation output has 8 classes, expected 7"},
        {{1, 2, 3}, true, "Segmentation output has 3 classes, expected 7"},
        {{14}, true, "Segmentation output has shape [14], expected [batch, frames, 7]"},
        {{0, 2, 7}, true, "Segmentation output has shape [0, 2, 7], expected [batch, frames, 7]"},
    };
    for (const auto& [shape, answers, message] : cases) {
        ScriptedSegmentation script{shape, {}, {}, answers};
        // The scores fill the shape exactly, so the refusal comes from the processor and not from
        // writing the array.
        script.scores.assign(static_cast<std::size_t>(platform::coreml::elementCount(shape)), 1.0f);
        try {
            SegmentationProcessor().getSegments({}, *script.model(), 16);
            // Reached when nothing was thrown; the message tells which row of the table failed.
            ADD_FAILURE() << message;
        } catch (const DiarizerError& error) {
            EXPECT_EQ(error.kind(), DiarizerError::Kind::processingFailed);
            EXPECT_EQ(error.message(), message);
        }
    }
}

}  // namespace
}  // namespace sonavox
