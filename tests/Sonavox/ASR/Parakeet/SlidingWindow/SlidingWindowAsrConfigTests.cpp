/*
 * Checks the sliding-window settings, the errors raised around them and the update record handed
 * to callers, without loading a model. Seconds become samples at 16 kHz; left context, chunk and
 * right context add up to one window, and a window above 240000 samples is refused. The refusal
 * tests go through one helper that turns the thrown error into its message, so that they can check
 * which field was blamed.
 */
#include "Sonavox/ASR/Parakeet/SlidingWindow/SlidingWindowAsrConfig.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

#include "Sonavox/ASR/Parakeet/SlidingWindow/SlidingWindowAsrError.hpp"
#include "Sonavox/ASR/Parakeet/SlidingWindow/SlidingWindowTranscriptionUpdate.hpp"

namespace sonavox {
namespace {

// Gives the message of a refusal, after checking that the error has the configuration kind and
// that its description is the same message behind a prefix. An exception of another type is not
// caught here, so it fails the calling test.
std::string validationMessage(const SlidingWindowAsrConfig& config) {
    try {
        config.validate();
    } catch (const SlidingWindowAsrError& error) {
        EXPECT_EQ(error.kind(), SlidingWindowAsrError::Kind::invalidConfiguration);
        EXPECT_EQ(error.errorDescription(), "Invalid configuration: " + error.message());
        return error.message();
    }
    return "";
}

TEST(SlidingWindowAsrConfig, PresetsAndConstructors) {
    const auto& standard = SlidingWindowAsrConfig::default_();
    EXPECT_EQ(standard, (SlidingWindowAsrConfig{11.0, 2.0, 2.0, 2.0, 10.0, 0.85, std::nullopt, std::nullopt}));
    EXPECT_EQ(SlidingWindowAsrConfig::streaming(),
              (SlidingWindowAsrConfig{11.0, 1.0, 2.0, 2.0, 10.0, 0.8, std::nullopt, std::nullopt}));
    for (const auto* preset : {&standard, &SlidingWindowAsrConfig::streaming()}) {
        // 2 + 11 + 2 = 15 s at 16 kHz, exactly the largest window that validate accepts.
        EXPECT_EQ(preset->windowSamples(), 240000);
        EXPECT_NO_THROW(preset->validate());
    }
    EXPECT_EQ(SlidingWindowAsrConfig::custom(4.0, 0.7),
              (SlidingWindowAsrConfig{4.0, 1.0, 2.0, 2.0, 10.0, 0.7, std::nullopt, std::nullopt}));
    // The hypothesis chunk is derived from the chunk: 1.5 s gives its half, 0.75, while the 4 s
    // chunk above gives 1.0 and not 2.0. A NaN chunk ends at 1.0 as well. The chunk is the second
    // argument here but the first one of custom.
    EXPECT_EQ(SlidingWindowAsrConfig::make(0.6, 1.5).hypothesisChunkSeconds, 0.75);
    EXPECT_EQ(SlidingWindowAsrConfig::make(0.6, NAN).hypothesisChunkSeconds, 1.0);

    const auto withLanguage = standard.applying(std::optional<Language>(Language::german));
    EXPECT_EQ(withLanguage.language, Language::german);
    // An empty optional clears the language instead of keeping the one set before, so the result
    // equals the preset again.
    EXPECT_EQ(withLanguage.applying(std::optional<Language>()), standard);
    auto tdt = TdtConfig::default_();
    const auto withTdt = standard.applying(tdt);
    EXPECT_EQ(withTdt.tdtConfig, tdt);
    EXPECT_EQ(withTdt.chunkSeconds, standard.chunkSeconds);
}

TEST(SlidingWindowAsrConfig, LengthsTruncateSeparatelyAndTheRecogniserSettingsAreFixed) {
    // 0.00005 s is 0.8 of a sample. Truncated one by one, both contexts give 0 and the window is
    // 16000; adding the seconds first would give 1.6 extra samples and a window of 16001.
    const SlidingWindowAsrConfig config{1.0, 1.0, 0.00005, 0.00005, 10.0, 0.8, std::nullopt, std::nullopt};
    EXPECT_EQ(config.leftContextSamples(), 0);
    EXPECT_EQ(config.rightContextSamples(), 0);
    EXPECT_EQ(config.windowSamples(), 16000);
    const auto asr = SlidingWindowAsrConfig::default_().asrConfig();
    EXPECT_EQ(asr, ASRConfig(16000, TdtConfig::default_(), 1024, 4, true, 480000, std::nullopt, false, true, 1.5));
}

TEST(SlidingWindowAsrConfig, ValidateRefusesWindowsTheModelCannotTakeNamingTheField) {
    auto config = SlidingWindowAsrConfig::default_();
    // 2 + 11.5 + 2 = 15.5 s, and 15.5 x 16000 = 248000 samples, 8000 above the limit.
    config.chunkSeconds = 11.5;
    EXPECT_EQ(validationMessage(config),
              "leftContextSeconds + chunkSeconds + rightContextSeconds = 15.5s (248000 samples) exceeds the model's "
              "maximum input of 15.0s (240000 samples at 16 kHz)");
    config.chunkSeconds = 12.0;
    EXPECT_NE(validationMessage(config).find("= 16.0s (256000 samples)"), std::string::npos);

    struct Case {
        double chunk, left, right;
        const char* field;
    };
    const double inf = std::numeric_limits<double>::infinity();
    // 0.00001 s is positive but only 0.16 of a sample, so it truncates to an empty chunk and is
    // refused like 0. NaN, the infinities and 1e300 must be caught field by field, or the error
    // would blame the total instead of the bad value.
    for (const Case& c : {Case{0.0, 2.0, 2.0, "chunkSeconds"}, Case{0.00001, 2.0, 2.0, "chunkSeconds"},
                          Case{NAN, 2.0, 2.0, "chunkSeconds"}, Case{1.0, -0.5, 2.0, "leftContextSeconds"},
                          Case{1.0, 2.0, -1.0, "rightContextSeconds"}, Case{1.0, inf, 2.0, "leftContextSeconds"},
                          Case{1.0, 2.0, 1e300, "rightContextSeconds"}, Case{-inf, 2.0, 2.0, "chunkSeconds"}}) {
        auto bad = SlidingWindowAsrConfig::default_();
        bad.chunkSeconds = c.chunk;
        bad.leftContextSeconds = c.left;
        bad.rightContextSeconds = c.right;
        const auto message = validationMessage(bad);
        // Searching backwards from position 0 can match only at the start, so this asks whether
        // the message begins with the field name.
        EXPECT_EQ(message.rfind(c.field, 0), 0u) << message;
    }
    // Refused lengths saturate instead of overflowing.
    auto huge = SlidingWindowAsrConfig::default_();
    // Converting a double beyond the integer range is undefined in C++, so the length has to be
    // clamped before the cast, and adding the two contexts of 32000 samples must not wrap it
    // either.
    huge.chunkSeconds = 1e300;
    EXPECT_EQ(huge.windowSamples(), std::numeric_limits<std::int64_t>::max());
    // One sample is the smallest chunk; zero contexts are fine.
    EXPECT_NO_THROW((SlidingWindowAsrConfig{1.0 / 16000, 0.5, 0.0, 0.0, 10.0, 0.8, std::nullopt, std::nullopt}.validate()));
}

TEST(SlidingWindowAsrError, Descriptions) {
    const auto underlying = std::make_exception_ptr(std::runtime_error("boom"));
    EXPECT_STREQ(SlidingWindowAsrError::streamAlreadyExists(AudioSource::microphone).what(),
                 "A stream already exists for source: microphone");
    EXPECT_STREQ(SlidingWindowAsrError::streamAlreadyExists(AudioSource::system).what(),
                 "A stream already exists for source: system");
    EXPECT_STREQ(SlidingWindowAsrError::audioBufferProcessingFailed(underlying).what(),
                 "Audio buffer processing failed: boom");
    EXPECT_STREQ(SlidingWindowAsrError::audioConversionFailed(underlying).what(), "Audio conversion failed: boom");
    EXPECT_STREQ(SlidingWindowAsrError::modelProcessingFailed(underlying).what(), "Model processing failed: boom");
    EXPECT_STREQ(SlidingWindowAsrError::invalidConfiguration("x").what(), "Invalid configuration: x");
    EXPECT_STREQ(SlidingWindowAsrError::modelsNotLoaded().what(), "ASR models have not been loaded");
    EXPECT_STREQ(SlidingWindowAsrError::bufferOverflow().what(), "Audio buffer overflow occurred");
    // Exception pointers compare equal when they refer to the same exception object, so this shows
    // that the cause is kept and not rebuilt from its text.
    EXPECT_EQ(SlidingWindowAsrError::modelProcessingFailed(underlying).underlyingError(), underlying);
}

TEST(SlidingWindowTranscriptionUpdate, TokensFollowTheTimings) {
    SlidingWindowTranscriptionUpdate update;
    EXPECT_TRUE(update.tokens().empty());
    EXPECT_FALSE(update.ctcDetectedTerms.has_value());
    EXPECT_FALSE(update.ctcAppliedTerms.has_value());
    // The token texts are read from the timings on request; the leading space that marks a word
    // start stays in them.
    update.tokenTimings = {{" hel", 5, 0.0, 0.08, 0.9f}, {"lo", 6, 0.08, 0.16, 0.8f}};
    EXPECT_EQ(update.tokens(), (std::vector<std::string>{" hel", "lo"}));
}

}  // namespace
}  // namespace sonavox
