/*
 * Fixes the texts and numbers that the rest of the engine depends on. The error test builds each
 * case through its factory and compares the kind and the full message. The constants test compares
 * each value exactly, so no change to one passes unnoticed.
 */
#include <gtest/gtest.h>

#include <string>

#include "Sonavox/TTS/StyleTTS2/StyleTTS2Constants.hpp"
#include "Sonavox/TTS/StyleTTS2/StyleTTS2Error.hpp"

namespace sonavox {
namespace {

using Kind = StyleTTS2Error::Kind;

TEST(StyleTTS2Error, EveryCaseHasItsExactText) {
    // The large token count shows that numbers are printed plainly, without digit grouping. The
    // factory for a missing bucket takes only the token count, so the maximum of 256 in its text
    // has to stay equal to the largest bucket size.
    const struct {
        StyleTTS2Error error;
        Kind kind;
        std::string description;
    } table[] = {
        {StyleTTS2Error::modelFileNotFound("bert_fp16.mlmodelc"), Kind::modelFileNotFound,
         "StyleTTS2 model file not found: bert_fp16.mlmodelc"},
        {StyleTTS2Error::corruptedModel("bert_fp16.mlmodelc", "bad header"), Kind::corruptedModel,
         "StyleTTS2 model appears corrupted: bert_fp16.mlmodelc (bad header)"},
        {StyleTTS2Error::downloadFailed("offline"), Kind::downloadFailed, "StyleTTS2 download failed: offline"},
        {StyleTTS2Error::unsupportedReferenceAudio("no such file"), Kind::unsupportedReferenceAudio,
         "StyleTTS2 reference audio could not be loaded: no such file"},
        {StyleTTS2Error::textTooLong(1234567, 256), Kind::textTooLong,
         "Text produced 1234567 tokens; StyleTTS2 max bucket holds 256."},
        {StyleTTS2Error::noBucketAvailable(257), Kind::noBucketAvailable,
         "No StyleTTS2 token-axis bucket fits 257 tokens (max bucket = 256)."},
        {StyleTTS2Error::phonemizationFailed("no speakable phonemes in input"), Kind::phonemizationFailed,
         "StyleTTS2 phonemization failed: no speakable phonemes in input"},
        {StyleTTS2Error::inferenceFailed("bert", "shape"), Kind::inferenceFailed, "StyleTTS2 bert inference failed: shape"},
        {StyleTTS2Error::invalidTensorShape("duration_logits", "[1, T, C]", "[1, 12]"), Kind::invalidTensorShape,
         "StyleTTS2 duration_logits tensor shape mismatch: expected [1, T, C], got [1, 12]"},
        {StyleTTS2Error::notInitialized(), Kind::notInitialized,
         "StyleTTS2 manager has not been initialized. Call initialize() first."},
    };
    // The description doubles as the failure label, which tells the rows apart when a kind is
    // wrong.
    for (const auto& row : table) {
        EXPECT_EQ(row.error.kind(), row.kind) << row.description;
        EXPECT_EQ(row.error.errorDescription(), row.description);
    }
}

TEST(StyleTTS2Constants, ValuesOfTheEngine) {
    namespace c = StyleTTS2Constants;
    EXPECT_EQ(c::sampleRate, 24000);
    EXPECT_EQ(c::hopSamples, 300);
    EXPECT_EQ(c::tailTrimSamples, 50);
    // The base bert length lies below the first bucket, so the lengths run upwards as 57, 64, 128
    // and 256.
    EXPECT_EQ(c::defaultBertTokens, 57);
    EXPECT_EQ(c::bucketTokenSizes, (std::array<std::int64_t, 3>{64, 128, 256}));
    // One less than the largest bucket, because encoding puts a 0 in front: 255 characters become
    // at most 256 ids.
    EXPECT_EQ(c::maxPhonemeChunkChars, 255);
    // This rate is kept apart from the 24000 Hz of the audio; neither may be derived from the
    // other.
    EXPECT_EQ(c::melFilterSampleRate, 16000);
    EXPECT_EQ(c::melNFFT, 2048);
    EXPECT_EQ(c::melWinLength, 1200);
    // Equal to hopSamples, so one second of 24000 samples advances by 80 hops in both.
    EXPECT_EQ(c::melHopLength, 300);
    EXPECT_EQ(c::melNMels, 80);
    // Exact comparison works for these floats because both sides are the same literal values, with
    // no arithmetic in between.
    EXPECT_EQ(c::melLogEpsilon, 0.00001F);
    EXPECT_EQ(c::melLogMean, -4.0F);
    EXPECT_EQ(c::melLogStd, 4.0F);
    EXPECT_EQ(c::diffusionSteps, 5);
    EXPECT_EQ(c::sigmaMin, 0.0001);
    EXPECT_EQ(c::sigmaMax, 3.0);
    EXPECT_EQ(c::rhoSchedule, 9.0);
    EXPECT_EQ(c::defaultAlpha, 0.3F);
    EXPECT_EQ(c::defaultBeta, 0.7F);
    EXPECT_EQ(c::styleDim, 256);
    // Half of styleDim: the style vector is divided into two parts of 128, which alpha and beta
    // blend separately.
    EXPECT_EQ(c::refSplit, 128);
    EXPECT_TRUE(c::applyHifiganAsrShift);
}

}  // namespace
}  // namespace sonavox
