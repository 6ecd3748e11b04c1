// One Nano synthesis on the coded models: 347 speech tokens in the standard capacity and 847 in the
// extended one (a 150-token voice prompt, the published sampling settings). The coded logits are
// spread over all 6,563 tokens (the coded token far ahead), so that top-k, nucleus and penalty see a
// realistic tail. Everything runs on the calling thread, so its CPU time is measured (the machine is
// shared): the engine's own work per decode step is the time between the first and the last decode
// prediction less the predictions, per step; its fixed work per call (prefill input, cache seeding,
// flow and vocoder inputs and noise) is the call less every prediction and the steps' own work.
// Goals on one core: under 0.3 ms per decode step; fixed work under 0.3 s standard, 0.5 s extended.
#include <benchmark/benchmark.h>

#include <time.h>

#include "Sonavox/TTS/Chatterbox/Nano/ChatterboxNanoSynthesizer.hpp"
#include "Sonavox/TTS/Chatterbox/Pipeline/SplitMix64.hpp"
#include "bench/MachineLoad.hpp"
#include "platform/CoreML/MLModel.hpp"
#include "platform/CoreML/MLMultiArray.hpp"
#include "tests/support/CodedChatterbox.hpp"
#include "tests/support/InterceptedModel.hpp"

namespace {

using Capacity = sonavox::ChatterboxNanoOutputCapacity;

double threadSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

struct Timing {
    double predictions = 0;
    double decodePredictions = 0;
    double firstDecodeStart = -1;
    double lastDecodeEnd = 0;
};

// The coded model, timed, with its one finite logit raised to 20 over a tail of values in [0, 5)
// (the tail counts as the prediction).
std::shared_ptr<platform::coreml::MLModel> timed(std::shared_ptr<platform::coreml::MLModel> model, Timing& timing, bool decode,
                                                 bool spread) {
    return testsupport::interceptedModel(std::move(model), [&timing, decode, spread](const auto& inputs, const auto& predict) {
        const double start = threadSeconds();
        auto outputs = predict(inputs);
        if (spread) {
            auto* logits = outputs.at("logits").multiArrayValue()->template data<float>();
            sonavox::SplitMix64 tail(7);
            for (int i = 0; i < 6563; ++i) logits[i] = logits[i] == 0.0f ? 20.0f : static_cast<float>(tail.nextDouble() * 5.0);
        }
        const double end = threadSeconds();
        timing.predictions += end - start;
        if (decode) {
            timing.decodePredictions += end - start;
            if (timing.firstDecodeStart < 0) timing.firstDecodeStart = start;
            timing.lastDecodeEnd = end;
        }
        return outputs;
    });
}

void synthesis(benchmark::State& state) {
    MachineLoad load(state);
    const auto capacity = state.range(0) == 0 ? Capacity::standard : Capacity::extended;
    const std::int64_t tokens = capacity == Capacity::standard ? 347 : 847;
    const auto coded = testsupport::codedchatterbox::nanoModels(capacity, {.firstToken = 100, .stopStep = tokens, .promptTokens = 150});
    auto models = std::make_shared<sonavox::ChatterboxNanoModels>(*coded);
    Timing timing;
    models->prefill = timed(coded->prefill, timing, false, true);
    models->decode = timed(coded->decode, timing, true, true);
    models->flow = timed(coded->flow, timing, false, false);
    models->vocoder = timed(coded->vocoder, timing, false, false);
    const sonavox::ChatterboxNanoSynthesizer synthesizer(models);
    double perStep = 0, fixed = 0;
    std::int64_t steps = 0;
    for (auto _ : state) {
        timing = {};
        const double start = threadSeconds();
        const auto result = synthesizer.synthesize("Hello there.", 0.8f, 1000, 0.95f, 1.2f, 1);
        const double call = threadSeconds() - start;
        if (result.speechTokenCount != tokens + 3) state.SkipWithError("unexpected token count");
        steps = result.decodeSteps;
        // Between the first and the last decode prediction lie steps - 2 samplings and step inputs.
        perStep = (timing.lastDecodeEnd - timing.firstDecodeStart - timing.decodePredictions) / static_cast<double>(steps - 2);
        fixed = call - timing.predictions - perStep * static_cast<double>(steps);
    }
    state.counters["own_ms_per_decode_step"] = perStep * 1000;
    state.counters["fixed_work_s"] = fixed;
    state.counters["steps"] = static_cast<double>(steps);
}

}  // namespace

BENCHMARK(synthesis)->Arg(0)->Arg(1)->ArgName("extended")->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime()->Iterations(3);
