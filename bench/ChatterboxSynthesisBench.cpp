// One multilingual synthesis of 100 speech tokens on the coded models, with every prediction timed,
// so that the engine's own work is the call's time less the predictions': per decode step, and the
// fixed work of the call (cache seeding, flow and vocoder inputs and noise).
// Goals on one core: the engine's own work per decode step under 0.2 ms, its fixed work per call
// under 0.6 s.
#include <benchmark/benchmark.h>

#include <chrono>

#include "Sonavox/TTS/Chatterbox/Pipeline/ChatterboxSynthesizer.hpp"
#include "bench/MachineLoad.hpp"
#include "tests/support/CodedChatterbox.hpp"
#include "platform/CoreML/MLFeatureProvider.hpp"
#include "platform/CoreML/MLModel.hpp"
#include "platform/CoreML/MLMultiArray.hpp"
#include "platform/CoreML/MLState.hpp"
#include "tests/support/InterceptedModel.hpp"

namespace {

using Clock = std::chrono::steady_clock;

void synthesis(benchmark::State& state) {
    MachineLoad load(state);
    const auto coded = testsupport::codedchatterbox::multilingualModels(100, 100);
    auto timed = std::make_shared<sonavox::ChatterboxModels>(*coded);
    double predictionSeconds = 0;
    const auto around = [&](std::shared_ptr<platform::coreml::MLModel> model) {
        return testsupport::interceptedModel(model, [&](const auto& inputs, const auto& predict) {
            const auto start = Clock::now();
            auto outputs = predict(inputs);
            predictionSeconds += std::chrono::duration<double>(Clock::now() - start).count();
            return outputs;
        });
    };
    timed->prefill = around(coded->prefill);
    timed->flow = around(coded->flow);
    timed->vocoder = around(coded->vocoder);
    const sonavox::ChatterboxSynthesizer synthesizer(timed);
    // The stateful decode cannot be intercepted: its prediction alone is timed directly, after a
    // few warm-up calls. The fixed work includes the interception's own copies of the outputs.
    const auto decodeState = coded->decode->makeState();
    auto embeds = std::make_shared<platform::coreml::MLMultiArray>(std::vector<std::int64_t>{2, 1, 1024},
                                                                   platform::coreml::MLMultiArrayDataType::float32);
    auto curLen = std::make_shared<platform::coreml::MLMultiArray>(std::vector<std::int64_t>{1}, platform::coreml::MLMultiArrayDataType::int32);
    const platform::coreml::MLDictionaryFeatureProvider decodeInputs({{"inputs_embeds", embeds}, {"cur_len", curLen}});
    for (int i = 0; i < 5; ++i) coded->decode->prediction(decodeInputs, *decodeState);
    const auto decodeStart = Clock::now();
    for (int i = 0; i < 20; ++i) coded->decode->prediction(decodeInputs, *decodeState);
    const double decodePrediction = std::chrono::duration<double>(Clock::now() - decodeStart).count() / 20;
    double ownPerCall = 0, decodeSeconds = 0;
    std::int64_t steps = 0;
    for (auto _ : state) {
        predictionSeconds = 0;
        const auto start = Clock::now();
        const auto result = synthesizer.synthesize("a", "en", 0.5f, 0.8f, 2.0f, 0.05f, 1.0f, 1);
        const double total = std::chrono::duration<double>(Clock::now() - start).count();
        ownPerCall = total - predictionSeconds - result.decodeSeconds;
        decodeSeconds = result.decodeSeconds;
        steps = result.decodeSteps;
        if (result.speechTokenCount != 100 || result.samples.size() != 100u * 960u) state.SkipWithError("unexpected token or sample count");
    }
    state.counters["fixed_work_s"] = ownPerCall;
    state.counters["own_ms_per_decode_step"] = (decodeSeconds / static_cast<double>(std::max<std::int64_t>(steps, 1)) - decodePrediction) * 1000;
    state.counters["decode_prediction_ms"] = decodePrediction * 1000;
    state.counters["steps"] = static_cast<double>(steps);
}

}  // namespace

BENCHMARK(synthesis)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime()->Iterations(1);
