/*
 * Runs batches of inputs through small fixture models and checks that the outputs come back in
 * input order, that one bad input fails the whole batch, and that a model with state is refused.
 * The input helper builds the providers, the batch provider wraps them, and predictions returns a
 * batch that is read by index.
 */
#include "platform/CoreML/MLBatchProvider.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform/CoreML/MLModel.hpp"
#include "platform/CoreML/MLMultiArray.hpp"
#include "tests/support/FixtureModel.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace platform::coreml {
namespace {

using testsupport::FixtureModel;

// Fills the array with value, value + 1 and so on under the name "x", so one number identifies an
// input: input({1, 2}, 5) holds 5 and 6.
std::shared_ptr<MLFeatureProvider> input(const std::vector<std::int64_t>& shape, float value) {
    auto array = std::make_shared<MLMultiArray>(shape, MLMultiArrayDataType::float32);
    for (std::int64_t i = 0; i < array->count(); ++i) array->set(i, value + static_cast<float>(i));
    return std::make_shared<MLDictionaryFeatureProvider>(std::map<std::string, MLFeatureValue>{{"x", MLFeatureValue(array)}});
}

TEST(MLBatchPrediction, PredictsEachProviderInOrder) {
    const testsupport::TemporaryDirectory folder;
    const auto model = FixtureModel("Doubler")
                           .input("x", MLMultiArrayDataType::float32, {1, 2})
                           .output("y", MLMultiArrayDataType::float32, {1, 2})
                           .source("def forward(self, x):\n    return x * 2\n")
                           .load(folder.path());
    const auto outputs = predictions(*model, MLArrayBatchProvider({input({1, 2}, 1), input({1, 2}, 5), input({1, 2}, -3)}));
    ASSERT_EQ(outputs->count(), 3);
    // Neighbouring inputs differ by 1 and so their doubles by 2: 5 and 6 give 10 and 12, hence
    // first and first + 2.
    for (const auto& [index, first] : std::vector<std::pair<int, float>>{{0, 2}, {1, 10}, {2, -6}}) {
        const auto y = outputs->features(index)->multiArray("y");
        ASSERT_TRUE(y) << index;
        EXPECT_EQ(y->floats(), (std::vector<float>{first, first + 2})) << index;
    }
    // An empty batch gives an empty result, not an error.
    EXPECT_EQ(predictions(*model, MLArrayBatchProvider({}))->count(), 0);

    // A wrong shape in the middle fails the batch as one prediction would.
    try {
        // The first input is valid, so the error has to come from the second; the call throws and
        // no partial results come back.
        predictions(*model, MLArrayBatchProvider({input({1, 2}, 1), input({1, 3}, 1)}));
        FAIL() << "predicted a [1, 3] input";
    } catch (const MLModelError& error) {
        EXPECT_EQ(error.code(), MLModelError::Code::featureType);
    }

    // The script ignores its state argument, yet declaring a state is enough for refusal, since
    // the batch call has no parameter to pass one in.
    const auto stateful = FixtureModel("Counter")
                              .input("x", MLMultiArrayDataType::float32, {1, 2})
                              .output("y", MLMultiArrayDataType::float32, {1, 2})
                              .state("s", MLMultiArrayDataType::float32, {1, 2})
                              .scripted([](const FixtureModel::Features& inputs, MLState*) { return inputs; });
    EXPECT_THROW(predictions(*stateful, MLArrayBatchProvider({input({1, 2}, 1)})), MLModelError);
}

TEST(MLBatchPredictionDeathTest, RefusesIndicesOutsideTheBatch) {
    // With one provider, 0 is the only valid index and 1 is just past the end.
    const MLArrayBatchProvider batch({input({1}, 0)});
    EXPECT_DEATH(batch.features(1), "precondition");
}

}  // namespace
}  // namespace platform::coreml
