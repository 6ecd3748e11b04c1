// One hour of 4-slot speaker probabilities (45,000 frames of 80 ms) added to a timeline the way a
// streaming diarizer does: 6 finalized and 7 tentative frames per chunk, 7,500 chunks, segments
// stored in the speakers. Goal: under 50 ms for the hour on one core.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "Sonavox/Diarizer/DiarizerTimeline.hpp"
#include "bench/MachineLoad.hpp"

namespace {

constexpr int slots = 4;
constexpr int frames = 45000;
constexpr int finalizedPerChunk = 6;
constexpr int tentativePerChunk = 7;

// Speakers taking turns of 1 to 8 s with some overlap, probabilities jittered around the thresholds.
std::vector<float> hourOfPredictions() {
    std::mt19937 random(83);
    std::uniform_real_distribution<float> jitter(-0.2f, 0.2f);
    std::uniform_int_distribution<int> turn(12, 100), speaker(0, slots - 1);
    std::vector<float> predictions(static_cast<std::size_t>(frames + tentativePerChunk) * slots);
    for (int frame = 0; frame < frames + tentativePerChunk;) {
        const int who = speaker(random), length = turn(random), overlap = speaker(random);
        for (int i = 0; i < length && frame < frames + tentativePerChunk; ++i, ++frame) {
            for (int slot = 0; slot < slots; ++slot) {
                const bool active = slot == who || (slot == overlap && i % 37 < 5);
                predictions[frame * slots + slot] = (active ? 0.8f : 0.15f) + jitter(random);
            }
        }
    }
    return predictions;
}

void addOneHour(benchmark::State& state) {
    const MachineLoad load(state);
    const auto predictions = hourOfPredictions();
    std::size_t segments = 0;
    std::int64_t speech = 0;
    bool ordered = true;
    std::size_t talkers = 0;
    for (auto _ : state) {
        sonavox::DiarizerTimeline timeline(sonavox::DiarizerTimelineConfig::sortformerDefault());
        for (int frame = 0; frame < frames; frame += finalizedPerChunk) {
            const auto finalizedStart = predictions.begin() + frame * slots;
            const auto tentativeStart = finalizedStart + finalizedPerChunk * slots;
            timeline.addPredictions(std::vector<float>(finalizedStart, tentativeStart),
                                    std::vector<float>(tentativeStart, tentativeStart + tentativePerChunk * slots));
        }
        timeline.finalize();
        segments = 0;
        for (const auto& [slot, speaker] : timeline.speakers()) segments += speaker->finalizedSegments().size();
        benchmark::DoNotOptimize(segments);
        state.PauseTiming();
        speech = 0;
        ordered = true;
        talkers = 0;
        for (const auto& [slot, speaker] : timeline.speakers()) {
            std::int64_t end = 0;
            const auto list = speaker->finalizedSegments();
            talkers += list.empty() ? 0 : 1;
            // The last chunk's tentative frames are finalized too.
            for (const auto& segment : list) {
                ordered = ordered && segment.startFrame >= end && segment.endFrame > segment.startFrame && segment.endFrame <= frames + tentativePerChunk;
                end = segment.endFrame;
                speech += segment.endFrame - segment.startFrame;
            }
        }
        state.ResumeTiming();
    }
    // Someone speaks in every frame, and the second voice at most 5 frames in 37.
    if (talkers != slots || !ordered || speech < frames * 95 / 100 || speech > frames * 3 / 2) {
        state.SkipWithError("the segments do not follow the turns");
    }
    state.counters["segments"] = static_cast<double>(segments);
    state.counters["chunks"] = frames / finalizedPerChunk;
}
BENCHMARK(addOneHour)->Unit(benchmark::kMillisecond);

}  // namespace
