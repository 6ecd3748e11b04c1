/*
 * Checks the speech synthesizer and its two helpers, the noise sampler and the array functions,
 * with coded models whose arithmetic is simple enough to predict the samples. Text becomes ids,
 * the duration predictor sets the length, the sampler fills a latent of that length, the estimator
 * refines it step by step and the vocoder turns it into samples. The noise source is fixed at 0.5,
 * so every starting value is the same known number. Tests read the inputs recorded for each model,
 * and replace a model's answer with intercept() to reach the error paths. Recorded inputs pile up
 * over calls, so forget() has to come before a check that counts them or reads the first one.
 */
#include "Sonavox/TTS/Supertonic3/Pipeline/Synthesize/Supertonic3Synthesizer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>

#include "Sonavox/TTS/Supertonic3/Assets/Supertonic3ModelStore.hpp"
#include "Sonavox/TTS/Supertonic3/Pipeline/Synthesize/Supertonic3LatentSampler.hpp"
#include "Sonavox/TTS/Supertonic3/Pipeline/Synthesize/Supertonic3MultiArray.hpp"
#include "platform/Foundation/UnicodeScalars.hpp"
#include "tests/Sonavox/TTS/Supertonic3/Supertonic3Test.hpp"

namespace sonavox {
namespace {

using platform::coreml::MLComputeUnits;
using platform::coreml::MLFeatureValue;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;
using testsupport::CodedSupertonic3;
using Estimator = Supertonic3VectorEstimator;
using Sampler = Supertonic3LatentSampler;

// What the constant uniform source 0.5 makes of every noise value.
const float noise = std::cos(6.283185F * 0.5F) * std::sqrt(-2.0F * std::log(0.5F));

// Counts Unicode scalars after preprocessing, since the predictor sees the language tag and any
// other changes to the text, not the bare string.
std::int64_t tokens(const std::string& text) {
    return static_cast<std::int64_t>(
        platform::foundation::unicodeScalars(Supertonic3UnicodeProcessor::preprocess(text, "en")).size());
}

// The duration the coded predictor gives `text` with a style offset.
float predicted(const std::string& text, float offset) { return static_cast<float>(tokens(text)) * 0.05F + offset; }

// With 6 x 24 = 144 channels and 18 positions, item b, channel c, position t is stored at (b * 144
// + c) * 18 + t. The indexes below follow from that.
TEST(Supertonic3LatentSampler, NoiseInDrawOrderMaskedPerItem) {
    std::vector<float> draws;
    float next = 0.0F;
    // Gives 0.125, 0.25 and so on up to 0.875, then 0, and starts again. Eighths are exact in a
    // float, so the recorded draws are the very values the sampler used.
    const Sampler::UniformSource counting = [&] {
        next += 0.125F;
        if (next >= 1.0F) next = 0.0F;
        draws.push_back(next);
        return next;
    };
    // 1.2 s is 52,920 samples: 18 positions of 3072; 0.05 s is 2205 samples: 1 position.
    const auto latent = Sampler::sampleNoisyLatent({1.2F, 0.05F}, 44100, 512, 6, 24, counting);
    EXPECT_EQ(latent.batch, 2);
    EXPECT_EQ(latent.channels, 144);
    EXPECT_EQ(latent.length, 18);
    ASSERT_EQ(latent.noisyLatent.size(), 2U * 144 * 18);
    // Two draws for every value, masked ones included: 2 x 5184 = 10368. Masking therefore does
    // not shift the draws that later values get.
    ASSERT_EQ(draws.size(), 2 * latent.noisyLatent.size());
    // The first draw of a pair sets the radius and the second the angle, as in the Box-Muller
    // transform.
    const auto value = [](float u1, float u2) {
        return std::cos(6.283185F * u2) * std::sqrt(-2.0F * std::log(std::max(u1, 0.0001F)));
    };
    EXPECT_FLOAT_EQ(latent.noisyLatent[0], value(draws[0], draws[1]));
    EXPECT_FLOAT_EQ(latent.noisyLatent[3], value(draws[6], draws[7])) << "u1 = 0 is floored at 0.0001";
    // The second item keeps only its first position in every channel.
    const std::size_t second = 144 * 18;
    // Channel 1, position 0 of the second item: value 2592 + 18 = 2610, made from draws 5220 and
    // 5221.
    EXPECT_FLOAT_EQ(latent.noisyLatent[second + 18], value(draws[2 * (second + 18)], draws[2 * (second + 18) + 1]));
    EXPECT_EQ(latent.noisyLatent[second + 19], 0.0F);
    EXPECT_EQ(latent.noisyLatent[second + 143 * 18 + 17], 0.0F);
    // The mask has one row of 18 for each item and no channels. Index 17 is the last position of
    // the first item, 18 and 19 are the first two of the second.
    EXPECT_EQ(latent.latentMask[17], 1.0F);
    EXPECT_EQ(latent.latentMask[18], 1.0F);
    EXPECT_EQ(latent.latentMask[19], 0.0F);

    // An empty batch gives an empty latent of length 0 instead of failing.
    const auto none = Sampler::sampleNoisyLatent({}, 44100, 512, 6, 24);
    EXPECT_EQ(none.length, 0);
    EXPECT_TRUE(none.noisyLatent.empty());
    // A length of 0 masks the whole row, and 9 is cut to the row width of 4.
    EXPECT_EQ(Sampler::mask({3, 0, 9}, 4), (std::vector<float>{1, 1, 1, 0, 0, 0, 0, 0, 1, 1, 1, 1}));

    const auto uniform = Sampler::systemUniform();
    float low = 1.0F;
    float high = 0.0F;
    // The range is half open: 0 may occur, 1 may not.
    for (int i = 0; i < 10000; ++i) {
        const float u = uniform();
        low = std::min(low, u);
        high = std::max(high, u);
    }
    EXPECT_GE(low, 0.0F);
    EXPECT_LT(high, 1.0F);
    // Two calls with the system source must not repeat the same noise.
    EXPECT_NE(Sampler::sampleNoisyLatent({0.05F}, 44100, 512, 6, 24).noisyLatent,
              Sampler::sampleNoisyLatent({0.05F}, 44100, 512, 6, 24).noisyLatent);
}

TEST(Supertonic3MultiArray, MakesCheckedArraysAndReadsInLogicalOrder) {
    const auto made = Supertonic3MultiArray::makeInt32({1, -2, 3, 4, 5, 6}, {2, 3});
    EXPECT_EQ(made->dataType(), MLMultiArrayDataType::int32);
    EXPECT_EQ(Supertonic3MultiArray::extractFloats(*made), (std::vector<float>{1, -2, 3, 4, 5, 6}));
    // An empty shape has the empty product 1 as its count, so it takes exactly one value.
    EXPECT_EQ(Supertonic3MultiArray::makeFloat32({2.5F}, {})->count(), 1);
    const auto message = [](const std::function<void()>& call) {
        try {
            call();
        } catch (const Supertonic3Error& error) {
            return error.errorDescription();
        }
        return std::string("no error");
    };
    EXPECT_EQ(message([] { Supertonic3MultiArray::makeFloat32({1, 2, 3}, {1, 2}); }),
              "Supertonic3 makeFloat32 tensor shape mismatch: expected 2 (shape [1, 2]), got 3");
    // A zero in the shape makes the expected count 0, so an empty list matches it.
    EXPECT_EQ(message([] { Supertonic3MultiArray::makeInt32({}, {2, 0, 3}); }), "no error");
    EXPECT_EQ(message([] { Supertonic3MultiArray::makeInt32({1}, {2}); }),
              "Supertonic3 makeInt32 tensor shape mismatch: expected 2 (shape [2]), got 1");

    // A transposed view reads in its own logical order, whatever the storage; other types convert.
    auto storage = Supertonic3MultiArray::makeFloat32({1, 2, 3, 4, 5, 6}, {2, 3});
    // Shape {3, 2} with strides {1, 3} puts element [i, j] at storage index i + 3j. Row 0 is thus
    // items 0 and 3, the values 1 and 4, where reading the storage in order would give 1 and 2.
    const auto transposed = MLMultiArray::view(storage, 0, {3, 2}, {1, 3});
    EXPECT_EQ(Supertonic3MultiArray::extractFloats(*transposed), (std::vector<float>{1, 4, 2, 5, 3, 6}));
    for (const auto type : {MLMultiArrayDataType::float16, MLMultiArrayDataType::float64}) {
        // Element 1 is never set and must read as 0. The values 0.5 and -2 are exact in float16
        // too, so no rounding enters the comparison.
        MLMultiArray array({3}, type);
        array.set(0, 0.5);
        array.set(2, -2.0);
        EXPECT_EQ(Supertonic3MultiArray::extractFloats(array), (std::vector<float>{0.5F, 0.0F, -2.0F}));
    }
}

class Supertonic3SynthesizerTest : public Supertonic3Test {
protected:
    // Builds a synthesizer on a freshly loaded store. A processor with its own indexer is used as
    // given; an empty one is replaced by the indexer in the repository. store_ refers to the store
    // made last, so a test can unload it under the synthesizer.
    Supertonic3Synthesizer make(Estimator estimator, Supertonic3UnicodeProcessor processor = {}) {
        // Several synthesizers in one test share the folder, so it is written only once.
        if (!std::filesystem::exists(repository())) CodedSupertonic3::writeRepository(repository());
        store_ = std::make_shared<Supertonic3ModelStore>(models(), MLComputeUnits::cpuOnly, estimator, loader());
        store_->loadIfNeeded();
        if (processor.indexer.empty()) processor = Supertonic3UnicodeProcessor::load(store_->unicodeIndexerURL());
        return Supertonic3Synthesizer(store_, std::move(processor), [] { return 0.5F; });
    }
    static float scalar(const testsupport::Features& inputs, const std::string& name) {
        return static_cast<float>(inputs.at(name).multiArrayValue()->get(0));
    }

    std::shared_ptr<Supertonic3ModelStore> store_;
};

TEST_F(Supertonic3SynthesizerTest, DurationsStepsPaddingAndTheCut) {
    const std::string text = "Hello there, how are you today?";
    const float base = predicted(text, 0.0F);
    // Each offset is a wanted raw duration minus the base, so that the predictor's sum comes out
    // at that duration whatever the token count. In the first row 1.26 s at speed 1.05 gives 1.2
    // s, or 52,920 samples and 18 positions of 3072. The bucketed row of 6.95 s has 306,495
    // samples and needs 100 positions, padded to 128.
    const struct {
        const char* what;
        Estimator estimator;
        float offset;
        float speed;
        std::int64_t steps;
        float duration;
        std::int64_t length;
        std::int64_t padded;
    } table[] = {
        {"speed 1.05, 1.26 s", Estimator::fp16Dynamic(), 1.26F - base, 1.05F, 2, 1.2F, 18, 18},
        {"speed 0 is 0.05: twenty times", Estimator::dynamic(Supertonic3Quantization::int8), 0.1F - base, 0.0F, 1, 2.0F, 29, 29},
        {"no steps: the noise itself", Estimator::fp16Dynamic(), 1.26F - base, 1.05F, 0, 1.2F, 18, 18},
        {"at least 0.05 s", Estimator::fp16Dynamic(), -base, 1.0F, 1, 0.05F, 1, 1},
        {"T 100 in the bucket of 128", Estimator::aneBucketed(Supertonic3Quantization::int4), 6.95F - base, 1.0F, 3, 6.95F, 100, 128},
        {"T 18 in the bucket of 128", Estimator::aneBucketed(Supertonic3Quantization::int4), 1.26F - base, 1.05F, 1, 1.2F, 18, 128},
    };
    // One synthesizer for each kind of estimator, reused by later rows so that models are not
    // loaded again for every row.
    std::map<Estimator::Kind, Supertonic3Synthesizer> synthesizers;
    for (const auto& row : table) {
        SCOPED_TRACE(row.what);
        // The third row expects no estimator input although the first has already run the same
        // model, so the records must be emptied for each row.
        forget();
        if (!synthesizers.contains(row.estimator.kind())) synthesizers.emplace(row.estimator.kind(), make(row.estimator));
        const auto& synthesizer = synthesizers.at(row.estimator.kind());
        const auto result = synthesizer.infer(text, "en", CodedSupertonic3::style(row.offset), row.steps, row.speed);
        EXPECT_NEAR(result.duration, row.duration, 1e-5);
        // The fraction of a sample is dropped. The vocoder gives whole positions of 3072 samples,
        // so the end of its last position is cut off.
        const auto cut = static_cast<std::size_t>(result.duration * 44100.0F);
        ASSERT_EQ(result.samples.size(), cut);
        // The vocoder must see the real length, 100 or 18, and not the 128 of the bucket: the
        // padding is cropped before it runs.
        EXPECT_EQ(CodedSupertonic3::latentLength(result.samples), static_cast<float>(row.length));
        for (const std::int64_t channel : {0, 1, 143}) {
            const auto values = CodedSupertonic3::channelValues(result.samples, channel);
            // A channel's values lie 3072 samples apart, starting at the channel's own index, so
            // this is (cut - channel) / 3072 rounded up. For a cut of 52,920 samples channel 143
            // has 18.
            EXPECT_EQ(values.size(), (cut + 3071 - static_cast<std::size_t>(channel)) / 3072);
            for (const float value : values) {
                // Each step adds channel + 1 to the latent. After 3 steps channel 143 holds the
                // noise plus 432, and with no steps the noise is left as it was.
                EXPECT_FLOAT_EQ(value, noise + static_cast<float>(row.steps * (channel + 1))) << channel;
            }
        }
        // Bucketed rows use the L128 model even at length 18. The others go by kind: int8 for the
        // dynamic estimator, the plain model for float16.
        const auto steps = fed(row.padded == row.length && row.estimator.kind() != Estimator::Kind::aneBucketed
                                   ? (row.estimator.kind() == Estimator::Kind::dynamic ? "VectorEstimator_int8" : "VectorEstimator")
                                   : "VectorEstimator_L128_int4");
        ASSERT_EQ(static_cast<std::int64_t>(steps.size()), row.steps);
        for (std::int64_t step = 0; step < row.steps; ++step) {
            const auto& inputs = steps[static_cast<std::size_t>(step)];
            EXPECT_EQ(scalar(inputs, "current_step"), static_cast<float>(step));
            EXPECT_EQ(scalar(inputs, "total_step"), static_cast<float>(row.steps));
            const auto latent = inputs.at("noisy_latent").multiArrayValue();
            EXPECT_EQ(latent->shape(), (std::vector<std::int64_t>{1, 144, row.padded}));
            const auto mask = Supertonic3MultiArray::extractFloats(*inputs.at("latent_mask").multiArrayValue());
            // The mask counts real positions only, so in a bucket of 128 the remaining entries
            // must not be 1.
            EXPECT_EQ(std::count(mask.begin(), mask.end(), 1.0F), row.length);
            // Padding columns are zero in every channel and stay so.
            EXPECT_EQ(latent->get({0, 143, row.padded - 1}), row.padded > row.length ? 0.0 : latent->get({0, 143, row.padded - 1}));
            // The text embedding is the encoder's, the ids as floats.
            EXPECT_EQ(inputs.at("text_emb").multiArrayValue()->get(0), static_cast<double>('<'));
        }
        EXPECT_EQ(fed("DurationPredictor").front().at("style_dp").multiArrayValue()->get(0), row.offset);
    }
}

TEST_F(Supertonic3SynthesizerTest, TheEstimatorsOutputIsTheNextInputAndItsSizeIsChecked) {
    const auto synthesizer = make(Estimator::fp16Dynamic());
    // Addresses kept for comparison only and never dereferenced. Equal addresses show that an
    // output of the right shape and type is passed on without a copy.
    std::vector<const MLMultiArray*> outputs;
    intercept("VectorEstimator", [&](const testsupport::Features& inputs, const testsupport::Prediction& predict) {
        auto answer = predict(inputs);
        outputs.push_back(answer.at("denoised_latent").multiArrayValue().get());
        return answer;
    });
    synthesizer.infer("Hi.", "en", CodedSupertonic3::style(1.0F), 3, 1.0F);
    const auto steps = fed("VectorEstimator");
    ASSERT_EQ(steps.size(), 3U);
    EXPECT_EQ(steps[1].at("noisy_latent").multiArrayValue().get(), outputs[0]);
    EXPECT_EQ(steps[2].at("noisy_latent").multiArrayValue().get(), outputs[1]);
    EXPECT_EQ(fed("Vocoder").front().at("latent").multiArrayValue().get(), outputs[2]) << "no crop without padding";

    // Another element count; another shape of the same count, or float64, is copied into shape.
    std::shared_ptr<MLMultiArray> replacement;
    // Holds replacement by reference, so assigning a new array below changes the next answer
    // without another intercept() call.
    intercept("VectorEstimator", [&](const testsupport::Features& inputs, const testsupport::Prediction& predict) {
        auto answer = predict(inputs);
        answer.insert_or_assign("denoised_latent", MLFeatureValue(replacement));
        return answer;
    });
    // 1.05 s: 46,305 samples, 16 positions.
    const auto style = CodedSupertonic3::style(1.05F - predicted("Hi.", 0.0F));
    // Five elements cannot fill 1 x 144 x 16 = 2304, so the answer is refused, whatever its type.
    replacement = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{5}, MLMultiArrayDataType::float32);
    EXPECT_EQ(failure([&] { synthesizer.infer("Hi.", "en", style, 1, 1.0F); }),
              "Supertonic3 vector_estimator tensor shape mismatch: expected [1, 144, 16], got count=5");
    // Has the 2304 elements needed, but without the batch dimension and as float64. Element [143,
    // 15] must arrive at [0, 143, 15] as float32.
    replacement = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{144, 16}, MLMultiArrayDataType::float64);
    replacement->set({143, 15}, 7.5);
    // The vocoder has already run in this test, and front() would otherwise return its earlier
    // input.
    forget();
    synthesizer.infer("Hi.", "en", style, 1, 1.0F);
    const auto vocoded = fed("Vocoder").front().at("latent").multiArrayValue();
    EXPECT_EQ(vocoded->shape(), (std::vector<std::int64_t>{1, 144, 16}));
    EXPECT_EQ(vocoded->dataType(), MLMultiArrayDataType::float32);
    EXPECT_EQ(vocoded->get({0, 143, 15}), 7.5);

    intercept("VectorEstimator", [](const testsupport::Features&, const testsupport::Prediction&) {
        return testsupport::Features{};
    });
    EXPECT_EQ(failure([&] { synthesizer.infer("Hi.", "en", style, 1, 1.0F); }),
              "Supertonic3 vector_estimator inference failed: missing 'denoised_latent' output");
}

TEST_F(Supertonic3SynthesizerTest, InputsOutOfRangeAndFailingModels) {
    std::vector<std::int64_t> indexer(0x80);
    // Every ASCII scalar maps to itself, except the two below, whose ids are too large and too
    // small for 32 bits.
    for (std::size_t scalar = 0; scalar < indexer.size(); ++scalar) indexer[scalar] = static_cast<std::int64_t>(scalar);
    indexer['a'] = 5'000'000'000;
    indexer['b'] = -5'000'000'000;
    const auto synthesizer = make(Estimator::fp16Dynamic(), {indexer});
    const auto style = CodedSupertonic3::style(0.5F);

    // No steps are needed, because the ids are read from the duration predictor's input.
    synthesizer.infer("ab", "en", style, 0, 1.0F);
    const auto ids = fed("DurationPredictor").front().at("text_ids").multiArrayValue();
    EXPECT_EQ(ids->dataType(), MLMultiArrayDataType::int32);
    // The tag "<en>" takes ids 0 to 3, so 'a' is at 4 and 'b' at 5. A plain narrowing cast would
    // wrap to unrelated ids.
    EXPECT_EQ(ids->get(4), 2147483647.0) << "ids saturate";
    EXPECT_EQ(ids->get(5), -2147483648.0);

    // A vocoder answer shorter than the duration is kept whole.
    intercept("Vocoder", [](const testsupport::Features&, const testsupport::Prediction&) {
        return testsupport::Features{{"wav", Supertonic3MultiArray::makeFloat32({0.25F, 0.5F}, {1, 2})}};
    });
    // The style alone adds 0.5 s, so far more than two samples are due. The cut must be limited to
    // what the vocoder returned.
    EXPECT_EQ(synthesizer.infer("Hi.", "en", style, 1, 1.0F).samples, (std::vector<float>{0.25F, 0.5F}));

    auto wrongStyle = style;
    // One value short of 50 x 256 = 12800. The error names the shape wanted and carries the array
    // function's own message in brackets.
    wrongStyle.ttlValues.pop_back();
    EXPECT_EQ(failure([&] { synthesizer.infer("Hi.", "en", wrongStyle, 1, 1.0F); }),
              "Supertonic3 tensor tensor shape mismatch: expected [1, 50, 256], got len=12799 (Supertonic3 makeFloat32 "
              "tensor shape mismatch: expected 12800 (shape [1, 50, 256]), got 12799)");

    // The runs above left records behind, and the check that no model ran needs a count starting
    // from zero.
    forget();
    const struct {
        std::int64_t steps;
        float speed;
        const char* message;
    } refused[] = {
        {-1, 1.0F, "Supertonic3 input inference failed: totalSteps -1 is negative"},
        {1, std::numeric_limits<float>::quiet_NaN(), "Supertonic3 input inference failed: speed nan is not finite"},
        {1, std::numeric_limits<float>::infinity(), "Supertonic3 input inference failed: speed inf is not finite"},
    };
    for (const auto& row : refused) EXPECT_EQ(failure([&] { synthesizer.infer("Hi.", "en", style, row.steps, row.speed); }), row.message);
    EXPECT_EQ(predictions(), 0U) << "refused before any model runs";

    // Durations whose sample counts cannot be counted stop before the latent is made.
    for (const float duration : {std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN(), 3e14F}) {
        intercept("DurationPredictor", [duration](const testsupport::Features&, const testsupport::Prediction&) {
            return testsupport::Features{{"duration", Supertonic3MultiArray::makeFloat32({duration}, {1})}};
        });
        EXPECT_TRUE(failure([&] { synthesizer.infer("Hi.", "en", style, 1, 1.0F); })
                        .starts_with("Supertonic3 input inference failed: duration "));
    }
    // Nothing has reached the estimator since the last forget(), so each of these durations was
    // stopped before the first step.
    EXPECT_TRUE(fed("VectorEstimator").empty());
    intercept("DurationPredictor", [](const testsupport::Features&, const testsupport::Prediction&) {
        return testsupport::Features{};
    });
    EXPECT_EQ(failure([&] { synthesizer.infer("Hi.", "en", style, 1, 1.0F); }),
              "Supertonic3 duration_predictor inference failed: missing 'duration' output");
    // An empty function in place of the callback, so that the missing 'duration' answer cannot
    // hide the text encoder's error.
    intercept("DurationPredictor", {});
    // The return type must be written out: the body only throws, so it would be deduced as void
    // and not fit the callback.
    intercept("TextEncoder", [](const testsupport::Features&, const testsupport::Prediction&) -> testsupport::Features {
        throw std::runtime_error("broken");
    });
    EXPECT_EQ(failure([&] { synthesizer.infer("Hi.", "en", style, 1, 1.0F); }),
              "Supertonic3 text_encoder inference failed: broken");
    // The text encoder still throws here, so getting the language error shows that the language is
    // checked before that model runs. The first 40 characters leave the rest of the message
    // untested.
    EXPECT_EQ(failure([&] { synthesizer.infer("Hi.", "xx", style, 1, 1.0F); }).substr(0, 40),
              "Supertonic3 unsupported language 'xx'. A");
    // The synthesizer takes its models from the store on each call and keeps none of its own, so
    // unloading the store stops it as well.
    store_->unload();
    EXPECT_EQ(failure([&] { synthesizer.infer("Hi.", "en", style, 1, 1.0F); }),
              "Supertonic3 manager has not been initialized. Call initialize() first.");
}

}  // namespace
}  // namespace sonavox
