/*
 * Covers the transcription result as a value: its speed ratio, its rescored copy and its JSON
 * form. One fully populated result serves as the sample for copying, writing and the round trip.
 * Reading is then tried on hand-written JSON, where each kind of malformed input must raise its
 * own decoding error.
 */
#include "Sonavox/ASR/Parakeet/ASRResult.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include <nlohmann/json.hpp>

#include "platform/Foundation/JSONDecoding.hpp"

namespace sonavox {
namespace {

using platform::foundation::DecodingError;

// The sample mixes the states an optional can have: filled lists, an empty list of applied terms,
// and one absent metric. Writing must keep the last two apart.
ASRResult fullResult() {
    ASRResult result{"hello world", 0.9f, 2.5, 0.125};
    result.tokenTimings = std::vector<TokenTiming>{{" hello", 5, 0.72, 0.88, 0.9f}, {" world", 6, 0.88, 0.96, 0.8f}};
    result.performanceMetrics = ASRPerformanceMetrics{0.01, 0.02, 0.03, 0.06, 41.5f, 120.25f, std::nullopt};
    result.ctcDetectedTerms = std::vector<std::string>{"Sonavox"};
    result.ctcAppliedTerms = std::vector<std::string>{};
    return result;
}

TEST(ASRResult, RtfxDividesInSinglePrecisionUnguarded) {
    // The parentheses keep the commas inside the braces from splitting the macro's arguments. Here
    // 10 s of audio in 0.5 s gives 20.
    EXPECT_EQ((ASRResult{"", 0, 10, 0.5}).rtfx(), 20.0f);
    // A zero processing time is not caught: 10 / 0 gives infinity and 0 / 0 gives NaN, so callers
    // must expect both.
    EXPECT_EQ((ASRResult{"", 0, 10, 0}).rtfx(), INFINITY);
    EXPECT_TRUE(std::isnan((ASRResult{"", 0, 0, 0}).rtfx()));
}

TEST(ASRResult, WithRescoringReplacesOnlyTextAndTerms) {
    const auto original = fullResult();
    const auto rescored = original.withRescoring("hello Sonavox", std::vector<std::string>{"a"}, std::nullopt);
    EXPECT_EQ(rescored.text, "hello Sonavox");
    EXPECT_EQ(rescored.ctcDetectedTerms, std::vector<std::string>{"a"});
    // The original holds an empty list here, so a nullopt argument clears the field rather than
    // keeping the old value.
    EXPECT_FALSE(rescored.ctcAppliedTerms.has_value());
    EXPECT_EQ(rescored.tokenTimings, original.tokenTimings);
    EXPECT_EQ(rescored.performanceMetrics, original.performanceMetrics);
    EXPECT_EQ(rescored.confidence, original.confidence);
}

TEST(ASRResult, SerialisesWithFieldNamesLeavingAbsentOptionalsOut) {
    // The ordered JSON type keeps insertion order, which lets the dumps below pin the order of the
    // keys.
    const nlohmann::ordered_json bare = ASRResult{"hi", 0.9f, 1.5, 0.25};
    // The float 0.9f widened to double would print as 0.8999999761581421, so the writer has to go
    // through the float's own shortest decimal form.
    EXPECT_EQ(bare.dump(), R"({"text":"hi","confidence":0.9,"duration":1.5,"processingTime":0.25})");

    const nlohmann::ordered_json full = fullResult();
    EXPECT_EQ(full["tokenTimings"][0].dump(), R"({"token":" hello","tokenId":5,"startTime":0.72,"endTime":0.88,"confidence":0.9})");
    EXPECT_EQ(full["performanceMetrics"].dump(),
              R"({"preprocessorTime":0.01,"encoderTime":0.02,"decoderTime":0.03,"totalProcessingTime":0.06,"rtfx":41.5,"peakMemoryMB":120.25})");
    // An empty list is written as [], whereas an absent one has no key.
    EXPECT_EQ(full["ctcAppliedTerms"].dump(), "[]");
    EXPECT_EQ(nlohmann::json::parse(full.dump()).get<ASRResult>(), fullResult());
}

TEST(ASRResult, ReadingRequiresTheFirstFourKeysAndAcceptsNullOptionals) {
    const auto read = [](const char* text) { return nlohmann::json::parse(text).get<ASRResult>(); };
    // Whole numbers are accepted for the floating-point fields, and a null optional reads like a
    // missing one.
    const auto result = read(R"({"text":"a","confidence":1,"duration":2,"processingTime":3,"tokenTimings":null,"ctcAppliedTerms":["x"]})");
    EXPECT_FALSE(result.tokenTimings.has_value());
    EXPECT_EQ(result.ctcAppliedTerms, std::vector<std::string>{"x"});

    // A missing key, a null in a required field and a wrong type are told apart. The rules reach
    // into nested values: a token id of 1.5 is a type mismatch, and metrics holding only rtfx lack
    // a key.
    const std::pair<const char*, DecodingError::Kind> failures[] = {
        {R"({"confidence":1,"duration":2,"processingTime":3})", DecodingError::Kind::keyNotFound},
        {R"({"text":null,"confidence":1,"duration":2,"processingTime":3})", DecodingError::Kind::valueNotFound},
        {R"({"text":"a","confidence":"1","duration":2,"processingTime":3})", DecodingError::Kind::typeMismatch},
        {R"({"text":"a","confidence":1,"duration":true,"processingTime":3})", DecodingError::Kind::typeMismatch},
        {R"({"text":"a","confidence":1,"duration":2,"processingTime":3,"tokenTimings":[{"token":"a","tokenId":1.5,"startTime":0,"endTime":1,"confidence":1}]})",
         DecodingError::Kind::typeMismatch},
        {R"({"text":"a","confidence":1,"duration":2,"processingTime":3,"ctcDetectedTerms":"x"})", DecodingError::Kind::typeMismatch},
        {R"({"text":"a","confidence":1,"duration":2,"processingTime":3,"performanceMetrics":{"rtfx":1}})", DecodingError::Kind::keyNotFound},
    };
    for (const auto& [text, kind] : failures) {
        try {
            read(text);
            // This failure is not fatal, so the remaining inputs still run.
            ADD_FAILURE() << text;
        } catch (const DecodingError& error) {
            EXPECT_EQ(error.kind(), kind) << text;
        }
    }
}

}  // namespace
}  // namespace sonavox
