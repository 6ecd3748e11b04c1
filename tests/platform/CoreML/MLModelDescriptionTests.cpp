/*
 * Checks that a model description survives being written to JSON and read back, and that malformed
 * JSON is refused. The first test fills in each kind of feature and shape constraint, then takes
 * single functions out of the description that was read. The second feeds in texts with one fault
 * apiece and expects the same error code for them.
 */
#include "platform/CoreML/MLModelDescription.hpp"

#include <gtest/gtest.h>

#include "platform/CoreML/MLModelError.hpp"

namespace platform::coreml {
namespace {

TEST(MLModelDescription, ReadsBackWhatItWrites) {
    MLModelDescription description;
    // The second dimension's upper bound is -1, the one negative number a range may hold; the
    // refusal cases below stop at -2.
    description.inputs.push_back({.name = "x",
                                  .multiArrayConstraint = MLMultiArrayConstraint{
                                      .shape = {1, 80},
                                      .shapeConstraint = {.type = MLMultiArrayShapeConstraint::Type::range,
                                                          .sizeRangeForDimension = {{1, 1}, {1, -1}}}}});
    description.inputs.push_back({.name = "n", .type = MLFeatureType::int64, .isOptional = true});
    // A shape with a zero dimension, such as {0, 3}, is valid and has to survive the round trip.
    description.outputs.push_back(
        {.name = "y",
         .multiArrayConstraint = MLMultiArrayConstraint{
             .shape = {2, 3},
             .dataType = MLMultiArrayDataType::float16,
             .shapeConstraint = {.type = MLMultiArrayShapeConstraint::Type::enumerated, .enumeratedShapes = {{2, 3}, {0, 3}}}}});
    description.states.push_back({.name = "cache",
                                  .type = MLFeatureType::state,
                                  .multiArrayConstraint = MLMultiArrayConstraint{.shape = {2, 1, 128}}});
    description.metadata["version"] = "2";
    description.functions["step"].inputs.push_back({.name = "token", .multiArrayConstraint = MLMultiArrayConstraint{.shape = {1}}});
    description.functions["step"].outputs.push_back({.name = "logits", .multiArrayConstraint = MLMultiArrayConstraint{.shape = {4}}});
    // Indexing creates an entry with no features, so an empty function has to be written and read
    // back too.
    description.functions["reset"];

    const auto read = MLModelDescription::fromJSON(description.toJSON());
    // Comparing the texts covers the fields that get written, but a field dropped on writing would
    // go unnoticed, so the -1 bound is also checked directly.
    EXPECT_EQ(read.toJSON(), description.toJSON());
    EXPECT_EQ(read.inputs[0].multiArrayConstraint->shapeConstraint.sizeRangeForDimension[1],
              (std::pair<std::int64_t, std::int64_t>{1, -1}));

    // A function's model takes and gives the function's features and keeps the shared states.
    const auto step = read.function("step");
    ASSERT_TRUE(step);
    EXPECT_EQ(step->inputDescriptionsByName().count("token"), 1u);
    // The function's single input replaces the model's own x and n and is not added to them.
    EXPECT_EQ(step->inputs.size(), 1u);
    EXPECT_EQ(step->outputs[0].name, "logits");
    EXPECT_EQ(step->stateDescriptionsByName().count("cache"), 1u);
    EXPECT_EQ(step->metadata, description.metadata);
    EXPECT_TRUE(step->functions.empty());
    // Reading through the pointer also requires that the empty function was found. An unknown name
    // gives an empty result, not an error.
    EXPECT_TRUE(read.function("reset")->inputs.empty());
    EXPECT_FALSE(read.function("forward"));
    // The extracted description has no functions of its own, so a second lookup finds nothing.
    EXPECT_FALSE(step->function("step"));
}

TEST(MLModelDescription, RefusesShapesThatAreNotWholeCountableNumbers) {
    // Wraps the given fields in an otherwise valid description with one input, so the field under
    // test is the sole fault.
    const auto array = [](const std::string& fields) {
        return R"({"inputs": [{"name": "x", )" + fields + "}]}";
    };
    // The large sizes are picked to overflow 64 bits: 4294967296 squared and 65536 to the fourth
    // are both 2^64, which would wrap to 0. In the last row the leading 0 makes the element count
    // 0, yet the first dimension's stride would be 2^96, so strides need a check of their own.
    const std::pair<const char*, std::string> cases[] = {
        {"fraction", array(R"("shape": [1.5])")},
        {"beyond 64 bits as a float", array(R"("shape": [3e38])")},
        {"beyond 64 bits as an integer", array(R"("shape": [18446744073709551615])")},
        {"negative", array(R"("shape": [2, -1])")},
        {"text", array(R"("shape": ["4"])")},
        {"not a list", array(R"("shape": 4)")},
        {"element count overflows", array(R"("shape": [4294967296, 4294967296])")},
        {"enumerated fraction", array(R"("shape": [1], "enumeratedShapes": [[1], [0.5]])")},
        {"enumerated shapes not a list", array(R"("shape": [1], "enumeratedShapes": {"a": [1]})")},
        {"range bound fraction", array(R"("shape": [1], "shapeRange": [[1, 2.5]])")},
        {"range bound below -1", array(R"("shape": [1], "shapeRange": [[1, -2]])")},
        {"range not a pair", array(R"("shape": [1], "shapeRange": [[1, 2, 3]])")},
        {"functions not a map", R"({"functions": [{"inputs": []}]})"},
        {"function that is not a description", R"({"functions": {"step": 3}})"},
        {"function with a bad shape", R"({"functions": {"step": {"inputs": [{"name": "x", "shape": [-1]}]}}})"},
        {"state that is not an array", R"({"states": [{"name": "s", "type": "int64"}]})"},
        {"state whose count overflows",
         R"({"states": [{"name": "s", "type": "state", "shape": [65536, 65536, 65536, 65536]}]})"},
        {"state whose strides overflow though it holds nothing",
         R"({"states": [{"name": "s", "type": "state", "shape": [0, 4294967296, 4294967296, 4294967296]}]})"},
    };
    for (const auto& [name, text] : cases) {
        try {
            MLModelDescription::fromJSON(text);
            // Records the failure and carries on, so the remaining cases still run.
            ADD_FAILURE() << name << " was read";
        } catch (const MLModelError& error) {
            // Other exception types are not caught here, so errors from parsing the JSON have to
            // arrive as this type with the io code.
            EXPECT_EQ(error.code(), MLModelError::Code::io) << name;
        }
    }
}

}  // namespace
}  // namespace platform::coreml
