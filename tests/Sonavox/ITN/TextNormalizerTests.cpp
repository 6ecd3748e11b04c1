/*
 * Checks that the shared normalizer is a pass-through when no native engine is available: text and
 * results come back equal to the input, and rules are refused. A memory sink is installed first,
 * so the refusal can be read back from the log.
 */
#include "Sonavox/ITN/TextNormalizer.hpp"

#include <gtest/gtest.h>

#include "platform/Log/MemoryLogSink.hpp"

namespace sonavox {
namespace {

TEST(TextNormalizer, ReturnsEverythingUnchangedAndRefusesRules) {
    const auto sink = std::make_shared<platform::log::MemoryLogSink>();
    // setSink hands back the sink it replaces, which must be kept so the last line can restore it
    // for later tests.
    const auto previous = platform::log::setSink(sink);
    auto& normalizer = TextNormalizer::shared();
    EXPECT_EQ(&normalizer, &TextNormalizer::shared());
    EXPECT_FALSE(normalizer.isNativeAvailable());
    EXPECT_FALSE(normalizer.isTnAvailable());
    for (const std::string text : {"twenty one", "", "Grüße"}) {
        EXPECT_EQ(normalizer.normalize(text), text);
        EXPECT_EQ(normalizer.normalizeSentence(text), text);
        EXPECT_EQ(normalizer.normalizeSentence(text, 4), text);
        EXPECT_EQ(normalizer.tnNormalize(text), text);
        EXPECT_EQ(normalizer.tnNormalizeSentence(text), text);
    }
    const ASRResult result{"one two", 0.5f, 1, 0.1};
    EXPECT_EQ(normalizer.normalize(result), result);

    normalizer.addRule("one", "1");
    EXPECT_EQ(normalizer.ruleCount(), 0);
    EXPECT_FALSE(normalizer.removeRule("one"));
    normalizer.clearRules();
    EXPECT_FALSE(normalizer.version().has_value());
    // Exactly one entry: the removal and clearing calls must not log this message too.
    EXPECT_EQ(sink->messagesContaining("addRule ignored: NemoTextProcessing engine not linked").size(), 1u);
    platform::log::setSink(previous);
}

}  // namespace
}  // namespace sonavox
