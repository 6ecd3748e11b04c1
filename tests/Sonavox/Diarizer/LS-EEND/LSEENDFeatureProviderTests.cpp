/*
 * Checks how a stream of samples becomes the model's inputs: chunks of normalised mel frames, a
 * decoder mask and the state tensors. Audio goes in piece by piece through enqueueAudio, and
 * emitNextChunk returns a pointer to an input once enough samples are queued, or null until then.
 * Snapshots, rollback and the resets are tested by emitting again and comparing with values copied
 * earlier. The last test fills an LSEENDInput by hand to pin down its size checks and the state
 * arrays it shares between the model's inputs and outputs.
 */
#include "Sonavox/Diarizer/LS-EEND/LSEENDFeatureProvider.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "Sonavox/Diarizer/LS-EEND/LSEENDError.hpp"
#include "tests/support/CodedLSEEND.hpp"

namespace sonavox {
namespace {

// Samples that complete the first model chunk: one audio chunk (8,000) and its right context (48).
constexpr std::size_t firstChunkSamples = 8048;

// The generator wraps modulo 2^32, so a seed gives the same samples on every run. Dropping the low
// 8 bits leaves 24, which a float holds exactly; dividing by 2^24 gives [0, 1), scaled to about
// -0.1 to 0.1.
std::vector<float> noise(std::size_t count, std::uint32_t seed = 7) {
    std::vector<float> values(count);
    for (auto& value : values) {
        seed = seed * 1664525u + 1013904223u;
        value = static_cast<float>(seed >> 8) / static_cast<float>(1 << 24) * 0.2f - 0.1f;
    }
    return values;
}

// Just the end is clamped, so from must not pass values.size(). With 8,048 samples in steps of 333
// the last slice starts at 7,992 and holds 56.
std::vector<float> slice(const std::vector<float>& values, std::size_t from, std::size_t count) {
    return {values.begin() + static_cast<std::ptrdiff_t>(from),
            values.begin() + static_cast<std::ptrdiff_t>(std::min(values.size(), from + count))};
}

// The delay appears as leading zeros of the mask, spread over chunks of 10 frames: a delay of 2
// masks two frames of the first chunk, while 12 masks all ten of the first and two of the second.
// warmupFrames counts the zeros of its own chunk.
TEST(LSEENDFeatureProvider, CutsChunksWithTheDecoderMaskOfTheModelsDelay) {
    struct Case {
        std::int64_t convDelay;
        std::vector<std::vector<float>> masks;
        std::vector<std::int64_t> warmups;
    };
    const std::vector<float> ones(10, 1.0f);
    const std::vector<Case> cases = {
        {2, {{0, 0, 1, 1, 1, 1, 1, 1, 1, 1}, ones, ones}, {2, 0, 0}},
        {12, {std::vector<float>(10, 0.0f), {0, 0, 1, 1, 1, 1, 1, 1, 1, 1}, ones}, {10, 2, 0}},
    };
    const auto audio = noise(firstChunkSamples + 16000);
    for (const auto& c : cases) {
        LSEENDFeatureProvider provider(testsupport::codedLSEENDMetadata(c.convDelay));
        // For a delay of 2 this is 80 * 27 + 128 = 2,288 samples, for 12 it is 80 * 127 + 128 =
        // 10,288.
        EXPECT_EQ(provider.flushSampleCount(), 80 * (7 + c.convDelay * 10) + 128);
        // One sample short of the threshold, so the single sample that follows must complete the
        // chunk.
        provider.enqueueAudio(slice(audio, 0, firstChunkSamples - 1));
        EXPECT_EQ(provider.emitNextChunk(), nullptr);
        EXPECT_EQ(provider.readyChunks(), 0);
        provider.enqueueAudio(slice(audio, firstChunkSamples - 1, 1), 8000, true);
        EXPECT_EQ(provider.readyChunks(), 1);
        for (std::size_t k = 0; k < 3; ++k) {
            // Later chunks need just 8,000 new samples, since the 48 of right context are already
            // queued.
            if (k > 0) provider.enqueueAudio(slice(audio, firstChunkSamples + 8000 * (k - 1), 8000));
            const auto* input = provider.emitNextChunk();
            ASSERT_NE(input, nullptr) << c.convDelay << ", chunk " << k;
            EXPECT_EQ(input->decoderMask()->floats(), c.masks[k]) << c.convDelay << ", chunk " << k;
            EXPECT_EQ(input->warmupFrames, c.warmups[k]) << c.convDelay << ", chunk " << k;
            EXPECT_EQ(provider.emitNextChunk(), nullptr);
        }
    }
}

// The chunk holds 7 zero frames of left context, then log10-mel frames each less the mean of all
// frames so far (itself included), computed the same whatever the pieces.
TEST(LSEENDFeatureProvider, NormalisesEveryFrameByTheRunningMean) {
    const auto metadata = testsupport::codedLSEENDMetadata();
    const auto audio = noise(firstChunkSamples);
    LSEENDFeatureProvider whole(metadata), pieces(metadata);
    whole.enqueueAudio(audio);
    for (std::size_t at = 0; at < audio.size(); at += 333) pieces.enqueueAudio(slice(audio, at, 333));
    const auto chunk = whole.emitNextChunk()->melFeatures()->floats();
    EXPECT_EQ(pieces.emitNextChunk()->melFeatures()->floats(), chunk);

    AudioMelSpectrogram mel(8000, 23, 256, 80, 200, 0, 1, 1e-10f, AudioMelSpectrogram::LogFloorMode::clamped, true);
    // The stream starts with 128 zeros of its own; the reference needs the same lead-in for its
    // frames to line up with the chunk's.
    std::vector<float> padded(128, 0.0f);
    padded.insert(padded.end(), audio.begin(), audio.end());
    const auto frames = mel.computeFlatTransposed(padded, 0, AudioMelSpectrogram::PaddingMode::prePadded);
    // A chunk has 105 mel frames; without the 7 of left context, 98 remain to compare.
    ASSERT_GE(frames.melLength, 98);
    std::vector<double> mean(23, 0.0);
    for (int f = 0; f < 98; ++f) {
        for (int b = 0; b < 23; ++b) {
            // The reference is in natural logarithms; dividing by ln 10 turns it into log10.
            const double x = frames.mel[static_cast<std::size_t>(f * 23 + b)] / std::log(10.0);
            // The mean is updated before it is subtracted: values 2 then 4 give means 2 and 3, and
            // results 0 and 1. That is why frame 0 must be exactly zero in every band.
            mean[b] += (x - mean[b]) / (f + 1);
            const float streamed = chunk[static_cast<std::size_t>((7 + f) * 23 + b)];
            if (f == 0) ASSERT_EQ(streamed, 0.0f) << b;
            ASSERT_NEAR(streamed, x - mean[b], 1e-4) << "frame " << f << ", band " << b;
        }
    }
    for (int i = 0; i < 7 * 23; ++i) ASSERT_EQ(chunk[static_cast<std::size_t>(i)], 0.0f);
}

TEST(LSEENDFeatureProvider, DrainsTheStreamWithSilenceUpToWholeChunks) {
    LSEENDFeatureProvider provider(testsupport::codedLSEENDMetadata());
    provider.enqueueAudio(noise(12345), 8000);
    provider.enqueueAudio({}, 16000);
    provider.enqueueAudio(noise(16000), 16000);  // 8,000 samples at the model's rate
    // The 128 are the zeros the queue starts with, and the empty call must add nothing: 20,473 in
    // all.
    EXPECT_EQ(provider.takeSnapshot().audioQueue.unreadFloats(), 128 + 12345 + 8000);
    provider.drainRightContextWithSilence(false);
    const auto drained = provider.takeSnapshot().audioQueue;
    // For example 24,176 unread floats less the context of 176 leave 24,000, three whole chunks of
    // 8,000.
    EXPECT_EQ((drained.unreadFloats() - drained.contextFloats()) % drained.chunkFloats(), 0);
    provider.drainRightContextWithSilence(true);
    EXPECT_EQ(provider.takeSnapshot().audioQueue.unreadFloats(), drained.contextFloats());
    int chunks = 0;
    while (provider.emitNextChunk()) ++chunks;
    // Drained twice: 128 + 20,345 samples and 2 x 2,288 of silence, filled up to four audio chunks
    // (32,000 + 176): 400 mel frames after the 7 zero frames, in chunks of 100 with 5 of context.
    EXPECT_EQ(chunks, 4);
}

TEST(LSEENDFeatureProvider, RollsBackAndResetsItsWholePosition) {
    const auto metadata = testsupport::codedLSEENDMetadata();
    const auto audio = noise(firstChunkSamples + 8000);
    LSEENDFeatureProvider provider(metadata);
    provider.enqueueAudio(audio);
    const auto first = provider.emitNextChunk()->melFeatures()->floats();
    // Taken between the two emissions, so rolling back to it must bring the second chunk out again
    // without new audio.
    auto afterFirst = provider.takeSnapshot();
    auto* input = provider.emitNextChunk();
    const auto second = input->melFeatures()->floats();
    // Keeping the handle lets the checks below compare identity, not just values.
    const auto tensor = input->state().encRetScale;
    EXPECT_EQ(provider.emitNextChunk(), nullptr);

    // The model moved the state on; rolling back keeping it restores the stream only.
    tensor->set(0, 5);
    provider.rollback(std::move(afterFirst), true);
    input = provider.emitNextChunk();
    ASSERT_NE(input, nullptr);
    EXPECT_EQ(input->melFeatures()->floats(), second);
    EXPECT_EQ(input->state().encRetScale, tensor);
    EXPECT_EQ(tensor->get(0), 5);

    // Without keeping, the snapshot's own tensors come back, bound as the outputs' backings.
    auto atFive = provider.takeSnapshot();
    // Written after the snapshot, so the 9 must not survive the rollback. Reading 5 below shows
    // that later writes to the live tensor do not reach the snapshot's.
    tensor->set(0, 9);
    provider.rollback(std::move(atFive), false);
    // Both chunks were already out when the snapshot was taken, so nothing can be emitted before
    // 8,000 more samples arrive.
    provider.enqueueAudio(noise(8000, 3));
    input = provider.emitNextChunk();
    ASSERT_NE(input, nullptr);
    EXPECT_NE(input->state().encRetScale, tensor);
    EXPECT_EQ(input->state().encRetScale->get(0), 5);
    EXPECT_EQ(input->predictionOptions().outputBackings.at("enc_scale_new"), input->state().encRetScale);

    // A reset is a fresh stream; restarting the stream alone keeps the state.
    provider.reset();
    provider.enqueueAudio(audio);
    input = provider.emitNextChunk();
    // Equal features also show that the running mean started over; a mean carried on would shift
    // the frames.
    EXPECT_EQ(input->melFeatures()->floats(), first);
    EXPECT_EQ(input->warmupFrames, 2);
    EXPECT_EQ(input->state().encRetScale->get(0), 0);
    input->state().encRetScale->set(0, 3);
    provider.resetKeepingState();
    provider.enqueueAudio(audio);
    input = provider.emitNextChunk();
    EXPECT_EQ(input->melFeatures()->floats(), first);
    EXPECT_EQ(input->warmupFrames, 2);
    EXPECT_EQ(input->state().encRetScale->get(0), 3);
}

TEST(LSEENDInput, RefusesBuffersOfAnotherSize) {
    LSEENDInput input(testsupport::codedLSEENDMetadata());
    const std::vector<float> mel(105 * 23, 1.0f), mask(10, 1.0f);
    try {
        // The mel features have the right size here, so the refusal comes from the mask alone.
        input.loadInputs(mel, std::vector<float>(9, 1.0f));
        FAIL();
    } catch (const LSEENDError& error) {
        EXPECT_EQ(error.kind(), LSEENDError::Kind::invalidInputSize);
        EXPECT_EQ(error.message(), "Input size mismatch: new=9 expected=10");
    }
    EXPECT_THROW(input.loadInputs(std::vector<float>(100, 1.0f), mask), LSEENDError);
    input.loadInputs(mel, std::vector<float>{0, 0, 0, 1, 1, 1, 1, 1, 1, 1});
    EXPECT_EQ(input.warmupFrames, 3);
    // Mel features, decoder mask and six state tensors make eight; an output name such as "probs"
    // has no value on the input side.
    EXPECT_EQ(input.featureNames().size(), 8u);
    EXPECT_FALSE(input.featureValue("probs"));
    EXPECT_EQ(input.featureValue("cnn_window")->multiArrayValue(), input.state().cnnWindow);
    EXPECT_EQ(input.predictionOptions().outputBackings.at("cnn_window_new"), input.state().cnnWindow);
}

}  // namespace
}  // namespace sonavox
