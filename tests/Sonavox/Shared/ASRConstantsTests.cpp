/*
 * Checks that the speech recognition constants agree with one another and that the helpers handle
 * their boundary values correctly.
 */
#include "Sonavox/Shared/ASRConstants.hpp"

#include <gtest/gtest.h>

namespace sonavox {
namespace {

TEST(ASRConstants, TimeGridIsConsistent) {
    EXPECT_EQ(ASRConstants::samplesPerEncoderFrame, ASRConstants::melHopSize * ASRConstants::encoderSubsampling);
    EXPECT_EQ(ASRConstants::maxModelSamples, ASRConstants::maxDurationSeconds * ASRConstants::sampleRate);
    EXPECT_EQ(ASRConstants::minConfidence, 0.1f);
    EXPECT_EQ(ASRConstants::sentencePieceWordBoundary, "\u2581");
}

TEST(ASRConstants, CountsFramesAndMinimumSamples) {
    // Frames are rounded up: 1280 samples fill one frame and 1281 need two, while 240000 / 1280 =
    // 187.5 gives 188.
    const std::pair<std::int64_t, std::int64_t> frames[] = {{0, 0}, {1, 1}, {1279, 1}, {1280, 1}, {1281, 2}, {2560, 2}, {240000, 188}};
    for (const auto& [samples, count] : frames) EXPECT_EQ(ASRConstants::calculateEncoderFrames(samples), count) << samples;
    // Each minimum is 0.3 seconds of audio at the given rate, such as 44100 * 0.3 = 13230.
    const std::pair<std::int64_t, std::int64_t> minimums[] = {{16000, 4800}, {44100, 13230}, {22050, 6615}};
    for (const auto& [rate, samples] : minimums) EXPECT_EQ(ASRConstants::minimumRequiredSamples(rate), samples) << rate;
}

TEST(ASRConstants, FindsSentenceFinalPunctuationPieces) {
    EXPECT_TRUE(ASRConstants::punctuationTokenIds({}).empty());
    // One leading word marker or space is allowed before the mark, so 1 and 4 count, but 3 and 13
    // have two. Repeated marks, commas and semicolons do not count.
    const std::unordered_map<std::int64_t, std::string> vocabulary{
        {1, "\u2581."}, {2, "."}, {3, "\u2581\u2581."}, {4, " ?"}, {5, "!"}, {6, "\u3002"}, {7, "\uFF1F"}, {8, "\u2581\uFF01"},
        {9, "..."}, {10, ","}, {11, ";"}, {12, "\u2581hello"}, {13, "  ?"},
    };
    EXPECT_EQ(ASRConstants::punctuationTokenIds(vocabulary), (std::unordered_set<std::int64_t>{1, 2, 4, 5, 6, 7, 8}));
}

}  // namespace
}  // namespace sonavox
