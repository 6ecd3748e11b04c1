/*
 * Checks both ends of a model that chooses between 2 and 32 text options for a context. On the way
 * in, texts become fixed-size arrays of byte ids with a mask of the options in use, and overlong
 * texts are cut and reported. On the way out, 32 logits and 32 probabilities are validated,
 * reduced to the options in use and turned into a selection. Refusals on both sides are
 * FormpickError values, compared by kind and content.
 */
#include "Sonavox/Decision/Formpick/FormpickInput.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>

#include "Sonavox/Decision/Formpick/FormpickError.hpp"
#include "Sonavox/Decision/Formpick/FormpickOutput.hpp"

namespace sonavox {
namespace {

// The texts are nonempty, so a refusal can only come from their number or from the context.
std::vector<std::string> optionList(int count) {
    std::vector<std::string> options;
    for (int i = 0; i < count; ++i) options.push_back("option " + std::to_string(i));
    return options;
}

TEST(FormpickInput, EncodesBytesAsIdsWithAMaskPerOption) {
    const FormpickInput input("ok", {"yes", "no"});
    std::array<std::int32_t, 224> context{};
    // An id is the byte plus one, which leaves 0 for unused places: 'o' is 111 and becomes 112,
    // 'k' is 107 and becomes 108.
    context[0] = 112;
    context[1] = 108;
    EXPECT_EQ(input.contextIds, context);
    std::array<std::int32_t, 32 * 96> options{};
    options[0] = 122;
    options[1] = 102;
    options[2] = 116;
    // Each option owns 96 places in one flat array, so option 1 starts at index 96 with 'n', 110 +
    // 1.
    options[96] = 111;
    options[97] = 112;
    EXPECT_EQ(input.optionIds, options);
    std::array<std::int32_t, 32> mask{};
    mask[0] = mask[1] = 1;
    EXPECT_EQ(input.optionMask, mask);
    EXPECT_FALSE(input.contextWasTruncated);
    EXPECT_TRUE(input.truncatedOptionIndices.empty());

    // Bytes above 127 and a context of spaces are taken as they are.
    const FormpickInput spaces("  ", {"\xff", "a"});
    EXPECT_EQ(spaces.contextIds[0], 33);
    EXPECT_EQ(spaces.contextIds[1], 33);
    // Bytes have to be read as unsigned: 0xff is 255 and gives 256, whereas a signed -1 would give
    // 0, the value of an unused place.
    EXPECT_EQ(spaces.optionIds[0], 256);
}

TEST(FormpickInput, CutsBytesAtTheLimits) {
    const std::string umlaut = "\xc3\xa4";  // ä
    struct Case {
        std::string context;
        bool truncated;
        std::int32_t lastId;
    };
    // The limit counts bytes, not characters. 224 bytes just fit, while 223 plus the two-byte ä
    // make 225, so the cut splits the character and its first byte, 0xc3, is the last one kept.
    for (const auto& [context, truncated, lastId] : {Case{std::string(224, 'a'), false, 'a' + 1},
                                                      Case{std::string(224, 'a') + "b", true, 'a' + 1},
                                                      Case{std::string(223, 'a') + umlaut, true, 0xc3 + 1}}) {
        const FormpickInput input(context, {"x", "y"});
        EXPECT_EQ(input.contextWasTruncated, truncated) << context.size();
        EXPECT_EQ(input.contextIds[223], lastId) << context.size();
    }

    // The options have 96, 97, 1 and 97 bytes, so only those at indices 1 and 3 are cut.
    const FormpickInput input("c", {std::string(96, 'a'), std::string(97, 'b'), "c", std::string(95, 'd') + umlaut});
    EXPECT_EQ(input.truncatedOptionIndices, (std::vector<int>{1, 3}));
    EXPECT_EQ(input.optionIds[95], 'a' + 1);
    EXPECT_EQ(input.optionIds[96 + 95], 'b' + 1);
    EXPECT_EQ(input.optionIds[3 * 96 + 95], 0xc3 + 1);
    // The mask has one entry per option, not per byte, and a cut option still counts as present.
    EXPECT_EQ(input.optionMask[3], 1);
    EXPECT_EQ(input.optionMask[4], 0);
}

TEST(FormpickInput, RefusesEmptyTextsAndWrongOptionCounts) {
    struct Case {
        std::string context;
        std::vector<std::string> options;
        std::optional<FormpickError> error;
    };
    auto withEmpty = optionList(5);
    // With two empty options, the error names the lower index, 2.
    withEmpty[2] = withEmpty[4] = "";
    // The context is checked before the number of options: an empty context with one option, wrong
    // on both counts, reports the context. The counts 2 and 32 are the accepted ends of the range.
    const Case cases[] = {
        {"", optionList(2), FormpickError::emptyContext()},
        {"", optionList(1), FormpickError::emptyContext()},
        {"q", optionList(0), FormpickError::invalidOptionCount(0)},
        {"q", optionList(1), FormpickError::invalidOptionCount(1)},
        {"q", optionList(33), FormpickError::invalidOptionCount(33)},
        {"q", withEmpty, FormpickError::emptyOption(2)},
        {"q", optionList(2), std::nullopt},
        {"q", optionList(32), std::nullopt},
    };
    for (const auto& [context, options, error] : cases) {
        SCOPED_TRACE(testing::Message() << "context \"" << context << "\", " << options.size() << " options");
        if (!error) {
            EXPECT_NO_THROW(FormpickInput(context, options));
            continue;
        }
        try {
            FormpickInput(context, options);
            ADD_FAILURE() << "accepted";
        } catch (const FormpickError& thrown) {
            EXPECT_EQ(thrown, *error);
        }
    }
}

TEST(FormpickError, DescriptionsAndEquality) {
    EXPECT_EQ(FormpickError::invalidOptionCount(33).errorDescription(),
              "FORMPICK requires 2\u201332 options; received 33.");
    EXPECT_EQ(FormpickError::emptyOption(4).errorDescription(), "FORMPICK option 4 is empty.");
    EXPECT_EQ(FormpickError::invalidModel("m").errorDescription(), "Invalid FORMPICK model: m");
    EXPECT_EQ(FormpickError::invalidOutput("o").errorDescription(), "Invalid FORMPICK output: o");
    EXPECT_EQ(FormpickError::emptyContext().errorDescription(), "FORMPICK requires a nonempty context.");

    EXPECT_EQ(FormpickError::emptyOption(1), FormpickError::emptyOption(1));
    EXPECT_NE(FormpickError::emptyOption(1), FormpickError::emptyOption(2));
    // The same number under a different kind of error is not equal.
    EXPECT_NE(FormpickError::emptyOption(1), FormpickError::invalidOptionCount(1));
    EXPECT_NE(FormpickError::invalidModel("a"), FormpickError::invalidOutput("a"));
    EXPECT_NE(FormpickError::invalidModel("a"), FormpickError::invalidModel("b"));
}

// Fills the places after the live values with zeros up to the 32 entries the output expects.
std::vector<float> padded(std::vector<float> live) {
    live.resize(32, 0.0f);
    return live;
}

TEST(FormpickOutput, SoftmaxOverTheLiveLogitsInDouble) {
    // Padded logits are large but ignored; live ones far apart would overflow a naive exponential.
    auto logits = padded({1000.0f, 998.0f, 1000.0f});
    // Index 5 lies beyond the three live options, so this largest logit must neither win nor
    // change the sum.
    logits[5] = 5000.0f;
    const FormpickOutput output(logits, padded({0.25f, 0.5f, 0.25f}), 3);
    const double e2 = std::exp(-2.0);
    // Relative to the largest logit, 1000, the live values are 0, -2 and 0. Their exponentials sum
    // to 2 + e^-2, about 2.135, which gives roughly 0.468, 0.063 and 0.468. The comparison is
    // exact, so the division has to happen in double before narrowing to float.
    EXPECT_EQ(output.probabilities, (std::vector<float>{static_cast<float>(1 / (2 + e2)),
                                                        static_cast<float>(e2 / (2 + e2)),
                                                        static_cast<float>(1 / (2 + e2))}));
    EXPECT_EQ(output.selectedIndex, 0);  // the lower of two equal best
    EXPECT_EQ(output.logits, (std::vector<float>{1000.0f, 998.0f, 1000.0f}));
    // The model's own probabilities are kept beside the computed ones, also cut to the live
    // options.
    EXPECT_EQ(output.rawProbabilities, (std::vector<float>{0.25f, 0.5f, 0.25f}));

    // The logits decide the selection: index 1 wins with 2.0 although the given probabilities
    // favour index 0.
    EXPECT_EQ(FormpickOutput(padded({-3.0f, 2.0f}), padded({1.0f, 0.0f}), 2).selectedIndex, 1);
}

TEST(FormpickOutput, RefusesBadValuesInOrder) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float infinity = std::numeric_limits<float>::infinity();
    auto paddedMass = padded({0.5f, 0.5f});
    // 0.001 is a valid probability by itself, so only its place after the two live options is
    // wrong.
    paddedMass[31] = 0.001f;
    struct Case {
        std::vector<float> logits;
        std::vector<float> probabilities;
        int optionCount;
        std::string message;
    };
    // Rows with two faults fix the order of the checks: sizes, then finite values, then the range,
    // then the padding. A NaN logit beside 33 probabilities reports the size, and a NaN beside 1.5
    // reports the nonfinite value. The finite and range checks also cover padded places, as the
    // NaN and the -0.001 at index 3 show with two options.
    const Case cases[] = {
        {padded({}), padded({}), 1, "Unexpected output size"},
        {padded({}), padded({}), 33, "Unexpected output size"},
        {std::vector<float>(31), padded({}), 2, "Unexpected output size"},
        {padded({nan}), std::vector<float>(33), 2, "Unexpected output size"},
        {padded({0, 0, 0, nan}), padded({1.5f}), 2, "Model outputs contain a nonfinite value"},
        {padded({}), padded({0, -infinity}), 2, "Model outputs contain a nonfinite value"},
        {padded({}), padded({1.5f}), 2, "Probabilities must be between zero and one"},
        {padded({}), padded({0.5f, 0, 0, -0.001f}), 2, "Probabilities must be between zero and one"},
        {padded({}), paddedMass, 2, "Padded options received probability mass"},
    };
    for (const auto& [logits, probabilities, optionCount, message] : cases) {
        SCOPED_TRACE(message);
        try {
            FormpickOutput(logits, probabilities, optionCount);
            ADD_FAILURE() << "accepted";
        } catch (const FormpickError& error) {
            EXPECT_EQ(error, FormpickError::invalidOutput(message));
        }
    }
}

}  // namespace
}  // namespace sonavox
