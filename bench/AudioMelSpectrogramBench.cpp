// Log-mel front end over one minute of 16 kHz audio; "realTimeFactor" is audio seconds per processing second.
#include <benchmark/benchmark.h>

#include <random>

#include "Sonavox/Shared/AudioMelSpectrogram.hpp"

namespace {

constexpr double seconds = 60;

std::vector<float> minuteOfNoise() {
    std::mt19937 random(1);
    std::normal_distribution<float> normal(0.0f, 0.1f);
    std::vector<float> samples(static_cast<std::size_t>(seconds * 16000));
    for (auto& s : samples) s = normal(random);
    return samples;
}

void reportRealTime(benchmark::State& state) {
    state.counters["realTimeFactor"] =
        benchmark::Counter(seconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void computeFlat(benchmark::State& state) {
    const auto audio = minuteOfNoise();
    sonavox::AudioMelSpectrogram mel(16000, static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(mel.computeFlat(audio, 0).mel.data());
    reportRealTime(state);
}
BENCHMARK(computeFlat)->Arg(80)->Arg(128)->Unit(benchmark::kMillisecond);

void computeFlatTransposed(benchmark::State& state) {
    const auto audio = minuteOfNoise();
    sonavox::AudioMelSpectrogram mel;
    for (auto _ : state) benchmark::DoNotOptimize(mel.computeFlatTransposed(audio, 0).mel.data());
    reportRealTime(state);
}
BENCHMARK(computeFlatTransposed)->Unit(benchmark::kMillisecond);

// Streaming use: one 160 ms chunk at a time, carrying the last sample.
void computeFlatInChunks(benchmark::State& state) {
    const auto audio = minuteOfNoise();
    sonavox::AudioMelSpectrogram mel;
    constexpr std::size_t chunk = 2560;
    for (auto _ : state) {
        float last = 0;
        for (std::size_t start = 0; start + chunk <= audio.size(); start += chunk) {
            const std::span<const float> part(audio.data() + start, chunk);
            benchmark::DoNotOptimize(mel.computeFlat(part, last).mel.data());
            last = part.back();
        }
    }
    reportRealTime(state);
}
BENCHMARK(computeFlatInChunks)->Unit(benchmark::kMillisecond);

}  // namespace
