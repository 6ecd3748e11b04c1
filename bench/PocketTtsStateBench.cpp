// The stateful engine's snapshot work for a 125-position voice, 6 and 24 layers: restoring a
// snapshot into the model state, capturing the state, and converting a voice's cache to half
// precision. Each layer holds two buffers of 524,288 half-precision values (2 MiB).
// Goal on one core: restore and capture under 1 ms per layer, the conversion under 2 ms per layer
// (divide the CPU time by the layers).
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <map>
#include <memory>
#include <string>

#include "Sonavox/TTS/PocketTTS/Pipeline/PocketTtsStateEngine.hpp"
#include "bench/MachineLoad.hpp"

namespace {

using sonavox::PocketTtsStateEngine;
using platform::coreml::MLMultiArray;

// A session's process has loaded models, and the model runtime has set the allocator to keep
// large blocks on the heap (see the TorchScript runtime's configuration); without that every
// snapshot's megabytes are mapped and faulted in afresh.
void allocateAsWithLoadedModels() {
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
}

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
    allocateAsWithLoadedModels();
    const auto layers = static_cast<int>(state.range(0));
    const auto subject = engine(layers);
    const auto snapshot = PocketTtsStateEngine::fp16Snapshot(voice(layers), layers);
    subject->reset(snapshot);  // the state's pages are touched once, as by a session's first chunk
    for (auto _ : state) subject->reset(snapshot);
    if (subject->captureSnapshot() != snapshot) state.SkipWithError("the state does not hold the snapshot");
}

void capture(benchmark::State& state) {
    MachineLoad load(state);
    allocateAsWithLoadedModels();
    const auto layers = static_cast<int>(state.range(0));
    const auto subject = engine(layers);
    const auto snapshot = PocketTtsStateEngine::fp16Snapshot(voice(layers), layers);
    subject->reset(snapshot);
    for (auto _ : state) {
        const auto captured = subject->captureSnapshot();
        benchmark::DoNotOptimize(captured);
        if (captured.position != snapshot.position || captured.kBuffers.size() != snapshot.kBuffers.size()) {
            state.SkipWithError("the capture is not the snapshot");
            break;
        }
    }
    if (subject->captureSnapshot() != snapshot) state.SkipWithError("the capture is not the snapshot");
}

void convertVoice(benchmark::State& state) {
    MachineLoad load(state);
    allocateAsWithLoadedModels();
    const auto layers = static_cast<int>(state.range(0));
    const auto snapshot = voice(layers);
    for (auto _ : state) {
        const auto converted = PocketTtsStateEngine::fp16Snapshot(snapshot, layers);
        benchmark::DoNotOptimize(converted);
        // The voice's first key is -4: 0xC400 in half precision.
        if (std::ssize(converted.kBuffers) != layers || converted.position != 125 || converted.kBuffers[0][0] != 0xC400) {
            state.SkipWithError("wrong half-precision voice");
            break;
        }
    }
}

}  // namespace

BENCHMARK(restore)->Arg(6)->Arg(24)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(capture)->Arg(6)->Arg(24)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(convertVoice)->Arg(6)->Arg(24)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
