/*
 * Checks how the output names of a Core ML model are sorted into cache and position keys, and
 * which failure is reported first when several apply. Discovery works from names and shapes, so
 * the models here are mere descriptions. The first two tests pass such descriptions to discover,
 * one for the resulting order and one for the sequence of its checks. The last test covers the
 * fixed names that are built without a model, and the parsing and sorting by trailing number.
 */
#include "Sonavox/TTS/PocketTTS/PocketTtsLayerKeys.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "tests/support/FixtureModel.hpp"

namespace sonavox {
namespace {

using Kind = PocketTtsLayerKeys::ModelKind;
using Names = std::vector<std::string>;
using Type = platform::coreml::MLMultiArrayDataType;

// A model whose outputs have these names and shapes, in this order; it is never run.
std::shared_ptr<platform::coreml::MLModel> outputs(const std::vector<std::pair<std::string, std::vector<std::int64_t>>>& described) {
    testsupport::FixtureModel model("described");
    model.input("x", Type::float32, {1});
    for (const auto& [name, shape] : described) model.output(name, Type::float32, shape);
    return model.scripted([](const auto&, auto*) { return testsupport::FixtureModel::Features{}; });
}

// One shape for each role an output can be given. They have to differ from one another, because
// names such as kv_7 or p do not tell the role.
const std::vector<std::int64_t> cache{2, 1, 512, 16, 64}, position{1}, hidden{1, 1, 1024}, eos{1, 1, 1};

// Returns the error's text and checks its kind on the way. A run that does not throw yields a text
// that matches none of the expected messages, and an exception of another type passes through and
// fails the test.
std::string failure(const std::function<void()>& run, PocketTtsLayerKeys::DiscoveryError::Kind expected) {
    try {
        run();
    } catch (const PocketTtsLayerKeys::DiscoveryError& error) {
        EXPECT_EQ(error.kind(), expected);
        return error.what();
    }
    return "no error";
}

TEST(PocketTtsLayerKeys, DiscoversLayersInTheirOrderFromShuffledOutputs) {
    const std::vector<std::pair<std::string, std::vector<std::int64_t>>> described = {
        {"pos_10", position},   {"new_cache_5_x", cache}, {"kv_7", cache},         {"eos_logit", eos},
        {"position", position}, {"new_cache_2_x", cache}, {"hidden", hidden},      {"new_cache_1_x", cache},
        {"pos_2", position},    {"new_cache_7", cache},   {"other", {1, 2}},       {"pos_1", position},
        {"new_cache_3_x", cache}, {"pos_3", position},    {"pos_4", position}};
    // pos_10 has to follow pos_4, which comparing the names as text would not give. The output
    // "other" has a shape that fits no role and must not upset the counts.
    const auto keys = PocketTtsLayerKeys::discover(*outputs(described), Kind::flowLM, 6, "flowlm_step");
    // 1 and 2 share layer 0 (ties by name); names without an index last, by name.
    EXPECT_EQ(keys.cacheKeys, (Names{"new_cache_1_x", "new_cache_2_x", "new_cache_3_x", "new_cache_5_x", "kv_7", "new_cache_7"}));
    EXPECT_EQ(keys.positionKeys, (Names{"pos_1", "pos_2", "pos_3", "pos_4", "pos_10", "position"}));
    EXPECT_EQ(keys.transformerOut, "hidden");
    EXPECT_EQ(keys.eosLogit, "eos_logit");
    EXPECT_FALSE(keys.vCacheKeys);

    // The conditioner names no hidden state or logit, even when outputs of those shapes exist.
    const auto conditioner = PocketTtsLayerKeys::discover(*outputs(described), Kind::conditioner, 6, "cond_step");
    EXPECT_EQ(conditioner.cacheKeys, keys.cacheKeys);
    EXPECT_FALSE(conditioner.transformerOut);
    EXPECT_FALSE(conditioner.eosLogit);

    // A number at the 64-bit minimum gives no index.
    const auto extreme = PocketTtsLayerKeys::discover(
        *outputs({{"new_cache_-9223372036854775808_x", cache}, {"new_cache_-3_x", cache}, {"p", position}, {"q", position}}),
        Kind::conditioner, 2, "m");
    // Two caches and two positions match the layer count of 2, so discovery gets past its counts
    // and as far as sorting.
    EXPECT_EQ(extreme.cacheKeys, (Names{"new_cache_-3_x", "new_cache_-9223372036854775808_x"}));
}

TEST(PocketTtsLayerKeys, FailsOnCachesThenPositionsThenFlowOutputs) {
    using Error = PocketTtsLayerKeys::DiscoveryError::Kind;
    // The caches get odd numbers, so six of them run from new_cache_1_k to new_cache_11_k and no
    // two share a layer.
    const auto model = [](int caches, int positions, bool withHidden, bool withEos) {
        std::vector<std::pair<std::string, std::vector<std::int64_t>>> described;
        for (int i = 0; i < caches; ++i) described.push_back({"new_cache_" + std::to_string(2 * i + 1) + "_k", cache});
        for (int i = 0; i < positions; ++i) described.push_back({"pos_" + std::to_string(i), position});
        if (withHidden) described.push_back({"hidden", hidden});
        if (withEos) described.push_back({"eos", eos});
        return outputs(described);
    };
    // The positions and the flow outputs are wrong here too, so this message shows that the cache
    // count is checked first. The next case corrects the caches alone, which brings up the
    // positions.
    EXPECT_EQ(failure([&] { PocketTtsLayerKeys::discover(*model(5, 4, false, false), Kind::flowLM, 6, "cond_step"); }, Error::shapeMismatch),
              "PocketTTS layer-key discovery on cond_step: expected 6 cache outputs, found 5");
    EXPECT_EQ(failure([&] { PocketTtsLayerKeys::discover(*model(6, 4, false, false), Kind::flowLM, 6, "cond_step"); }, Error::positionMismatch),
              "PocketTTS layer-key discovery on cond_step: 6 cache outputs but 4 position outputs");
    EXPECT_EQ(failure([&] { PocketTtsLayerKeys::discover(*model(6, 6, true, false), Kind::flowLM, 6, "flowlm_step"); }, Error::missingFlowLMOutputs),
              "PocketTTS flowlm_step missing flowlm outputs (transformer=true, eos=false)");
    EXPECT_EQ(failure([&] { PocketTtsLayerKeys::discover(*model(6, 6, false, true), Kind::flowLM, 6, "flowlm_step"); }, Error::missingFlowLMOutputs),
              "PocketTTS flowlm_step missing flowlm outputs (transformer=false, eos=true)");
    // The same lack of a hidden state and a logit is no error for a conditioner.
    EXPECT_NO_THROW(PocketTtsLayerKeys::discover(*model(6, 6, false, false), Kind::conditioner, 6, "cond_step"));
}

TEST(PocketTtsLayerKeys, NeuralEngineNamesAndTrailingNumbers) {
    const auto two = PocketTtsLayerKeys::aneKeys(2, Kind::flowLM);
    EXPECT_EQ(two.cacheKeys, (Names{"new_k_cache0", "new_k_cache1"}));
    EXPECT_EQ(two.vCacheKeys, (Names{"new_v_cache0", "new_v_cache1"}));
    EXPECT_EQ(two.positionKeys, (Names{"new_position0", "new_position1"}));
    EXPECT_EQ(two.transformerOut, "transformer_out");
    EXPECT_EQ(two.eosLogit, "is_eos");
    // With zero layers vCacheKeys is present but empty, while discovery leaves it absent.
    const auto none = PocketTtsLayerKeys::aneKeys(0, Kind::conditioner);
    EXPECT_TRUE(none.cacheKeys.empty());
    EXPECT_EQ(none.vCacheKeys, Names{});
    EXPECT_FALSE(none.transformerOut);

    const std::pair<std::string, std::optional<std::int64_t>> numbers[] = {
        {"pos_10", 10}, {"var_9", 9}, {"position", std::nullopt}, {"12", 12}, {"x_007", 7},
        {"x_١٢", std::nullopt},             // Arabic-Indic digits are numbers, but not 0-9
        {"x_99999999999999999999", std::nullopt},     // overflows
        {"x_½", std::nullopt},                    // a vulgar fraction is a number character
    };
    for (const auto& [name, number] : numbers) EXPECT_EQ(PocketTtsLayerKeys::trailingNumber(name), number) << name;

    // Names without a number come after the largest number there is.
    Names names{"b", "x_9223372036854775807", "a", "c_9223372036854775807", "x_2"};
    // If a missing number were stood for by the 64-bit maximum, a and b would tie with the two
    // largest and come before c by name.
    PocketTtsLayerKeys::sortByTrailingNumber(names);
    EXPECT_EQ(names, (Names{"x_2", "c_9223372036854775807", "x_9223372036854775807", "a", "b"}));
}

}  // namespace
}  // namespace sonavox
