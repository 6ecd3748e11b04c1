/*
 * Builds decoders from input and output names and shapes alone, then checks which output discovery
 * pairs with which state input. The first test compares the audio output, the state mapping and
 * the state shapes that come back. The second uses failure() to turn a thrown DiscoveryError into
 * its text, so that kind and message are checked together.
 */
#include "Sonavox/TTS/PocketTTS/PocketTtsMimiKeys.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "tests/support/FixtureModel.hpp"

namespace sonavox {
namespace {

using Type = platform::coreml::MLMultiArrayDataType;
using Shape = std::vector<std::int64_t>;
using Features = std::vector<std::pair<std::string, Shape>>;
using Pair = PocketTtsMimiKeys::StatePair;

// A decoder with these inputs and outputs, in this order; it is never run.
std::shared_ptr<platform::coreml::MLModel> decoder(const Features& inputs, const Features& outputs) {
    testsupport::FixtureModel model("mimi_decoder");
    for (const auto& [name, shape] : inputs) model.input(name, Type::float32, shape);
    for (const auto& [name, shape] : outputs) model.output(name, Type::float32, shape);
    return model.scripted([](const auto&, auto*) { return testsupport::FixtureModel::Features{}; });
}

// Returns the error's text and checks its kind on the way. When run() throws nothing, "no error"
// comes back and the caller's text comparison fails; an exception of another type passes through
// to the test framework.
std::string failure(const std::function<void()>& run, PocketTtsMimiKeys::DiscoveryError::Kind expected) {
    try {
        run();
    } catch (const PocketTtsMimiKeys::DiscoveryError& error) {
        EXPECT_EQ(error.kind(), expected);
        return error.what();
    }
    return "no error";
}

TEST(PocketTtsMimiKeys, PairsStatesByNameThenByShapeInCanonicalOrder) {
    EXPECT_EQ(PocketTtsMimiKeys::canonicalStateOrder().size(), 24u);
    // Inputs are listed out of canonical order on purpose. conv0_prev and res0_conv0_prev share a
    // shape, so order decides: conv0_prev comes first and takes var_9, leaving var_12. The numbers
    // are compared as numbers, since as text "var_12" would sort before "var_9".
    const auto keys = PocketTtsMimiKeys::discover(*decoder(
        {{"res0_conv0_prev", {1, 512, 6}}, {"latent", {1, 32}}, {"extra_state", {3}}, {"conv0_prev", {1, 512, 6}},
         {"attn0_cache", {2, 1, 8, 250, 64}}, {"upsample_partial", {1, 512, 16}}},
        {{"var_12", {1, 512, 6}}, {"attn0_cache", {7}}, {"samples", {1, 1, 1920}}, {"var_9", {1, 512, 6}},
         {"var_3", {1, 512, 16}}, {"var_100", {9, 9}}}));
    EXPECT_EQ(keys.audioOutput, "samples");
    // A same-name output wins whatever its shape; the shape's others go in trailing-number order.
    EXPECT_EQ(keys.stateMapping, (std::vector<Pair>{{"upsample_partial", "var_3"}, {"attn0_cache", "attn0_cache"},
                                                    {"conv0_prev", "var_9"}, {"res0_conv0_prev", "var_12"}}));
    // These are the input shapes, so attn0_cache keeps its five dimensions although its output has
    // shape {7}. extra_state is listed here without being in the mapping, and latent is in
    // neither.
    EXPECT_EQ(keys.stateShapes, (std::map<std::string, Shape>{{"res0_conv0_prev", {1, 512, 6}}, {"extra_state", {3}},
                                                              {"conv0_prev", {1, 512, 6}}, {"attn0_cache", {2, 1, 8, 250, 64}},
                                                              {"upsample_partial", {1, 512, 16}}}));
}

TEST(PocketTtsMimiKeys, FailsWithoutAudioFirstThenOnAStateWithoutOutput) {
    using Error = PocketTtsMimiKeys::DiscoveryError::Kind;
    // The audio shape must match in rank too: [1, 1920] is not accepted. conv0_prev has no output
    // either, yet the audio error is the one reported.
    EXPECT_EQ(failure([] { PocketTtsMimiKeys::discover(*decoder({{"conv0_prev", {1, 512, 6}}}, {{"audio", {1, 1920}}})); },
                      Error::missingAudioOutput),
              "PocketTTS Mimi decoder is missing a [1, 1, 1920] audio output");
    // An output serves one state: conv0_prev takes var_1, so conv0_first finds nothing left of the
    // same shape.
    EXPECT_EQ(failure([] {
                  PocketTtsMimiKeys::discover(*decoder({{"conv0_prev", {1, 512, 6}}, {"conv0_first", {1, 512, 6}}},
                                                       {{"audio", {1, 1, 1920}}, {"var_1", {1, 512, 6}}}));
              },
                      Error::unmatchedStateInput),
              "PocketTTS Mimi decoder: no output of shape [1, 512, 6] for state input 'conv0_first'");
}

}  // namespace
}  // namespace sonavox
