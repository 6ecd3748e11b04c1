/*
 * Pins the exact wording of the errors and the values of the engine's constants. Each error is
 * built by its factory function and then read back through its kind and its description, so a
 * change to a factory, a kind or a message shows up in the row concerned. The constants are
 * compared with literals, since other tests here work out sample counts and chunk limits from the
 * same numbers.
 */
#include <gtest/gtest.h>

#include <string>

#include "Sonavox/TTS/Supertonic3/Supertonic3Constants.hpp"
#include "Sonavox/TTS/Supertonic3/Supertonic3Error.hpp"

namespace sonavox {
namespace {

using Kind = Supertonic3Error::Kind;

// The rows also fix how arguments are formatted: dims are printed as a bracketed list separated by
// ", ", and an empty list as "[]". The language list is spelled out in full, so adding or
// reordering a language means changing this text too.
TEST(Supertonic3Error, EveryCaseHasItsExactText) {
    const struct {
        Supertonic3Error error;
        Kind kind;
        std::string description;
    } table[] = {
        {Supertonic3Error::modelFileNotFound("TextEncoder.mlmodelc"), Kind::modelFileNotFound,
         "Supertonic3 model file not found: TextEncoder.mlmodelc"},
        {Supertonic3Error::corruptedModel("Vocoder.mlmodelc", "bad header"), Kind::corruptedModel,
         "Supertonic3 model appears corrupted: Vocoder.mlmodelc (bad header)"},
        {Supertonic3Error::downloadFailed("offline"), Kind::downloadFailed, "Supertonic3 download failed: offline"},
        {Supertonic3Error::unsupportedLanguage("xx"), Kind::unsupportedLanguage,
         "Supertonic3 unsupported language 'xx'. Available: en, ko, ja, ar, bg, cs, da, de, el, es, et, fi, fr, hi, "
         "hr, hu, id, it, lt, lv, nl, pl, pt, ro, ru, sk, sl, sv, tr, uk, vi, na"},
        {Supertonic3Error::voiceStyleLoadFailed("/v/F1.json", "decode: bad"), Kind::voiceStyleLoadFailed,
         "Supertonic3 voice style load failed at /v/F1.json: decode: bad"},
        {Supertonic3Error::voiceStyleShapeMismatch("style_ttl", {1, 50, 256}, {50, 256}), Kind::voiceStyleShapeMismatch,
         "Supertonic3 voice style style_ttl shape mismatch: expected [1, 50, 256], got [50, 256]"},
        {Supertonic3Error::voiceStyleShapeMismatch("style_dp", {1, 8, 16}, {}), Kind::voiceStyleShapeMismatch,
         "Supertonic3 voice style style_dp shape mismatch: expected [1, 8, 16], got []"},
        {Supertonic3Error::unicodeIndexerLoadFailed("not an array"), Kind::unicodeIndexerLoadFailed,
         "Supertonic3 unicode_indexer.json load failed: not an array"},
        {Supertonic3Error::configLoadFailed("missing ae"), Kind::configLoadFailed,
         "Supertonic3 tts.json load failed: missing ae"},
        {Supertonic3Error::textTooLong(140, 128), Kind::textTooLong,
         "Supertonic3 input chunk has 140 chars; max chunk length is 128."},
        {Supertonic3Error::inferenceFailed("vocoder", "no output"), Kind::inferenceFailed,
         "Supertonic3 vocoder inference failed: no output"},
        {Supertonic3Error::invalidTensorShape("vector_estimator", "[1, 144, 18]", "count=7"), Kind::invalidTensorShape,
         "Supertonic3 vector_estimator tensor shape mismatch: expected [1, 144, 18], got count=7"},
        {Supertonic3Error::notInitialized(), Kind::notInitialized,
         "Supertonic3 manager has not been initialized. Call initialize() first."},
        {Supertonic3Error::emptyText(), Kind::emptyText, "Supertonic3 received empty text after normalization."},
    };
    // The description is streamed as the failure message because the rows share one assertion and
    // would otherwise look alike.
    for (const auto& row : table) {
        EXPECT_EQ(row.error.kind(), row.kind) << row.description;
        EXPECT_EQ(row.error.errorDescription(), row.description);
    }
}

// Some values belong together: 512 * 6 = 3072 is the number of samples by which the manager's
// tests divide to get a latent length, and 24 * 6 = 144 is the middle dim in the tensor shape
// message above.
TEST(Supertonic3Constants, ValuesOfTheEngine) {
    namespace c = Supertonic3Constants;
    EXPECT_EQ(c::sampleRate, 44100);
    EXPECT_EQ(c::baseChunkSize, 512);
    EXPECT_EQ(c::chunkCompressFactor, 6);
    EXPECT_EQ(c::latentDim, 24);
    EXPECT_EQ(c::ttlStyleTokens, 50);
    EXPECT_EQ(c::ttlStyleDim, 256);
    EXPECT_EQ(c::dpStyleTokens, 8);
    EXPECT_EQ(c::dpStyleDim, 16);
    EXPECT_EQ(c::textEmbDim, 256);
    EXPECT_EQ(c::textTFixed, 128);
    EXPECT_EQ(c::defaultTotalSteps, 8);
    // Floats are compared exactly here. That works while the constant is the same float literal; a
    // double 1.05 would not equal 1.05F.
    EXPECT_EQ(c::defaultSpeed, 1.05F);
    EXPECT_EQ(c::defaultSilenceDuration, 0.05F);
    EXPECT_EQ(c::maxChunkLengthLatin, 70);
    EXPECT_EQ(c::maxChunkLengthCJK, 57);
    // The order matters as well as the count, since the unsupported language message lists the
    // codes in a fixed order. A wrong count ends the test before the elements are read.
    ASSERT_EQ(c::availableLanguages.size(), 32U);
    EXPECT_EQ(c::availableLanguages.front(), "en");
    EXPECT_EQ(c::availableLanguages[2], "ja");
    EXPECT_EQ(c::availableLanguages.back(), "na");
    EXPECT_EQ(c::cjkLanguages, (std::set<std::string, std::less<>>{"ko", "ja"}));
}

}  // namespace
}  // namespace sonavox
