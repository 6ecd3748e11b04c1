/*
 * Checks the two parts that hold and divide a recording: AudioCaptureBuffer, which collects
 * samples up to a fixed cap, and SilenceSegmenter, which splits samples into ranges. Small whole
 * numbers serve as samples, so that the expected chunks show exactly which ones were kept.
 */
#include <gtest/gtest.h>

#include "ParlantoCore/AudioCapture/AudioCaptureBuffer.hpp"
#include "ParlantoCore/AudioCapture/SilenceSegmenter.hpp"

namespace parlanto::core {
namespace {

TEST(AudioCaptureBuffer, AcceptsUpToTwentyMinutesThenNothing) {
    AudioCaptureBuffer buffer;
    const auto first = buffer.append({0.1f, 0.2f});
    // The second field is the position of the chunk's first sample in the whole recording.
    EXPECT_EQ(first, (AudioChunk{{0.1f, 0.2f}, 0}));

    // An append that would pass the cap takes only what fits and finishes the recording.
    const std::vector<float> large(AudioCaptureBuffer::maximumSamples - 2 - 3, 0.5f);
    EXPECT_EQ(buffer.append(large).samples.size(), large.size());
    // Exactly three places are left now; being nearly full does not finish the buffer.
    EXPECT_FALSE(buffer.isFinished());
    const auto overshoot = buffer.append({1, 2, 3, 4, 5});
    EXPECT_EQ(overshoot, (AudioChunk{{1, 2, 3}, AudioCaptureBuffer::maximumSamples - 3}));
    EXPECT_TRUE(buffer.isFinished());
    // A finished buffer answers with an empty chunk placed at its end instead of failing.
    EXPECT_EQ(buffer.append({6}), (AudioChunk{{}, AudioCaptureBuffer::maximumSamples}));
    EXPECT_EQ(buffer.count(), AudioCaptureBuffer::maximumSamples);
    EXPECT_EQ(buffer.snapshot(AudioCaptureBuffer::maximumSamples - 2), (std::vector<float>{2, 3}));
}

TEST(AudioCaptureBuffer, SnapshotsClampTheirStartAndFinishStopsAppends) {
    AudioCaptureBuffer buffer;
    buffer.append({1, 2, 3});
    EXPECT_EQ(buffer.snapshot(-5), (std::vector<float>{1, 2, 3}));
    EXPECT_EQ(buffer.snapshot(1), (std::vector<float>{2, 3}));
    // A start past the end, here 4 of 3 samples, gives an empty snapshot.
    EXPECT_TRUE(buffer.snapshot(4).empty());
    buffer.finish();
    EXPECT_EQ(buffer.append({4}), (AudioChunk{{}, 3}));
}

TEST(AudioCaptureBuffer, LevelIsEightTimesTheRootMeanSquareCappedAtOne) {
    // No samples must give 0, not the result of dividing by a count of zero.
    EXPECT_EQ(audioLevel({}), 0.0f);
    EXPECT_FLOAT_EQ(audioLevel({0.05f, -0.05f}), 0.4f);
    // 8 * 0.2 would be 1.6, hence the cap.
    EXPECT_FLOAT_EQ(audioLevel({0.2f, -0.2f}), 1.0f);
    EXPECT_FLOAT_EQ(audioLevel({0.9f}), 1.0f);
}

TEST(SilenceSegmenter, CutsOnSilenceAfterSpeechAndAtTheMaximumLength) {
    using Ranges = std::vector<std::pair<std::size_t, std::size_t>>;
    // 100 samples per second: frames of one sample, silence 0.03 s = 3 samples, at most 0.1 s = 10.
    EXPECT_TRUE(SilenceSegmenter::ranges({}, 100, 0.03, 0.1, 0.1f).empty());
    // Silence without speech before it causes no cut, so only the maximum of 10 samples divides
    // these 25.
    EXPECT_EQ(SilenceSegmenter::ranges(std::vector<float>(25, 0), 100, 0.03, 0.1, 0.1f),
              (Ranges{{0, 10}, {10, 20}, {20, 25}}));
    // Samples 2 to 4 are the first three quiet ones after speech, so the cut falls at 5. The 0.05
    // lies below the threshold of 0.1 and counts as quiet, so 6 to 8 bring the next cut at 9.
    const std::vector<float> speech{0.5f, 0.5f, 0, 0, 0, 0.5f, 0, 0.05f, 0, 0.5f};
    EXPECT_EQ(SilenceSegmenter::ranges(speech, 100, 0.03, 0.1, 0.1f), (Ranges{{0, 5}, {5, 9}, {9, 10}}));
    // 16 kHz: frames of 160 samples; the quiet run counts whole frames.
    std::vector<float> recording(16'000, 0);
    std::fill(recording.begin(), recording.begin() + 1600, 0.5f);
    // Speech ends at 1600 and 0.5 s of silence is 8000 samples or 50 frames, which gives 9600. The
    // silent rest stays one range, as it is shorter than 30 s.
    EXPECT_EQ(SilenceSegmenter::ranges(recording, 16'000, 0.5, 30, 0.01f), (Ranges{{0, 9600}, {9600, 16'000}}));
}

}  // namespace
}  // namespace parlanto::core
