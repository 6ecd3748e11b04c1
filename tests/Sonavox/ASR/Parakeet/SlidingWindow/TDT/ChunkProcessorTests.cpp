#include "Sonavox/ASR/Parakeet/SlidingWindow/TDT/ChunkProcessor.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

#include "Sonavox/Shared/ArrayAudioSampleSource.hpp"

namespace sonavox {
namespace {

using Starts = std::vector<ChunkProcessor::ChunkStartDecision>;

constexpr std::int64_t chunk = 239360;
constexpr std::int64_t stride = 207360;

// A steady level of 0.1 (mean square 0.01) with stretches of digital silence.
std::vector<float> loudWithSilences(std::int64_t count, std::initializer_list<std::pair<std::int64_t, std::int64_t>> silences) {
    std::vector<float> samples(static_cast<std::size_t>(count), 0.1f);
    for (const auto& [start, end] : silences) std::fill(samples.begin() + start, samples.begin() + end, 0.0f);
    return samples;
}

ChunkProcessor processorOver(std::vector<float> samples) {
    const auto count = static_cast<std::int64_t>(samples.size());
    return ChunkProcessor{.sampleSource = std::make_shared<ArrayAudioSampleSource>(std::move(samples)), .totalSamples = count};
}

// A silent stretch of `frames` boundaries centred on `boundary`: each of their 2560-sample windows is silent.
std::pair<std::int64_t, std::int64_t> silenceAround(std::int64_t boundary, std::int64_t frames = 1) {
    const auto half = (frames - 1) / 2 * 1280 + 1280;
    return {boundary - half, boundary + half};
}

TEST(ChunkLayout, WithAndWithoutMelContext) {
    ChunkProcessor processor;
    EXPECT_EQ(processor.chunkLayout(false, true), (ChunkProcessor::ChunkLayout{239360, 207360, 0, 0}));
    EXPECT_EQ(processor.chunkLayout(true, false), (ChunkProcessor::ChunkLayout{238080, 206080, 1280, 0}));
    EXPECT_EQ(processor.overlapSamples(239360), 32000);

    processor.noMelWarmupPrefixFrames = 7;
    EXPECT_EQ(processor.chunkLayout(false, true).warmupPrefixSamples, 8960);
    EXPECT_EQ(processor.chunkLayout(false, false).warmupPrefixSamples, 0);
    EXPECT_EQ(processor.chunkLayout(true, true).warmupPrefixSamples, 0);
}

TEST(ChunkLayout, OverlapIsAtMostHalfAChunkInWholeFrames) {
    ChunkProcessor processor;
    EXPECT_EQ(processor.overlapSamples(10000), 3840);  // 5000 brought down to frames
    processor.overlapSeconds = 0.5;
    EXPECT_EQ(processor.overlapSamples(239360), 7680);
    // A context that leaves no room still gives one frame per chunk and per stride.
    processor.melContextSamples = 240000;
    EXPECT_EQ(processor.chunkLayout(true, false), (ChunkProcessor::ChunkLayout{1280, 1280, 240000, 0}));
}

TEST(ChunkStarts, RegularGridBelowTheEnd) {
    const std::pair<std::int64_t, Starts> cases[] = {
        {500000, {{0, false}, {207360, false}, {414720, false}}},
        {414721, {{0, false}, {207360, false}, {414720, false}}},
        {414720, {{0, false}, {207360, false}}},
        {stride, {{0, false}}},
        {0, {{0, false}}},
    };
    for (const auto& [total, starts] : cases) {
        EXPECT_EQ(processorOver(std::vector<float>(static_cast<std::size_t>(total))).regularChunkStarts(stride), starts)
            << total;
    }
}

TEST(ChunkStarts, SilenceAlignedStartsFollowTheGridThroughSound) {
    const auto processor = processorOver(loudWithSilences(600000, {}));
    EXPECT_EQ(processor.silenceAlignedChunkStarts(chunk, stride, true), (Starts{{0, false}, {207360, false}, {414720, false}}));
    EXPECT_EQ(processorOver(loudWithSilences(stride, {})).silenceAlignedChunkStarts(chunk, stride, true), (Starts{{0, false}}));
}

TEST(ChunkStarts, SilenceAlignedStartsTakeTheEarliestSilentBoundary) {
    // Boundaries at frames 135 … 139 are silent, 27 to 23 frames before the nominal frame 162.
    // The next chunk may start no later than a stride after that one, keeping the 2 s overlap.
    const auto processor = processorOver(loudWithSilences(600000, {silenceAround(137 * 1280, 5)}));
    EXPECT_EQ(processor.silenceAlignedChunkStarts(chunk, stride, false),
              (Starts{{0, false}, {172800, false}, {380160, false}}));
    // Silence until 200 ms after the start: no warm-up prefix.
    EXPECT_EQ(processor.silenceAlignedChunkStarts(chunk, stride, true)[1], (ChunkProcessor::ChunkStartDecision{172800, false}));
}

TEST(ChunkStarts, DigitalSilenceStartsAtTheEarliestBoundaryAfterThePrevious) {
    const auto processor = processorOver(std::vector<float>(600000, 0.0f));
    const Starts expected{{0, false}, {143360, false}, {350720, false}};  // 50 frames before frames 162 and 324
    EXPECT_EQ(processor.silenceAlignedChunkStarts(chunk, stride, false), expected);
    EXPECT_EQ(processor.silenceAlignedChunkStarts(chunk, stride, true), expected);
    EXPECT_EQ(processor.speechEndSamples(), 600000);
}

TEST(ChunkStarts, AnEarlySilenceFollowedBySoundNeedsAQuietNeighbourForItsWarmup) {
    // A silent boundary at 172,800 followed by sound 100 ms later, before the nominal start 207,360.
    const auto early = silenceAround(172800);
    // Both the nominal start and the next chunk's latest start (380,160) are loud: the nominal start wins.
    EXPECT_EQ(processorOver(loudWithSilences(600000, {early})).silenceAlignedChunkStarts(chunk, stride, true),
              (Starts{{0, false}, {207360, false}, {414720, false}}));
    // A quiet latest start for the next chunk lets the early start keep its warm-up prefix.
    EXPECT_EQ(processorOver(loudWithSilences(600000, {early, silenceAround(380160)})).silenceAlignedChunkStarts(chunk, stride, true),
              (Starts{{0, false}, {172800, true}, {380160, true}}));
    // Without permission the silence is taken as it is.
    EXPECT_EQ(processorOver(loudWithSilences(600000, {early})).silenceAlignedChunkStarts(chunk, stride, false)[1],
              (ChunkProcessor::ChunkStartDecision{172800, false}));
}

TEST(ChunkStarts, AStartThatDoesNotAdvanceMovesOneStrideOn) {
    // Chunks too short for the minimum overlap leave no candidate and a bound before the previous start.
    EXPECT_EQ(processorOver(loudWithSilences(10000, {})).silenceAlignedChunkStarts(6400, 2560, false),
              (Starts{{0, false}, {2560, false}, {5120, false}, {7680, false}}));
}

TEST(ChunkStarts, QuietFallbackNearTheNominalBoundary) {
    // No silence within 4 s, but one boundary 3 frames early is much quieter than its neighbours.
    auto samples = loudWithSilences(600000, {});
    for (auto i = 159 * 1280 - 1280; i < 159 * 1280 + 1280; ++i) samples[static_cast<std::size_t>(i)] = 0.05f;
    EXPECT_EQ(processorOver(samples).silenceAlignedChunkStarts(chunk, stride, true)[1],
              (ChunkProcessor::ChunkStartDecision{159 * 1280, false}));
}

TEST(WarmupProbe, SoundWithinTwoHundredMillisecondsOrTheEnd) {
    const std::tuple<std::vector<float>, std::int64_t, bool> cases[] = {
        {loudWithSilences(20000, {}), 1000, true},
        {loudWithSilences(20000, {{1000, 4200}}), 1000, false},
        {loudWithSilences(20000, {{1000, 4100}}), 1000, true},   // the tenth block holds sound
        {std::vector<float>(20000, 0.0f), 18000, true},           // reaches the end first
        {std::vector<float>(20000, 0.0f), 16800, false},
        {std::vector<float>(20000, 0.002f), 0, false},            // quiet, not silent
        {std::vector<float>(20000, NAN), 0, true},
    };
    for (const auto& [samples, position, warmup] : cases) {
        EXPECT_EQ(processorOver(samples).shouldUseWarmupPrefix(position), warmup) << position;
    }
}

TEST(SpeechEnd, EndOfTheLastLoudWindowCountedFromTheEnd) {
    // Sound ends 16,000 samples (1 s) before the end; windows step back from 100,000 in 1280s.
    EXPECT_EQ(processorOver(loudWithSilences(100000, {{84000, 100000}})).speechEndSamples(), 84640);
    EXPECT_EQ(processorOver(loudWithSilences(100000, {})).speechEndSamples(), 100000);
    EXPECT_EQ(processorOver(std::vector<float>(100000, 0.0004f)).speechEndSamples(), 100000);
    // Only the short first window is loud.
    auto samples = std::vector<float>(3000, 0.0f);
    samples[0] = 1.0f;
    EXPECT_EQ(processorOver(samples).speechEndSamples(), 440);
    EXPECT_EQ(processorOver({}).speechEndSamples(), 0);
}

TEST(BoundaryEnergy, MeanSquareClippedToTheRecording) {
    const auto processor = processorOver(loudWithSilences(10000, {{5000, 10000}}));
    EXPECT_NEAR(processor.boundaryEnergyScore(0, 1280), 0.01f, 1e-6);
    EXPECT_NEAR(processor.boundaryEnergyScore(5000, 1000), 0.005f, 1e-6);
    EXPECT_EQ(processor.boundaryEnergyScore(20000, 1280), 0.0f);
}

class FailingSource : public AudioSampleSource {
public:
    std::int64_t sampleCount() const override { return 600000; }
    void copySamples(std::span<float>, std::int64_t, std::int64_t) const override { throw std::runtime_error("unreadable"); }
};

TEST(ChunkStarts, ReadErrorsOfTheSourcePassThrough) {
    const ChunkProcessor processor{.sampleSource = std::make_shared<FailingSource>(), .totalSamples = 600000};
    EXPECT_THROW(processor.silenceAlignedChunkStarts(chunk, stride, false), std::runtime_error);
    EXPECT_THROW(processor.speechEndSamples(), std::runtime_error);
    EXPECT_THROW(processor.shouldUseWarmupPrefix(0), std::runtime_error);
    EXPECT_EQ(processor.regularChunkStarts(stride).size(), 3u);
}

}  // namespace
}  // namespace sonavox
