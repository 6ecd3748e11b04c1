/*
 * Pins down what AudioValidation reports for samples at 16 kHz and for speaker embeddings. Audio
 * results are compared by their exact issue texts, so wording and order both count, and the inputs
 * sit close to the duration and loudness limits. Embeddings get a plain yes or no. The validator
 * is const and built without arguments, and one instance serves several calls.
 */
#include "Sonavox/Diarizer/Segmentation/AudioValidation.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace sonavox {
namespace {

TEST(AudioValidation, ReportsItsIssuesInOrder) {
    const AudioValidation validation;
    const auto empty = validation.validateAudio({});
    EXPECT_FALSE(empty.isValid);
    EXPECT_EQ(empty.durationSeconds, 0);
    EXPECT_EQ(empty.issues, (std::vector<std::string>{"Audio too short (minimum 1 second)", "No audio data",
                                                      "Audio too quiet or silent"}));
    const std::vector<float> loud(16000, 0.5f);
    // One sample below the 16000 that make a second is refused, while exactly 16000 pass below, so
    // the minimum is inclusive.
    const auto short_ = validation.validateAudio(std::span(loud).first(15999));
    EXPECT_EQ(short_.issues, std::vector<std::string>{"Audio too short (minimum 1 second)"});
    const auto second = validation.validateAudio(loud);
    EXPECT_TRUE(second.isValid);
    EXPECT_TRUE(second.issues.empty());
    EXPECT_EQ(second.durationSeconds, 1.0f);
    // Two seconds long, so loudness is the one thing left to report.
    const std::vector<float> quiet(32000, 0.005f);
    EXPECT_EQ(validation.validateAudio(quiet).issues, std::vector<std::string>{"Audio too quiet or silent"});
}

// Four minutes just above the level: a float sum of the squares drifts below it by then.
TEST(AudioValidation, LongRecordingsJustAboveTheLevelAreLoudEnough) {
    std::vector<float> samples(4'000'000);
    // Alternating signs keep the mean at zero while each square stays near 0.000102.
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = i % 2 ? 0.0101f : -0.0101f;
    EXPECT_TRUE(AudioValidation().validateAudio(samples).isValid);
    // Scaling takes the amplitude from 0.0101 to about 0.0099, which is enough to cross the level
    // from above.
    for (auto& sample : samples) sample *= 0.98f;
    EXPECT_EQ(AudioValidation().validateAudio(samples).issues, std::vector<std::string>{"Audio too quiet or silent"});
}

TEST(AudioValidation, RejectsUnusableEmbeddings) {
    const AudioValidation validation;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The large neighbours give the vector plenty of magnitude, so the NaN has to be caught for
    // itself.
    EXPECT_FALSE(validation.validateEmbedding(std::vector<float>{100, nan, 100}));
    EXPECT_FALSE(validation.validateEmbedding(std::vector<float>{0, 0, 0}));
    EXPECT_FALSE(validation.validateEmbedding({}));
    // The length of this vector is 0.5, so an embedding need not be normalised to pass.
    EXPECT_TRUE(validation.validateEmbedding(std::vector<float>{0.3f, 0.4f}));
}

}  // namespace
}  // namespace sonavox
