// The Nemotron 3 streaming front end over one hour of audio in 100 ms blocks
// (every chunk cut as soon as it is complete, then the flush), with the peak
// history it retained; and the state updater per chunk of the `fast` preset
// with a full, compressed speaker cache (every chunk pops the FIFO's 40 frames
// and compresses 304 frames back to 264). Goals: front end above 1,000x real
// time, updater under 200 microseconds per chunk, both on one core.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <random>

#include "Sonavox/Diarizer/Nemotron3/Nemotron3StateUpdater.hpp"
#include "Sonavox/Diarizer/Nemotron3/Nemotron3StreamingFrontend.hpp"
#include "Sonavox/Shared/SystemInfo.hpp"
#include "bench/MachineLoad.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using sonavox::Nemotron3Config;

void frontendOneHour(benchmark::State& state) {
    const MachineLoad load(state);
    constexpr double seconds = 3600;
    constexpr std::size_t block = 1600;
    // Two voices taking turns every 2.5 s: a 5 s cycle, played 720 times.
    std::vector<float> cycle(80000);
    for (std::size_t i = 0; i < cycle.size(); ++i) {
        const double frequency = i < 40000 ? 180.0 : 700.0;
        cycle[i] = 0.1f * static_cast<float>(std::sin(2 * M_PI * frequency * static_cast<double>(i) / 16000));
    }
    const std::span<const float> samples(cycle);
    constexpr std::size_t total = static_cast<std::size_t>(seconds * 16000);
    sonavox::Nemotron3StreamingFrontend frontend(Nemotron3Config::fast());
    double wall = 0, chunks = 0;
    std::size_t peakSamples = 0, peakMelValues = 0;
    for (auto _ : state) {
        frontend.reset();
        chunks = 0;
        const auto start = Clock::now();
        for (std::size_t at = 0; at < total; at += block) {
            frontend.appendAudio(samples.subspan(at % cycle.size(), block));
            peakSamples = std::max(peakSamples, frontend.retainedSamples());
            while (auto chunk = frontend.nextChunk(false)) {
                benchmark::DoNotOptimize(chunk->features.data());
                ++chunks;
            }
            peakMelValues = std::max(peakMelValues, frontend.retainedMelValues());
        }
        while (auto chunk = frontend.nextChunk(true)) ++chunks;
        wall += std::chrono::duration<double>(Clock::now() - start).count();
    }
    // The hour's centred mel frames (one more than the 10 ms hops) cut into cores of 9 × 8 frames.
    if (chunks != static_cast<double>((total / 160 + 1 + 71) / 72)) state.SkipWithError("wrong chunk count");
    const double perRun = wall / static_cast<double>(state.iterations());
    state.counters["realtime_x"] = seconds / perRun;
    state.counters["chunks"] = chunks;
    state.counters["peak_history_bytes"] = static_cast<double>((peakSamples + peakMelValues) * sizeof(float));
    state.counters["peak_rss_MiB"] =
        static_cast<double>(sonavox::SystemInfo::peakResidentMemoryBytes().value_or(0)) / (1 << 20);
}
BENCHMARK(frontendOneHour)->Unit(benchmark::kSecond)->Iterations(1);

void updaterFastChunk(benchmark::State& state) {
    const MachineLoad load(state);
    constexpr std::int64_t S = Nemotron3Config::numSpeakers, D = Nemotron3Config::preEncoderDims,
                           U = Nemotron3Config::upsampleFactor;
    const auto& config = Nemotron3Config::fast();
    sonavox::Nemotron3StateUpdater updater(config, std::vector<float>(D, 0.01f));
    std::mt19937 random(90);
    std::uniform_real_distribution<float> value(0, 1);
    const auto randoms = [&](std::int64_t count) {
        std::vector<float> values(static_cast<std::size_t>(count));
        for (auto& v : values) v = value(random);
        return values;
    };
    const std::int64_t rows = 264 + 40 + 13;
    const auto chunk = randoms(13 * D);
    const auto preds = randoms(rows * S);
    const auto highRes = randoms(rows * U * S);
    sonavox::Nemotron3StreamingState full(config);
    full.spkcache = randoms(264 * D);
    full.spkcacheLength = 264;
    full.spkcachePreds = randoms(264 * S);
    full.spkcacheCompressed = true;
    full.fifo = randoms(40 * D);
    full.fifoLength = 40;
    full.fifoPreds = randoms(40 * S);
    for (auto _ : state) {
        state.PauseTiming();
        auto memory = full;
        state.ResumeTiming();
        auto result = updater.update(memory, chunk, 13, preds, highRes, 0, 4);
        benchmark::DoNotOptimize(result);
        benchmark::DoNotOptimize(memory);
        // 9 valid frames: the FIFO pops its 40 and keeps them, the cache is compressed back to 264.
        if (result.frameCount != 9 * U || memory.fifoLength != 9 || memory.spkcacheLength != 264) {
            state.SkipWithError("the update did not pop the FIFO into the compressed cache");
            break;
        }
    }
}
BENCHMARK(updaterFastChunk)->Unit(benchmark::kMicrosecond);

}  // namespace
