/*
 * Checks the seeded random words, the bounded draws and Gaussian noise built on them, and the
 * token embedding and frame budget taken from text. Random words flow from a source through
 * boundedDraw into flowNoise, so the tests swap in a scripted or counting source to see exactly
 * which words are used. The embedding test uses a table whose values equal their index, so a
 * result reveals which row it came from.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "Sonavox/Shared/AppLogger.hpp"
#include "Sonavox/TTS/PocketTTS/Pipeline/PocketTtsTextEmbedding.hpp"
#include "Sonavox/TTS/PocketTTS/Pipeline/SeededRNG.hpp"
#include "Sonavox/TTS/PocketTTS/PocketTTSError.hpp"
#include "platform/Log/MemoryLogSink.hpp"
#include "tests/support/SentencePieceModel.hpp"

namespace sonavox::PocketTtsSynthesizer {
namespace {

// Hands out the words it was given, and counts them.
class ScriptedSource final : public RandomSource {
public:
    explicit ScriptedSource(std::deque<std::uint64_t> words) : words_(std::move(words)) {}
    std::uint64_t next() override {
        ++drawn;
        // The script needs a word for each draw, rejected ones included, because front() on an
        // empty deque is undefined.
        const auto word = words_.front();
        words_.pop_front();
        return word;
    }
    int drawn = 0;

private:
    std::deque<std::uint64_t> words_;
};

// Counts the words it passes on from a seeded generator.
class CountingSource final : public RandomSource {
public:
    explicit CountingSource(std::uint64_t seed) : generator_(seed) {}
    std::uint64_t next() override {
        ++drawn;
        return generator_.next();
    }
    int drawn = 0;

private:
    SeededRNG generator_;
};

TEST(PocketTtsSeededRNG, IsXoshiroSeededBySplitMix) {
    // Reference words of xoshiro256** from the state {6457827717110365317, 3203168211198807973,
    // 9817491932198370423, 4593380528125082431}: the first four SplitMix64 outputs of 1234567.
    SeededRNG generator(1234567);
    for (const std::uint64_t expected : {3504822795582309479ULL, 1819558768956484042ULL, 1250851346055027673ULL,
                                         16940231675099994102ULL, 11585879347611423030ULL}) {
        EXPECT_EQ(generator.next(), expected);
    }
}

TEST(PocketTtsSeededRNG, BoundedDrawsRejectTheBiasedLowProducts) {
    constexpr std::uint32_t bound = (1U << 24) + 1;  // rejection threshold (2^32 - bound) mod bound = 16776961
    // r = 0 gives a low product of 0, below the threshold: rejected twice. The high half of each
    // word is ignored.
    ScriptedSource source({0, 0xABCD000000000000ULL, 0xFFFFFFFFULL, 1, 0x80000000ULL});
    // The low 32 bits are multiplied by the bound and the high half of the product is the result:
    // 0xFFFFFFFF x (2^24 + 1) has high half 2^24 and low half 2^32 - bound, well above the
    // threshold.
    EXPECT_EQ(boundedDraw(source, bound), 1U << 24);
    EXPECT_EQ(source.drawn, 3);
    EXPECT_EQ(boundedDraw(source, bound), 0U);  // 1 x bound = 16777217 is at the threshold's far side
    EXPECT_EQ(boundedDraw(source, bound), 1U << 23);
    EXPECT_EQ(source.drawn, 5);
}

TEST(PocketTtsSeededRNG, NoiseIsSeededScaledAndAlwaysDrawn) {
    CountingSource first(42), second(42);
    const auto noise = flowNoise(first, 1.0F);
    EXPECT_EQ(flowNoise(second, 1.0F), noise);
    EXPECT_GE(first.drawn, 64);
    CountingSource scaled(42);
    const auto four = flowNoise(scaled, 4.0F);
    // The scale is the square root of the temperature, so 4 doubles each value; doubling a float
    // is exact, hence EXPECT_EQ.
    for (std::size_t i = 0; i < noise.size(); ++i) EXPECT_EQ(four[i], 2 * noise[i]) << i;
    float sum = 0, squares = 0;
    for (const auto value : noise) {
        sum += value;
        squares += value * value;
    }
    // Loose bounds for 32 unit normals, whose mean has a deviation near 0.18. The seed is fixed,
    // so the outcome never varies between runs.
    EXPECT_LT(std::abs(sum / 32), 0.6F);
    EXPECT_GT(squares / 32, 0.3F);
    EXPECT_LT(squares / 32, 3.0F);

    CountingSource silent(42), after(42);
    EXPECT_EQ(flowNoise(silent, 0.0F), (std::array<float, 32>{}));
    for (int i = 0; i < 64; ++i) after.next();
    EXPECT_EQ(silent.next(), after.next());  // temperature 0 still takes its 64 draws

    // k1 = 0 (u1 = 2^-149) and k2 = 2^23 (u2 = 0.5): sqrt(-2 ln 2^-149) x cos(3.1415925).
    std::deque<std::uint64_t> words;
    for (int i = 0; i < 32; ++i) {
        // Word 1 is the smallest that passes rejection and still yields 0; a word of 0 would be
        // drawn again and shift the pairs.
        words.push_back(1);
        words.push_back(0x80000000ULL);
    }
    ScriptedSource edge(words);
    const auto extreme = flowNoise(edge, 1.0F);
    EXPECT_TRUE(std::isfinite(extreme[0]));
    EXPECT_NEAR(extreme[0], -14.3723F, 1e-3F);
}

TEST(PocketTtsTextEmbedding, RowsPerTokenWithClampingAndFrameBudgets) {
    auto sink = std::make_shared<platform::log::MemoryLogSink>();
    const auto previous = platform::log::setSink(sink);
    std::vector<float> table(3 * 1024);
    for (std::size_t i = 0; i < table.size(); ++i) table[i] = static_cast<float>(i);
    const PocketTtsConstantsBundle constants{std::vector<float>(32), table,
                                             SentencePieceTokenizer(testsupport::sentencepiece::model({{"a", 0}})), std::nullopt};
    const auto rows = embedTokens({2, -5, 6, 0}, constants);
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0].front(), 2048);
    EXPECT_EQ(rows[0].back(), 3071);
    EXPECT_EQ(rows[1].front(), 0);
    EXPECT_EQ(rows[2].front(), 2048);
    EXPECT_EQ(rows[3].size(), 1024u);
    EXPECT_EQ(sink->messagesContaining("Token ID"),
              (std::vector<std::string>{"Token ID -5 out of range [0, 3), clamping", "Token ID 6 out of range [0, 3), clamping"}));
    // Cleared so that the later check sees just what the valid and empty calls log.
    sink->clear();
    EXPECT_TRUE(embedTokens({}, constants).empty());
    EXPECT_EQ(embedTokens({1}, constants)[0].front(), 1024);
    EXPECT_TRUE(sink->messagesContaining("Token ID").empty());
    // Without a row there is nothing to clamp to, so even ID 0 must throw.
    const PocketTtsConstantsBundle empty{{}, {}, constants.tokenizer, std::nullopt};
    EXPECT_THROW(embedTokens({0}, empty), PocketTTSError);
    platform::log::setSink(previous);

    // The budgets fit 25 frames plus 12.5 per word, rounded down: one word gives 37, two give 50.
    // Only spaces separate words, and runs of them count once, so "a\nb" is one word and " a\tb c
    // " is two.
    for (const auto& [text, frames] : std::vector<std::pair<std::string, std::int64_t>>{
             {"", 25}, {"a b", 50}, {"a  b", 50}, {"a\nb", 37}, {" a\tb c ", 50}}) {
        EXPECT_EQ(estimateMaxFrames(text), frames) << text;
    }
}

}  // namespace
}  // namespace sonavox::PocketTtsSynthesizer
