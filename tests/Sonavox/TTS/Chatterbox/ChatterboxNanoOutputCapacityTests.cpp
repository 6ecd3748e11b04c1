/*
 * Pins the raw names of the two capacities, their token and frame buckets, and the number of
 * speech tokens left for generation once the voice prompt is counted.
 */
#include "Sonavox/TTS/Chatterbox/ChatterboxNanoOutputCapacity.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/CaseIterableTesting.hpp"

namespace sonavox {
namespace {

TEST(ChatterboxNanoOutputCapacity, CasesAndExactRawValues) {
    testsupport::expectCasesWithRawValues<ChatterboxNanoOutputCapacity, std::string>(
        {{ChatterboxNanoOutputCapacity::standard, "standard"}, {ChatterboxNanoOutputCapacity::extended, "extended"}});
    // The lookup is case-sensitive: a capital letter gives no value instead of the nearest case.
    EXPECT_EQ(fromRawValue<ChatterboxNanoOutputCapacity>(std::string("Extended")), std::nullopt);
}

// One expectation: the capacity and prompt length that go in, and the budget that must come out.
struct BudgetRow {
    ChatterboxNanoOutputCapacity capacity;
    std::int64_t promptTokens;
    std::int64_t budget;
};

TEST(ChatterboxNanoOutputCapacity, BucketsAndGenerationBudget) {
    // Each capacity has two mel frames per flow token, 500 to 1000 and 1000 to 2000.
    EXPECT_EQ(flowTokenBucket(ChatterboxNanoOutputCapacity::standard), 500);
    EXPECT_EQ(melFrameBucket(ChatterboxNanoOutputCapacity::standard), 1000);
    EXPECT_EQ(flowTokenBucket(ChatterboxNanoOutputCapacity::extended), 1000);
    EXPECT_EQ(melFrameBucket(ChatterboxNanoOutputCapacity::extended), 2000);
    // The rows follow max(0, bucket - prompt - 3): 500 - 150 - 3 = 347, and a prompt of 496 leaves
    // 1. From 497 on the budget stays at 0 and never turns negative.
    const std::vector<BudgetRow> rows = {
        {ChatterboxNanoOutputCapacity::standard, 150, 347}, {ChatterboxNanoOutputCapacity::extended, 150, 847},
        {ChatterboxNanoOutputCapacity::standard, 497, 0},   {ChatterboxNanoOutputCapacity::standard, 496, 1},
        {ChatterboxNanoOutputCapacity::standard, 498, 0},   {ChatterboxNanoOutputCapacity::standard, 600, 0},
        {ChatterboxNanoOutputCapacity::standard, 0, 497},
    };
    for (const BudgetRow& row : rows) {
        EXPECT_EQ(generationBudget(row.capacity, row.promptTokens), row.budget)
            << rawValue(row.capacity) << " prompt " << row.promptTokens;
    }
}

}  // namespace
}  // namespace sonavox
