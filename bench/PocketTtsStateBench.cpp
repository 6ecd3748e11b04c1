// The stateful engine's snapshot work for a 125-position voice, 6 and 24 layers: restoring a
// snapshot into the model state, capturing the state, and converting a voice's cache to half
// precision. Each layer holds two buffers of 524,288 half-precision values (2 MiB).
// Goal on one core: restore and capture under 1 ms per layer, the conversion under 2 ms per layer.
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <string>

#include "Sonavox/TTS/PocketTTS/Pipeline/PocketTtsStateEngine.hpp"
#include "bench/MachineLoad.hpp"

namespace {

using sonavox::PocketTtsStateEngine;
using platform::coreml::MLMultiArray;

// An engine over a state laid out as a new model state is: contiguous half-precision buffers.
std::unique_ptr<PocketTtsStateEngine> engine(int layers) {
    std::map<std::string, std::shared_ptr<MLMultiArray>> buffers;
    for (int layer = 0; layer < layers; ++layer) {
        for (const char* kind : {"k_cache", "v_cache"}) {
            buffers.emplace(kind + std::to_string(layer),
                            std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, 512, 16, 64},
                                                           platform::coreml::MLMultiArrayDataType::float16));
        }
    }
    return std::make_unique<PocketTtsStateEngine>(sonavox::PocketTtsStateModels{}, layers,
                                                  std::make_shared<platform::coreml::MLState>(std::move(buffers)));
}

sonavox::PocketTtsVoiceCacheSnapshot voice(int layers) {
    sonavox::PocketTtsVoiceCacheSnapshot snapshot{{}, 125};
    for (int layer = 0; layer < layers; ++layer) {
        std::vector<float> cache(125 * 2048);
        for (std::size_t i = 0; i < cache.size(); ++i) cache[i] = static_cast<float>(i % 977) * 0.01F - 4;
        snapshot.layers.push_back({std::move(cache), 125});
    }
    return snapshot;
}

void restore(benchmark::State& state) {
    MachineLoad load(state);
    const auto layers = static_cast<int>(state.range(0));
    const auto subject = engine(layers);
    const auto snapshot = PocketTtsStateEngine::fp16Snapshot(voice(layers), layers);
    for (auto _ : state) subject->reset(snapshot);
    state.counters["per_layer_ms"] = benchmark::Counter(layers * 1e-3, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void capture(benchmark::State& state) {
    MachineLoad load(state);
    const auto layers = static_cast<int>(state.range(0));
    const auto subject = engine(layers);
    subject->reset(PocketTtsStateEngine::fp16Snapshot(voice(layers), layers));
    for (auto _ : state) benchmark::DoNotOptimize(subject->captureSnapshot());
    state.counters["per_layer_ms"] = benchmark::Counter(layers * 1e-3, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void convertVoice(benchmark::State& state) {
    MachineLoad load(state);
    const auto layers = static_cast<int>(state.range(0));
    const auto snapshot = voice(layers);
    for (auto _ : state) benchmark::DoNotOptimize(PocketTtsStateEngine::fp16Snapshot(snapshot, layers));
    state.counters["per_layer_ms"] = benchmark::Counter(layers * 1e-3, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

}  // namespace

BENCHMARK(restore)->Arg(6)->Arg(24)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(capture)->Arg(6)->Arg(24)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(convertVoice)->Arg(6)->Arg(24)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
