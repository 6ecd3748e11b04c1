/*
 * Checks how audio and speaker masks are laid out as input for an embedding model, and what is
 * returned for each mask. A scripted fixture model records the waveform and mask of each
 * prediction and answers with values computed from them, so a returned embedding tells which mask
 * and which prediction it came from. The cases cover masks too quiet to be worth a prediction,
 * short audio repeated together with its mask, empty input, and masks or outputs of the wrong
 * length.
 */
#include "Sonavox/Diarizer/Extraction/EmbeddingExtractor.hpp"

#include <gtest/gtest.h>

#include <numeric>

#include "Sonavox/Diarizer/Core/DiarizerError.hpp"
#include "tests/support/FixtureModel.hpp"

namespace sonavox {
namespace {

using platform::coreml::MLFeatureValue;
using platform::coreml::MLMultiArray;
using testsupport::FixtureModel;
using Type = FixtureModel::DataType;

// An embedding model that records its inputs and answers the mask's sum in value 0 and the
// prediction's number in value 1, in an "embedding" of `size` values.
struct ScriptedEmbedding {
    // Mask frames per row. The model input has 3 rows of them, matching the 3 rows of 160000
    // samples in the waveform.
    std::int64_t frames;
    // Read at each prediction, so a test may change it after the model is built. The declared
    // output shape stays at 256 values.
    std::int64_t size = 256;
    bool answers = true;
    std::vector<std::vector<float>> waveforms, masks;

    std::shared_ptr<const platform::coreml::MLModel> model() {
        // The script captures `this`, so the struct must outlive the model and must not move while
        // the model is in use.
        return FixtureModel("embedding")
            .input("waveform", Type::float32, {3, 160000})
            .input("mask", Type::float32, {3, frames})
            .output("embedding", Type::float32, {1, 256})
            .scripted([this](const FixtureModel::Features& inputs, platform::coreml::MLState*) {
                waveforms.push_back(inputs.at("waveform").multiArrayValue()->floats());
                masks.push_back(inputs.at("mask").multiArrayValue()->floats());
                FixtureModel::Features out;
                if (!answers) return out;
                auto array = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, size}, Type::float32);
                array->set(0, std::accumulate(masks.back().begin(), masks.back().end(), 0.0));
                // The mask was recorded above, so the number counts from 1. An embedding of one
                // value has no room for it.
                if (size > 1) array->set(1, static_cast<double>(masks.size()));
                out.emplace("embedding", MLFeatureValue(array));
                return out;
            });
    }
};

// The values start at 1, so no ramp value can be mistaken for zero padding, and position n holds n
// + 1. Float holds these whole numbers exactly at the lengths used here.
std::vector<float> ramp(std::size_t count) {
    std::vector<float> values(count);
    std::iota(values.begin(), values.end(), 1.0f);
    return values;
}

TEST(EmbeddingExtractor, OneEmbeddingPerMaskAndNoPredictionForQuietMasks) {
    ScriptedEmbedding script{4};
    const EmbeddingExtractor extractor(script.model());
    EXPECT_TRUE(extractor.getEmbeddings(ramp(10), {}, 10).empty());
    EXPECT_TRUE(script.masks.empty());

    // The last argument is the least mask sum that earns a prediction. The sums are 16, 5 and 12
    // against 10, so the middle mask gets 256 zeros without one, and the third mask is prediction
    // 2.
    const auto embeddings = extractor.getEmbeddings(ramp(160000), {{4, 4, 4, 4}, {2, 1, 1, 1}, {3, 3, 3, 3}}, 10);
    ASSERT_EQ(embeddings.size(), 3u);
    EXPECT_EQ(embeddings[0][0], 16);
    EXPECT_EQ(embeddings[0][1], 1);
    EXPECT_EQ(embeddings[1], std::vector<float>(256, 0.0f));
    EXPECT_EQ(embeddings[2][0], 12);
    EXPECT_EQ(embeddings[2][1], 2);
    ASSERT_EQ(script.masks.size(), 2u);
    // Only row 0 carries the mask and the audio.
    EXPECT_EQ(script.masks[1], (std::vector<float>{3, 3, 3, 3, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(std::vector<float>(script.waveforms[0].begin(), script.waveforms[0].begin() + 160000), ramp(160000));
    EXPECT_EQ(std::vector<float>(script.waveforms[0].begin() + 160000, script.waveforms[0].end()),
              std::vector<float>(320000, 0.0f));

    // Without an "embedding" the mask gets zeros.
    script.answers = false;
    // The sum of 20 is above 10, so these zeros come from the absent output and not from a skipped
    // mask.
    EXPECT_EQ(extractor.getEmbeddings(ramp(10), {{20, 0, 0, 0}}, 10), (std::vector<std::vector<float>>{std::vector<float>(256, 0.0f)}));
}

// Short audio repeats to fill the window, and the frames it covers repeat with the same period.
TEST(EmbeddingExtractor, RepeatsShortAudioAndTheMaskFramesItCovers) {
    struct Case {
        std::size_t samples;
        std::size_t valid;  // mask frames the audio covers out of 100
    };
    // The covered frames are the audio's share of the 160000-sample window: 40000 samples give 25
    // of 100, 56800 give 35.5, which becomes 36, and anything longer than the window stays at 100.
    for (const auto& test : {Case{40000, 25}, Case{56800, 36}, Case{160000, 100}, Case{200000, 100}}) {
        ScriptedEmbedding script{100};
        const EmbeddingExtractor extractor(script.model());
        const auto audio = ramp(test.samples);
        // A minimum of 0 lets the mask reach the model whatever its sum.
        extractor.getEmbeddings(audio, {ramp(100)}, 0);
        ASSERT_EQ(script.masks.size(), 1u);
        const auto& waveform = script.waveforms[0];
        const auto& mask = script.masks[0];
        for (std::size_t n = 0; n < 160000; ++n) {
            ASSERT_EQ(waveform[n], audio[n % test.samples]) << test.samples << " samples, position " << n;
        }
        // Of 200000 samples, the 40000 past the window run on into the second row. Shorter audio
        // repeats inside the first row only and leaves the others at zero.
        for (std::size_t n = 160000; n < 480000; ++n) {
            ASSERT_EQ(waveform[n], n < test.samples ? audio[n] : 0.0f) << test.samples << " samples, position " << n;
        }
        for (std::size_t f = 0; f < 100; ++f) {
            // Ramp frame f holds f + 1, so with 25 covered frames, frame 25 starts again at 1.
            ASSERT_EQ(mask[f], static_cast<float>(f % test.valid + 1)) << test.samples << " samples, frame " << f;
        }
        EXPECT_EQ(std::vector<float>(mask.begin() + 100, mask.end()), std::vector<float>(200, 0.0f));
    }
}

TEST(EmbeddingExtractor, EmptyAudioAndEmptyMasks) {
    ScriptedEmbedding script{3};
    const EmbeddingExtractor extractor(script.model());
    // The minimum is held against the mask as given, 15 against 10, so a prediction is made
    // although empty audio covers no frame and the mask sent is all zeros.
    extractor.getEmbeddings({}, {{5, 5, 5}}, 10);
    ASSERT_EQ(script.masks.size(), 1u);
    EXPECT_EQ(script.waveforms[0], std::vector<float>(480000, 0.0f));
    EXPECT_EQ(script.masks[0], std::vector<float>(9, 0.0f));

    ScriptedEmbedding none{0};
    const EmbeddingExtractor empty(none.model());
    // A mask without frames sums to 0. That is below 10, so no prediction is made, but it is not
    // below 0, so the next call does ask the model. A sum equal to the minimum is enough.
    EXPECT_EQ(empty.getEmbeddings(ramp(10), {{}}, 10), (std::vector<std::vector<float>>{std::vector<float>(256, 0.0f)}));
    EXPECT_TRUE(none.masks.empty());
    EXPECT_EQ(empty.getEmbeddings(ramp(10), {{}}, 0)[0][1], 1);
    EXPECT_EQ(none.masks.size(), 1u);
}

TEST(EmbeddingExtractor, RefusesMasksOfOtherLengthsAndShortEmbeddings) {
    ScriptedEmbedding script{2};
    const EmbeddingExtractor extractor(script.model());
    try {
        // The lengths are compared before the first prediction, so even the valid first mask never
        // reaches the model. The message names the differing length first, then the first mask's.
        extractor.getEmbeddings(ramp(10), {{1, 1}, {1, 1, 1}}, 0);
        ADD_FAILURE() << "masks of different lengths";
    } catch (const DiarizerError& error) {
        EXPECT_EQ(error.message(), "Speaker masks of 3 and 2 frames");
    }
    EXPECT_TRUE(script.masks.empty());

    script.size = 255;
    try {
        extractor.getEmbeddings(ramp(10), {{1, 1}}, 0);
        ADD_FAILURE() << "a short embedding";
    } catch (const DiarizerError& error) {
        EXPECT_EQ(error.kind(), DiarizerError::Kind::processingFailed);
        EXPECT_EQ(error.message(), "Embedding output holds 255 values, expected 256");
    }
}

}  // namespace
}  // namespace sonavox
