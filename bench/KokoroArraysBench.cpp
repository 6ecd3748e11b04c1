// The Kokoro stage arrays' bulk conversions and reads over 1 M elements, and the post-processing
// chain over a minute of 24 kHz audio. Goals: conversions above 1 GB/s of float32 on one core;
// post-processing under 10 ms per minute of audio.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "Sonavox/TTS/DozidiZuz/Pipeline/DozidiZuzArrays.hpp"
#include "Sonavox/TTS/Shared/AudioPostProcessor.hpp"
#include "bench/MachineLoad.hpp"
#include "platform/CoreML/MLMultiArray.hpp"

namespace {

using namespace sonavox;

constexpr std::int64_t elements = 1 << 20;

std::vector<float> ramp(std::size_t count) {
    std::vector<float> values(count);
    for (std::size_t i = 0; i < count; ++i) values[i] = std::sin(static_cast<float>(i) * 0.001F);
    return values;
}

void float32ToFloat16(benchmark::State& state) {
    MachineLoad load(state);
    const auto source = DozidiZuzArrays::float32Array({1, elements}, ramp(elements));
    for (auto _ : state) benchmark::DoNotOptimize(DozidiZuzArrays::float16Array({1, elements}, *source));
    state.SetBytesProcessed(state.iterations() * elements * 4);
}

void float16ToFloat32(benchmark::State& state) {
    MachineLoad load(state);
    const auto source = DozidiZuzArrays::float16Array({1, elements}, ramp(elements));
    for (auto _ : state) benchmark::DoNotOptimize(DozidiZuzArrays::float32Array({1, elements}, *source));
    state.SetBytesProcessed(state.iterations() * elements * 4);
}

void readFloats(benchmark::State& state) {
    MachineLoad load(state);
    const auto type = state.range(0) == 16 ? platform::coreml::MLMultiArrayDataType::float16
                                           : platform::coreml::MLMultiArrayDataType::float32;
    const auto source = type == platform::coreml::MLMultiArrayDataType::float16
                            ? DozidiZuzArrays::float16Array({1, elements}, ramp(elements))
                            : DozidiZuzArrays::float32Array({1, elements}, ramp(elements));
    for (auto _ : state) benchmark::DoNotOptimize(DozidiZuzArrays::readFloats(*source));
    state.SetBytesProcessed(state.iterations() * elements * 4);
}

void postProcessMinute(benchmark::State& state) {
    MachineLoad load(state);
    const auto minute = ramp(60 * 24000);
    auto samples = minute;
    for (auto _ : state) {
        state.PauseTiming();
        samples = minute;
        state.ResumeTiming();
        AudioPostProcessor::applyTtsPostProcessing(samples, 24000, -3, true);
        benchmark::DoNotOptimize(samples.data());
    }
}

}  // namespace

BENCHMARK(float32ToFloat16)->Unit(benchmark::kMicrosecond);
BENCHMARK(float16ToFloat32)->Unit(benchmark::kMicrosecond);
BENCHMARK(readFloats)->Arg(32)->Arg(16)->Unit(benchmark::kMicrosecond);
BENCHMARK(postProcessMinute)->Unit(benchmark::kMillisecond);
