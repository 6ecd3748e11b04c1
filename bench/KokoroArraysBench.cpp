// The Kokoro stage arrays' bulk conversions and reads over 1 M elements, and the post-processing
// chain over a minute of 24 kHz audio. Goals: conversions above 1 GB/s of float32 on one core;
// post-processing under 10 ms per minute of audio.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <span>
#include <vector>

#include "Sonavox/TTS/DozidiZuz/Pipeline/DozidiZuzArrays.hpp"
#include "Sonavox/TTS/Shared/AudioPostProcessor.hpp"
#include "bench/MachineLoad.hpp"
#include "platform/CoreML/MLMultiArray.hpp"

namespace {

using namespace sonavox;

// 1,048,576 values, so a pass over them counts as 4,194,304 bytes of float32.
constexpr std::int64_t elements = 1 << 20;

// A sine stepped by 0.001 radian per sample: it stays in [-1, 1] and repeats about every 6,283
// samples. Being a pure function of the index, it lets isRamp rebuild the expected values instead
// of keeping a copy.
std::vector<float> ramp(std::size_t count) {
    std::vector<float> values(count);
    for (std::size_t i = 0; i < count; ++i) values[i] = std::sin(static_cast<float>(i) * 0.001F);
    return values;
}

// Within half precision's rounding of values in [-1, 1].
bool isRamp(const std::vector<float>& values) {
    const auto expected = ramp(elements);
    if (values.size() != expected.size()) return false;
    for (std::size_t i = 0; i < values.size(); ++i) {
        // Written as a negated "<=" so that a NaN, which fails every comparison, is rejected too.
        if (!(std::abs(values[i] - expected[i]) <= 1e-3F)) return false;
    }
    return true;
}

void float32ToFloat16(benchmark::State& state) {
    MachineLoad load(state);
    const auto source = DozidiZuzArrays::float32Array({1, elements}, ramp(elements));
    DozidiZuzArrays::Array converted;
    // The result is kept outside the loop so that the last conversion can be checked once timing
    // is over.
    for (auto _ : state) benchmark::DoNotOptimize(converted = DozidiZuzArrays::float16Array({1, elements}, *source));
    if (!isRamp(DozidiZuzArrays::readFloats(*converted))) state.SkipWithError("the half-precision values are not the source's");
    // Four bytes per element, the float32 side of the conversion, whichever side is the source.
    // The three conversion benchmarks can then be compared directly.
    state.SetBytesProcessed(state.iterations() * elements * 4);
}

void float16ToFloat32(benchmark::State& state) {
    MachineLoad load(state);
    const auto source = DozidiZuzArrays::float16Array({1, elements}, ramp(elements));
    DozidiZuzArrays::Array converted;
    for (auto _ : state) benchmark::DoNotOptimize(converted = DozidiZuzArrays::float32Array({1, elements}, *source));
    if (!isRamp(DozidiZuzArrays::readFloats(*converted))) state.SkipWithError("the single-precision values are not the source's");
    state.SetBytesProcessed(state.iterations() * elements * 4);
}

void readFloats(benchmark::State& state) {
    MachineLoad load(state);
    // The argument is the source's bit width: 16 picks half precision, any other value single
    // precision. The values come back as float either way.
    const auto type = state.range(0) == 16 ? platform::coreml::MLMultiArrayDataType::float16
                                           : platform::coreml::MLMultiArrayDataType::float32;
    const auto source = type == platform::coreml::MLMultiArrayDataType::float16
                            ? DozidiZuzArrays::float16Array({1, elements}, ramp(elements))
                            : DozidiZuzArrays::float32Array({1, elements}, ramp(elements));
    std::vector<float> values;
    for (auto _ : state) benchmark::DoNotOptimize(values = DozidiZuzArrays::readFloats(*source));
    if (!isRamp(values)) state.SkipWithError("the values read are not the source's");
    state.SetBytesProcessed(state.iterations() * elements * 4);
}

void postProcessMinute(benchmark::State& state) {
    MachineLoad load(state);
    const auto minute = ramp(60 * 24000);
    auto samples = minute;
    for (auto _ : state) {
        // The chain works in place, so each pass needs the unprocessed minute again. Restoring it
        // is kept out of the timing; without it the second pass would filter audio already
        // filtered.
        state.PauseTiming();
        samples = minute;
        state.ResumeTiming();
        AudioPostProcessor::applyTtsPostProcessing(samples, 24000, -3, true);
        benchmark::DoNotOptimize(samples.data());
    }
    // The ramp is a 4 Hz wave: past the filters' settling the 80 Hz high-pass leaves little of it.
    const auto tail = std::span(samples).last(24000);
    // The last second holds almost four periods of the wave, so an unfiltered one would reach its
    // peak near 1 and fail the 0.1 limit. The negated "<" rejects NaN as well.
    if (std::ranges::any_of(tail, [](float sample) { return !(std::abs(sample) < 0.1F); })) {
        state.SkipWithError("the high-pass left the 4 Hz wave");
    }
}

}  // namespace

BENCHMARK(float32ToFloat16)->Unit(benchmark::kMicrosecond);
BENCHMARK(float16ToFloat32)->Unit(benchmark::kMicrosecond);
BENCHMARK(readFloats)->Arg(32)->Arg(16)->Unit(benchmark::kMicrosecond);
BENCHMARK(postProcessMinute)->Unit(benchmark::kMillisecond);
