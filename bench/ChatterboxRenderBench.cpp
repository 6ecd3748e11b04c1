// The flow and vocoder stages' own work around stand-in predictions that hand back a ready output:
// the flow stage for 500 tokens (P + N), and the vocoder stage in both engines' buckets (its
// 9 x M x 480 Gaussian noise values dominate).
// Goals on one core: Gaussian noise at 30 M values per second or more (the standard vocoder's
// 4.32 M under 150 ms); input filling and fade under 10 ms.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <numeric>

#include "Sonavox/TTS/Chatterbox/Pipeline/ChatterboxFlowVocoder.hpp"
#include "bench/MachineLoad.hpp"
#include "platform/CoreML/MLMultiArray.hpp"
#include "tests/support/FixtureModel.hpp"

namespace {

using DataType = platform::coreml::MLMultiArrayDataType;
using platform::coreml::MLMultiArray;

// A model that answers every prediction with `name` = `value`.
std::shared_ptr<platform::coreml::MLModel> answering(const std::string& name, std::shared_ptr<MLMultiArray> value) {
    return testsupport::FixtureModel("Ready").output(name, value->dataType(), value->shape()).scripted([name, value](const auto&, auto*) {
        return testsupport::FixtureModel::Features{{name, value}};
    });
}

sonavox::ChatterboxTables::Direz voice(std::int64_t promptTokens) {
    return {{34, 1024, {}}, std::vector<std::int32_t>(static_cast<std::size_t>(promptTokens), 5),
            {2 * promptTokens, 80, std::vector<float>(static_cast<std::size_t>(2 * promptTokens * 80), 0.5f)}, std::vector<float>(192, 1.0f)};
}

void flowStage(benchmark::State& state) {
    MachineLoad load(state);
    const auto flow = answering("mel", std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, 80, 1000}, DataType::float32));
    const auto speaker = voice(150);
    std::vector<std::int64_t> tokens(350);
    std::iota(tokens.begin(), tokens.end(), 0);
    sonavox::SplitMix64 rng(1);
    for (auto _ : state) {
        const auto mel = sonavox::ChatterboxFlowVocoder::runFlow(*flow, speaker, tokens, {500, 1000}, rng);
        benchmark::DoNotOptimize(mel);
        if (!mel || mel->shape() != std::vector<std::int64_t>{1, 80, 1000}) {
            state.SkipWithError("not the flow's mel");
            break;
        }
    }
}

void vocoderStage(benchmark::State& state) {
    MachineLoad load(state);
    const std::int64_t frames = state.range(0);
    const auto audio = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, frames * 480}, DataType::float32);
    std::fill_n(audio->data<float>(), audio->count(), 1.0f);
    const auto vocoder = answering("audio", audio);
    const MLMultiArray mel({1, 80, frames}, DataType::float32);
    sonavox::SplitMix64 rng(1);
    // The speech frames' samples: the first frame silent, the second faded in from 0, then as answered.
    const auto expected = static_cast<std::size_t>((frames - 300) * 480);
    for (auto _ : state) {
        const auto samples = sonavox::ChatterboxFlowVocoder::runVocoder(*vocoder, mel, 150, frames - 300, {frames / 2, frames}, rng);
        benchmark::DoNotOptimize(samples);
        if (samples.size() != expected || samples[479] != 0.0f || samples[480] != 0.0f || samples[960] != 1.0f || samples.back() != 1.0f) {
            state.SkipWithError("not the speech frames with a silent first frame and a fade-in");
            break;
        }
    }
    state.counters["noise_values_per_s"] =
        benchmark::Counter(static_cast<double>(9 * frames * 480), benchmark::Counter::kIsIterationInvariantRate);
}

}  // namespace

BENCHMARK(flowStage)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(vocoderStage)->Arg(1000)->Arg(2000)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
