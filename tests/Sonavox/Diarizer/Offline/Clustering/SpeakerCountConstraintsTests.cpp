/*
 * Table-driven check of how the number of embeddings and the optional speaker wishes resolve into
 * a feasible range. Each row carries the inputs, the expected constraints and the exact log lines,
 * and one loop runs them all, so a new rule needs only a new row.
 */
#include "Sonavox/Diarizer/Offline/Clustering/SpeakerCountConstraints.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/support/CategoryLog.hpp"

namespace sonavox {
namespace {

struct ConstraintCase {
    const char* name;
    std::int64_t embeddings;
    // The values of expected stand in the same order as these three: exact count, minimum,
    // maximum.
    std::optional<std::int64_t> exact, minimum, maximum;
    SpeakerCountConstraints expected;
    std::vector<std::string> logged;
};

TEST(SpeakerCountConstraints, ResolvesAFeasibleRange) {
    // An exact count also appears without being asked for when both bounds meet. With 2 embeddings
    // and a minimum of 4, the minimum is first capped to 2, equals the maximum of 2, and the count
    // resolves to 2.
    const std::vector<ConstraintCase> cases = {
        {"exact count capped by the embeddings", 3, 5, {}, {}, {3, 3, 3},
         {"Resolved constraints: numSpeakers=3, min=3, max=3"}},
        {"exact count wins over the range", 10, 4, 1, 2, {4, 4, 4},
         {"Resolved constraints: numSpeakers=4, min=4, max=4"}},
        {"only a maximum", 10, {}, {}, 3, {std::nullopt, 1, 3},
         {"Resolved constraints: numSpeakers=nil, min=1, max=3"}},
        {"minimum above maximum", 10, {}, 4, 2, {2, 2, 2},
         {"minSpeakers (4) > maxSpeakers (2); clamping minSpeakers to 2",
          "Resolved constraints: numSpeakers=2, min=2, max=2"}},
        {"minimum capped first, no warning", 2, {}, 4, {}, {2, 2, 2},
         {"Resolved constraints: numSpeakers=2, min=2, max=2"}},
        {"zero exact count", 5, 0, {}, {}, {1, 1, 1}, {"Resolved constraints: numSpeakers=1, min=1, max=1"}},
        {"negative exact count", 5, -3, {}, {}, {1, 1, 1}, {"Resolved constraints: numSpeakers=1, min=1, max=1"}},
        {"no wish", 6, {}, {}, {}, {std::nullopt, 1, 6}, {"Resolved constraints: numSpeakers=nil, min=1, max=6"}},
        {"no embeddings", 0, {}, {}, {}, {1, 1, 1}, {"Resolved constraints: numSpeakers=1, min=1, max=1"}},
    };
    for (const auto& test : cases) {
        // A fresh log for each case, so the whole-list comparison below sees only the lines of
        // this one call.
        testsupport::CategoryLog log;
        EXPECT_EQ(SpeakerCountConstraints::resolve(test.embeddings, test.exact, test.minimum, test.maximum),
                  test.expected)
            << test.name;
        EXPECT_EQ(log.messages("SpeakerCountConstraints"), test.logged) << test.name;
    }
}

}  // namespace
}  // namespace sonavox
