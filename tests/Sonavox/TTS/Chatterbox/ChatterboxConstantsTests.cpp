/*
 * Pins the constants of the multilingual and Nano variants, the wording and payloads of the
 * errors, and the output of the random number generator. The constants are gathered into vectors
 * and compared by position, so both lists must keep the same order when one is edited. The
 * generator tests run pairs with equal seeds side by side, which shows how many raw draws each
 * kind of number uses up.
 */
#include "Sonavox/TTS/Chatterbox/ChatterboxConstants.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "Sonavox/TTS/Chatterbox/ChatterboxError.hpp"
#include "Sonavox/TTS/Chatterbox/ChatterboxNanoConstants.hpp"
#include "Sonavox/TTS/Chatterbox/Pipeline/SplitMix64.hpp"

namespace sonavox {
namespace {

TEST(ChatterboxConstants, MultilingualValues) {
    namespace c = ChatterboxConstants;
    // Widening to 64 bits lets constants of different integer types share one list.
    const std::vector<std::int64_t> integers = {c::sampleRate,      c::samplesPerMelFrame, c::prefillLength,   c::maxContext,
                                                c::hiddenSize,      c::layerCount,         c::kvHeads,         c::headDim,
                                                c::condLength,      c::textVocabSize,      c::startTextToken,  c::stopTextToken,
                                                c::startSpeechToken, c::stopSpeechToken,   c::speechVocabSize, c::outputVocabSize,
                                                c::flowTokenBucket, c::melFrameBucket,     c::hiftHarmonics,   c::maxNewTokens};
    EXPECT_EQ(integers, (std::vector<std::int64_t>{24000, 480, 256, 1024, 1024, 30, 16, 64, 34, 2454, 255, 0, 6561, 6562, 6561,
                                                   8194, 500, 1000, 9, 1000}));
    // Exact comparison works because both sides hold the same float literals, with no arithmetic
    // in between.
    EXPECT_EQ((std::vector<float>{c::cfgWeight, c::temperature, c::repetitionPenalty, c::minP, c::topP}),
              (std::vector<float>{0.5f, 0.8f, 2.0f, 0.05f, 1.0f}));
    // The unsupported-language error below spells out these same codes in sorted order, so a
    // change to the set also changes that text.
    EXPECT_EQ(c::supportedLanguages(), (std::set<std::string>{"ar", "da", "de", "el", "en", "es", "fi", "fr", "hi", "it", "ms",
                                                              "nl", "no", "pl", "pt", "sv", "sw", "tr"}));
    EXPECT_EQ(c::unsupportedLanguages(), (std::set<std::string>{"zh", "ja", "he", "ko", "ru"}));
    EXPECT_EQ(c::defaultLanguage, "en");
    EXPECT_EQ(c::defaultVoice, "default");
}

TEST(ChatterboxConstants, NanoValues) {
    namespace n = ChatterboxNanoConstants;
    const std::vector<std::int64_t> integers = {n::hiddenSize,       n::textVocabSize,   n::outputVocabSize, n::melFrameBucket,
                                                n::sampleRate,       n::samplesPerMelFrame, n::prefillLength, n::maxContext,
                                                n::layerCount,       n::kvHeads,         n::headDim,         n::startSpeechToken,
                                                n::stopSpeechToken,  n::speechVocabSize, n::silenceToken,    n::silenceTokenCount,
                                                n::flowTokenBucket,  n::hiftHarmonics,   n::topK,            n::maxNewTokens};
    EXPECT_EQ(integers, (std::vector<std::int64_t>{768, 50276, 6563, 1000, 24000, 480, 512, 1536, 12, 12, 64, 6561, 6562, 6561,
                                                   4299, 3, 500, 9, 1000, 1000}));
    EXPECT_EQ((std::vector<float>{n::temperature, n::topP, n::repetitionPenalty}), (std::vector<float>{0.8f, 0.95f, 1.2f}));
    EXPECT_EQ(n::defaultVoice, "default");
    // 12 · 1536 · 64 = 1179648, the number of values in an array with these three dimensions.
    EXPECT_EQ(n::kvHeads * n::maxContext * n::headDim, 1179648);
}

TEST(ChatterboxError, DescriptionsAndPayloads) {
    // The seconds in the last two texts come from the budget and not from the generated count, at
    // 25 tokens per second: 440 / 25 = 17.6, and 466 / 25 = 18.64 is shown as 18.6.
    const std::vector<std::pair<ChatterboxError, std::string>> rows = {
        {ChatterboxError::downloadFailed("no network"), "Chatterbox download failed: no network"},
        {ChatterboxError::modelNotFound("prefill"), "Chatterbox model not found: prefill"},
        {ChatterboxError::malformedAsset("tables dimensions mismatch"), "Chatterbox asset is malformed: tables dimensions mismatch"},
        {ChatterboxError::processingFailed("models unavailable"), "Chatterbox synthesis failed: models unavailable"},
        {ChatterboxError::unsupportedLanguage("ja"),
         "Chatterbox language 'ja' is not supported by the C++ frontend yet (needs language-specific text preprocessing). "
         "Supported: ar, da, de, el, en, es, fi, fr, hi, it, ms, nl, no, pl, pt, sv, sw, tr"},
        {ChatterboxError::textTooLong(221, 220),
         "Text tokenizes to 221 BPE tokens but the usable budget is 220 (the prefill window minus the voice's conditioning); "
         "split the text"},
        {ChatterboxError::generationTooLong(441, 440),
         "Generated 441 speech tokens but the usable budget is 440 \u2248 17.6 s of audio (the flow bucket minus the voice's "
         "prompt tokens); split the text or load ChatterboxNanoOutputCapacity.extended (Nano only)"},
        {ChatterboxError::generationTooLong(510, 466),
         "Generated 510 speech tokens but the usable budget is 466 \u2248 18.6 s of audio (the flow bucket minus the voice's "
         "prompt tokens); split the text or load ChatterboxNanoOutputCapacity.extended (Nano only)"},
    };
    for (const auto& [error, text] : rows) EXPECT_EQ(error.what(), text);
    const auto tooLong = ChatterboxError::textTooLong(221, 220);
    EXPECT_EQ(tooLong.kind(), ChatterboxError::Kind::textTooLong);
    EXPECT_EQ(tooLong.tokens(), 221);
    EXPECT_EQ(tooLong.max(), 220);
    // message() gives the bare payload, while what() wraps it in the full sentence.
    EXPECT_EQ(ChatterboxError::unsupportedLanguage("xx").message(), "xx");
}

TEST(SplitMix64, PublishedSequenceUniformsAndGaussians) {
    SplitMix64 generator(1234567);
    // The state starts as the seed itself, before any mixing.
    EXPECT_EQ(generator.state, 1234567u);
    EXPECT_EQ(generator.next(), 6457827717110365317ULL);
    EXPECT_EQ(generator.next(), 3203168211198807973ULL);
    EXPECT_EQ(generator.next(), 9817491932198370423ULL);

    SplitMix64 uniforms(42), raw(42);
    for (int i = 0; i < 100; ++i) {
        const double u = uniforms.nextDouble();
        // A uniform takes the top 53 bits of one draw and divides by 2^53. A double holds each
        // such value exactly, and the largest is (2^53 - 1) / 2^53, so 1.0 is never reached.
        EXPECT_EQ(u, static_cast<double>(raw.next() >> 11) / 9007199254740992.0);
        EXPECT_GE(u, 0.0);
        EXPECT_LT(u, 1.0);
    }

    // This seed's first draw is 0: the first uniform is floored at 1e-12, the second gives the angle.
    SplitMix64 zeroFirst(0x61C8864680B583EBULL), twin(0x61C8864680B583EBULL);
    // Each draw first adds the constant 0x9E3779B97F4A7C15 to the state. With this seed the sum
    // wraps around to 0, which the mixing steps leave at 0.
    EXPECT_EQ(twin.next(), 0u);
    const double u2 = twin.nextDouble();
    // This is the Box-Muller formula. Without the floor log(0) would make the result infinite or
    // NaN. With it the radius is the square root of -2 · ln(1e-12), about 7.43.
    EXPECT_EQ(zeroFirst.nextGaussian(), std::sqrt(-2.0 * std::log(1e-12)) * std::cos(6.283185307179586 * u2));
    // A Gaussian uses exactly two draws and keeps nothing for the next call. Storing the formula's
    // second value would change every sequence that mixes the calls.
    EXPECT_EQ(zeroFirst.state, twin.state);

    // Equal seeds must stay in step even when raw, uniform and Gaussian draws are mixed.
    SplitMix64 a(7), b(7);
    for (int i = 0; i < 50; ++i) {
        EXPECT_EQ(a.next(), b.next());
        EXPECT_EQ(a.nextDouble(), b.nextDouble());
        EXPECT_EQ(a.nextGaussian(), b.nextGaussian());
    }
}

}  // namespace
}  // namespace sonavox
