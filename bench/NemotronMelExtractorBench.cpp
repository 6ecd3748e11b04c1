// The Nemotron front end on 2240 ms chunks (35,840 samples, 225 frames of 128 bands), one chunk
// per call as the streaming engines feed it. "realTimeFactor" is audio seconds per processing
// second on one thread. `melOnly` is the spectrogram alone, frame-major; the difference to
// `melSpectrogram` is the transposition into the encoder's [1, 128, frames] array. Goals: above
// 1,000 per core, and the transposition under 10% of the whole.
#include <benchmark/benchmark.h>

#include <random>

#include "Sonavox/ASR/Parakeet/Streaming/Nemotron/NemotronMelExtractor.hpp"
#include "Sonavox/Shared/AudioMelSpectrogram.hpp"
#include "bench/MachineLoad.hpp"
#include "platform/CoreML/MLMultiArray.hpp"

namespace {

constexpr std::size_t chunkSamples = 35840;

std::vector<float> chunkOfNoise() {
    std::mt19937 random(1);
    std::normal_distribution<float> normal(0.0f, 0.1f);
    std::vector<float> samples(chunkSamples);
    for (auto& s : samples) s = normal(random);
    return samples;
}

void reportRealTime(benchmark::State& state) {
    state.counters["realTimeFactor"] =
        benchmark::Counter(2.24 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void melSpectrogram(benchmark::State& state) {
    const MachineLoad load(state);
    const auto chunk = chunkOfNoise();
    const sonavox::NemotronMelExtractor extractor(128);
    std::shared_ptr<platform::coreml::MLMultiArray> mel;
    for (auto _ : state) mel = extractor.melSpectrogram(chunk);
    // The frame-major spectrogram, transposed.
    const auto frameMajor = extractor.mel->computeFlatTransposed(chunk).mel;
    bool transposed = mel && mel->shape() == std::vector<std::int64_t>{1, 128, 225} && frameMajor.size() == 225 * 128;
    for (std::int64_t band = 0; transposed && band < 128; ++band) {
        for (std::int64_t frame = 0; frame < 225; ++frame)
            transposed &= static_cast<float>(mel->get({0, band, frame})) == frameMajor[frame * 128 + band];
    }
    if (!transposed) state.SkipWithError("not the transposed spectrogram");
    reportRealTime(state);
}
BENCHMARK(melSpectrogram)->Unit(benchmark::kMicrosecond);

void melOnly(benchmark::State& state) {
    const MachineLoad load(state);
    const auto chunk = chunkOfNoise();
    const sonavox::NemotronMelExtractor extractor(128);
    for (auto _ : state) {
        if (extractor.mel->computeFlatTransposed(chunk).mel.size() != 225 * 128) {
            state.SkipWithError("wrong frame count");
            break;
        }
    }
    reportRealTime(state);
}
BENCHMARK(melOnly)->Unit(benchmark::kMicrosecond);

}  // namespace
