/*
 * Checks the diarization error rate in three ways: a table of cases worked out by hand, inputs
 * that must be refused, and a comparison with a separate Python script. The compute function lays
 * both segment lists on a grid of frames, maps hypothesis speakers to reference speakers and
 * returns seconds of confusion, false alarm and miss. Their sum over the reference speech is the
 * rate. The last test covers equality and hashing of the segment type.
 */
#include "Sonavox/Diarizer/DiarizationDER.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <unordered_set>
#include <vector>

#include "tests/support/CommandOutput.hpp"
#include "tests/support/TestData.hpp"

namespace sonavox {
namespace {

using Segments = std::vector<DERSpeakerSegment>;
using Mapping = std::map<std::string, std::string>;
constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
// Allows for rounding in sums of frame lengths, yet stays far below the table's smallest frame of
// 0.01 s, so one misplaced frame still fails.
constexpr double tolerance = 1e-9;

// The expected result is filled by position: rate, confusion, false alarm, miss, reference speech,
// then the mapping from hypothesis label to reference label.
struct DERCase {
    const char* name;
    Segments ref;
    Segments hyp;
    double frameStep;
    double collar;
    DERResult expected;
};

TEST(DiarizationDER, ScoresTheEdgeCases) {
    // 5 + 5 + 2 = 12 s of speech, with a pause from 10 to 12.
    const Segments twoSpeakers = {{"A", 0, 5}, {"B", 5, 10}, {"A", 12, 14}};
    // Some cases traced. Halves: 0.125 / 0.25 = 0.5 goes to edge 0 and 2.5 to edge 2, so the
    // reference lasts 0.5 s, of which the hypothesis covers 0.25. Collar: 0.25 s is lost inside
    // each end of 0 to 10, leaving 9.5; a hypothesis ending at 4 then misses 4 to 9.75, which is
    // 5.75. Loser: y shares 4 s with A and 2 s with B, but x holds A with 6 s, so y gets B and its
    // 4 s on A are confusion. Coarse grid: 1.3 / 0.5 = 2.6 goes to edge 3, a false alarm of 0.5 s.
    const std::vector<DERCase> cases = {
        {"nothing at all", {}, {}, 0.01, 0, {}},
        {"hypothesis equal to the reference", twoSpeakers, twoSpeakers, 0.01, 0,
         {0, 0, 0, 0, 12, {{"A", "A"}, {"B", "B"}}}},
        {"the reference under other labels", twoSpeakers, {{"x", 0, 5}, {"y", 5, 10}, {"x", 12, 14}}, 0.01, 0,
         {0, 0, 0, 0, 12, {{"x", "A"}, {"y", "B"}}}},
        {"empty hypothesis", {{"A", 0, 10}}, {}, 0.01, 0, {1, 0, 0, 10, 10, {}}},
        // Pure error against no reference speech is no perfect score.
        {"hypothesis against an empty reference", {}, {{"x", 1, 5}}, 0.01, 0, {inf, 0, 4, 0, 0, {}}},
        {"an empty reference segment still makes no speech", {{"A", 3, 3}}, {{"x", 1, 5}}, 0.01, 0.5,
         {inf, 0, 4, 0, 0, {}}},
        {"boundaries round to the nearest frame edge", {{"A", 0.004, 0.016}}, {}, 0.01, 0, {1, 0, 0, 0.02, 0.02, {}}},
        // Times on exact binary fractions of the step, where the halves are exact.
        {"halves round down", {{"A", 0.125, 0.625}}, {{"x", 0, 0.25}}, 0.25, 0, {0.5, 0, 0, 0.25, 0.5, {{"x", "A"}}}},
        {"a 0.5 s collar leaves 0.25 s on each side unscored", {{"A", 0, 10}}, {}, 0.0625, 0.5,
         {1, 0, 0, 9.5, 9.5, {}}},
        {"hypothesis boundaries make no collar", {{"A", 0, 10}}, {{"x", 0, 4}}, 0.0625, 0.5,
         {5.75 / 9.5, 0, 0, 5.75, 9.5, {{"x", "A"}}}},
        {"a speaker that never overlaps stays unmapped", {{"A", 0, 5}}, {{"x", 6, 8}}, 0.01, 0,
         {7.0 / 5.0, 0, 2, 5, 5, {}}},
        {"the larger overlap wins the reference speaker", {{"A", 0, 10}}, {{"x", 0, 6}, {"y", 6, 10}}, 0.01, 0,
         {0.4, 4, 0, 0, 10, {{"x", "A"}}}},
        {"the loser maps to another speaker it overlaps", {{"A", 0, 10}, {"B", 10, 12}}, {{"x", 0, 6}, {"y", 6, 12}},
         0.01, 0, {4.0 / 12.0, 4, 0, 0, 12, {{"x", "A"}, {"y", "B"}}}},
        {"overlapping reference speech counts per speaker", {{"A", 0, 4}, {"B", 2, 6}}, {{"x", 0, 4}}, 0.01, 0,
         {0.5, 0, 0, 4, 8, {{"x", "A"}}}},
        {"a second speaker inside an overlap", {{"A", 0, 4}, {"B", 2, 6}}, {{"x", 0, 4}, {"y", 2, 4}}, 0.01, 0,
         {0.25, 0, 0, 2, 8, {{"x", "A"}, {"y", "B"}}}},
        {"one hypothesis speaker for two reference speakers", {{"A", 0, 4}, {"B", 4, 7}}, {{"x", 0, 7}}, 0.01, 0,
         {3.0 / 7.0, 3, 0, 0, 7, {{"x", "A"}}}},
        {"a coarse grid", {{"A", 0, 1}}, {{"x", 0, 1.3}}, 0.5, 0, {0.5, 0, 0.5, 0, 1, {{"x", "A"}}}},
    };
    for (const auto& test : cases) {
        const auto result = DiarizationDER::compute(test.ref, test.hyp, test.frameStep, test.collar);
        // EXPECT_NEAR would subtract infinity from infinity, get NaN and fail, so an infinite rate
        // is compared for equality.
        if (std::isinf(test.expected.der)) {
            EXPECT_EQ(result.der, test.expected.der) << test.name;
        } else {
            EXPECT_NEAR(result.der, test.expected.der, tolerance) << test.name;
        }
        EXPECT_NEAR(result.confusion, test.expected.confusion, tolerance) << test.name;
        EXPECT_NEAR(result.falseAlarm, test.expected.falseAlarm, tolerance) << test.name;
        EXPECT_NEAR(result.miss, test.expected.miss, tolerance) << test.name;
        EXPECT_NEAR(result.totalRefSpeech, test.expected.totalRefSpeech, tolerance) << test.name;
        // Compared whole, so a label mapped without any shared speech fails here even when all the
        // seconds are right.
        EXPECT_EQ(result.mapping, test.expected.mapping) << test.name;
    }
}

TEST(DiarizationDER, RefusesAnUndefinedOrOversizedGrid) {
    const Segments ref = {{"A", 0, 10}};
    // The calls are wrapped in lambdas so that each exception arises inside the check at the end
    // and not while the table is built. The last entry asks for 10 / 1e-9 = 1e10 frames, which has
    // to be refused rather than allocated.
    const std::vector<std::pair<const char*, std::function<DERResult()>>> cases = {
        {"frameStep 0", [&] { return DiarizationDER::compute(ref, ref, 0, 0); }},
        {"negative frameStep", [&] { return DiarizationDER::compute(ref, ref, -0.01, 0); }},
        {"NaN frameStep", [&] { return DiarizationDER::compute(ref, ref, nan, 0); }},
        {"infinite frameStep", [&] { return DiarizationDER::compute(ref, ref, inf, 0); }},
        {"negative collar", [&] { return DiarizationDER::compute(ref, ref, 0.01, -0.1); }},
        {"NaN collar", [&] { return DiarizationDER::compute(ref, ref, 0.01, nan); }},
        {"infinite collar", [&] { return DiarizationDER::compute(ref, ref, 0.01, inf); }},
        {"NaN start", [&] { return DiarizationDER::compute({{"A", nan, 1}}, {}, 0.01, 0); }},
        {"infinite end", [&] { return DiarizationDER::compute({}, {{"x", 0, inf}}, 0.01, 0); }},
        {"a grid too large to hold", [&] { return DiarizationDER::compute(ref, ref, 1e-9, 0); }},
    };
    for (const auto& [name, call] : cases) EXPECT_THROW(call(), std::invalid_argument) << name;
}

TEST(DiarizationDER, MatchesABruteForceReference) {
    const auto script = testsupport::sourceFolder() / "tests/Sonavox/Diarizer/der_reference.py";
    // Debian's interpreter, which carries the numpy package the install script adds.
    const auto cases = nlohmann::json::parse(testsupport::commandOutput({"/usr/bin/python3", script.string()}));
    // Guards against a script that prints a short or empty list, with which the loop below would
    // pass without testing much.
    ASSERT_GE(cases.size(), 50u);
    // The script writes a segment as an array of label, start and end.
    const auto segments = [](const nlohmann::json& list) {
        Segments result;
        for (const auto& item : list) result.push_back({item[0].get<std::string>(), item[1], item[2]});
        return result;
    };
    int compared = 0;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& test = cases[i];
        const auto result =
            DiarizationDER::compute(segments(test["ref"]), segments(test["hyp"]), test["frameStep"], test["collar"]);
        EXPECT_NEAR(result.miss, test["miss"].get<double>(), tolerance) << "case " << i;
        EXPECT_NEAR(result.falseAlarm, test["falseAlarm"].get<double>(), tolerance) << "case " << i;
        EXPECT_NEAR(result.totalRefSpeech, test["totalRefSpeech"].get<double>(), tolerance) << "case " << i;
        // For a case the script flags as ambiguous, the three figures above are still compared.
        // Confusion depends on which speakers are paired, and the rate includes confusion, so both
        // are left out.
        if (test["ambiguous"]) continue;
        ++compared;
        EXPECT_NEAR(result.confusion, test["confusion"].get<double>(), tolerance) << "case " << i;
        // A null rate is not compared. JSON has no number for infinity, the rate the table expects
        // for false alarms without reference speech.
        if (!test["der"].is_null()) {
            EXPECT_NEAR(result.der, test["der"].get<double>(), tolerance) << "case " << i;
        }
    }
    // Counts the cases that got past the ambiguity check, so that skipping cannot quietly hollow
    // out the test.
    EXPECT_GE(compared, 50);
}

TEST(DERSpeakerSegment, ComparesAndHashesAllFields) {
    // The repeated {"A", 0, 1} collapses into one entry, while a different end or label stays
    // separate: four entries give three. The start time is not varied here, so the next check
    // covers it.
    const std::unordered_set<DERSpeakerSegment> set = {{"A", 0, 1}, {"A", 0, 1}, {"A", 0, 2}, {"B", 0, 1}};
    EXPECT_EQ(set.size(), 3u);
    EXPECT_NE((DERSpeakerSegment{"A", 0, 1}), (DERSpeakerSegment{"A", 1, 1}));
}

}  // namespace
}  // namespace sonavox
