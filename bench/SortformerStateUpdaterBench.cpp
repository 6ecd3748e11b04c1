// The Sortformer state update with a full speaker cache, default configuration: every chunk adds
// 6 frames to a full FIFO, so every update pops 31 frames and compresses the cache (219 frames
// back to 188). Goal: under 100 microseconds per chunk on one core.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "Sonavox/Diarizer/Sortformer/SortformerStateUpdater.hpp"
#include "bench/MachineLoad.hpp"

namespace {

using sonavox::SortformerConfig;
constexpr std::int64_t S = SortformerConfig::numSpeakers;
constexpr std::int64_t D = SortformerConfig::preEncoderDims;

void updateWithAFullCache(benchmark::State& state) {
    const MachineLoad load(state);
    const auto config = SortformerConfig::default_();
    const sonavox::SortformerStateUpdater updater(config);
    std::mt19937 random(86);
    std::uniform_real_distribution<float> value(0, 1);
    const auto randoms = [&](std::int64_t count) {
        std::vector<float> values(static_cast<std::size_t>(count));
        for (auto& v : values) v = value(random);
        return values;
    };
    const auto chunk = randoms(14 * D);
    const auto preds = randoms((188 + 40 + 14) * S);
    sonavox::SortformerStreamingState full(config);
    full.spkcache = randoms(188 * D);
    full.spkcacheLength = 188;
    full.spkcachePreds = randoms(188 * S);
    full.fifo = randoms(40 * D);
    full.fifoLength = 40;
    for (auto _ : state) {
        state.PauseTiming();
        auto memory = full;
        state.ResumeTiming();
        auto result = updater.streamingUpdate(memory, chunk, preds, 1, 7);
        benchmark::DoNotOptimize(result);
        benchmark::DoNotOptimize(memory);
        // 6 confirmed frames and the right context's 7 tentative; 46 FIFO frames less the 31 popped.
        if (result.confirmedFrameCount() != 6 || result.tentativeFrameCount() != 7 || memory.fifoLength != 15 ||
            memory.spkcacheLength != 188) {
            state.SkipWithError("the update did not pop the FIFO into the compressed cache");
            break;
        }
    }
}
BENCHMARK(updateWithAFullCache)->Unit(benchmark::kMicrosecond);

}  // namespace
