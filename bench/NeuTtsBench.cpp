// The NeuTTS synthesizer's own work around its model predictions, at the real model's sizes: one
// top-k draw (k 50) over the 65,600 logits of a generated token, and the hand-over of the prefill's
// key-value caches (2 x 28 x 1,048,576 float32 values) into the decode model's float16 state.
// Goal on one core: the draw under 100 us, the seeding under 100 ms (with a code every 20 ms of
// audio, the engine's own work per code then stays under 1 %). The seeding is measured into a state
// whose memory is in use already; a fresh state's first touch of its 112 MB is the platform's.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "Sonavox/TTS/NeuTts/NeuTtsSynthesizer.hpp"
#include "bench/MachineLoad.hpp"
#include "platform/CoreML/MLModel.hpp"
#include "platform/CoreML/MLMultiArray.hpp"
#include "platform/CoreML/MLState.hpp"
#include "tests/support/FixtureModel.hpp"

namespace {

using platform::coreml::MLMultiArray;
using DataType = platform::coreml::MLMultiArrayDataType;

void topKDraw(benchmark::State& state) {
    MachineLoad load(state);
    std::mt19937 generator(1);
    std::normal_distribution<float> normal(0.0F, 3.0F);
    std::vector<float> logits(65600);
    for (float& logit : logits) logit = normal(generator);
    sonavox::SplitMix64 rng(42);
    std::int64_t token = 0;
    for (auto _ : state) {
        token = sonavox::NeuTtsSynthesizer::sampleTopK(logits, 50, 1.0F, 65599, rng);
        benchmark::DoNotOptimize(token);
    }
    // The token is one of the 50 largest logits.
    std::vector<float> sorted = logits;
    sorted.pop_back();
    std::nth_element(sorted.begin(), sorted.begin() + 49, sorted.end(), std::greater<>());
    if (token < 0 || token >= 65599 || logits[static_cast<std::size_t>(token)] < sorted[49]) state.SkipWithError("the token is not among the top 50");
}

void seedState(benchmark::State& state) {
    MachineLoad load(state);
    constexpr std::int64_t layerElements = 4 * 2048 * 128;
    testsupport::FixtureModel description("Decode");
    description.input("input_id", DataType::int32, {1, 1});
    for (const char* kind : {"kv_k_", "kv_v_"}) {
        for (int layer = 0; layer < 28; ++layer) description.state(kind + std::to_string(layer), DataType::float16, {1, 4, 2048, 128});
    }
    const auto decode = description.scripted([](const testsupport::FixtureModel::Features&, platform::coreml::MLState*) {
        return testsupport::FixtureModel::Features{};
    });
    MLMultiArray kvK({28, layerElements}, DataType::float32);
    MLMultiArray kvV({28, layerElements}, DataType::float32);
    for (std::int64_t i = 0; i < 28 * layerElements; ++i) {
        kvK.data<float>()[i] = static_cast<float>(i % 1000) * 0.25F;
        kvV.data<float>()[i] = -static_cast<float>(i % 1000) * 0.25F;
    }
    const auto decodeState = decode->makeState();
    for (auto _ : state) sonavox::NeuTtsSynthesizer::seedState(*decode, *decodeState, kvK, kvV);
    // Each layer's tensors hold their block of the caches.
    for (const int layer : {0, 13, 27}) {
        const std::int64_t at = layer * layerElements + 777;
        if (decodeState->tensor("kv_k_" + std::to_string(layer))->get(777) != kvK.get(at) ||
            decodeState->tensor("kv_v_" + std::to_string(layer))->get(777) != kvV.get(at)) {
            state.SkipWithError("a state tensor does not hold its layer's block");
        }
    }
}

}  // namespace

BENCHMARK(topKDraw)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(seedState)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime()->MinTime(1.0);
