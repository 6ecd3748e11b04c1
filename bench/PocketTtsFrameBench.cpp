// A chunk on the coded 6-layer PocketTTS models: the prefill of a 125-position voice snapshot and
// 20 text tokens, then 100 frames (flow-LM step, flow decoding, Mimi decoding). The models run on
// the calling thread; the thread's CPU time inside them is measured where they run and left out:
// "engine_ms_per_frame" is the engine's own work per frame, in CPU time, so that other work on
// the machine does not count. A second benchmark clones a prefilled 6-layer cache.
// Goal on one core: under 0.5 ms per frame of the engine's own work; a 6-layer clone under 10 ms.
#include <benchmark/benchmark.h>

#include <atomic>
#include <ctime>
#include <vector>

#include "Sonavox/TTS/PocketTTS/Pipeline/PocketTtsConditioning.hpp"
#include "Sonavox/TTS/PocketTTS/Pipeline/PocketTtsFlowLM.hpp"
#include "Sonavox/TTS/PocketTTS/Pipeline/PocketTtsKVCache.hpp"
#include "Sonavox/TTS/PocketTTS/Pipeline/PocketTtsMimiDecoding.hpp"
#include "bench/MachineLoad.hpp"
#include "tests/support/CodedPocketTts.hpp"
#include "tests/support/InterceptedModel.hpp"

namespace {

using namespace sonavox;
using namespace sonavox::PocketTtsSynthesizer;
namespace coded = testsupport::codedpockettts;

// CPU time of the calling thread, in nanoseconds.
std::int64_t threadNanoseconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

std::atomic<std::int64_t> insideModels{0};

std::shared_ptr<platform::coreml::MLModel> timed(std::shared_ptr<platform::coreml::MLModel> model) {
    return testsupport::interceptedModel(std::move(model), [](const auto& inputs, const auto& predict) {
        const auto start = threadNanoseconds();
        auto outputs = predict(inputs);
        insideModels += threadNanoseconds() - start;
        return outputs;
    });
}

coded::Models timedModels() {
    auto models = coded::codedModels({6, false});
    for (auto* model : {&models.condStep, &models.condPrefill, &models.flowlmStep, &models.flowDecoder, &models.mimiDecoder}) *model = timed(*model);
    return models;
}

PocketTtsVoiceData voice() {
    PocketTtsVoiceCacheSnapshot snapshot{{}, 125};
    for (int layer = 0; layer < 6; ++layer) snapshot.layers.push_back({std::vector<float>(125 * 2048, 0.25F), 125});
    return {{}, 0, snapshot};
}

void chunkOfHundredFrames(benchmark::State& state) {
    MachineLoad load(state);
    const auto models = timedModels();
    const auto direz = voice();
    const std::vector<std::vector<float>> text(20, std::vector<float>(1024, 1.0F));
    const auto bos = createBosEmbedding(std::vector<float>(32, 0.0F));
    double engineSeconds = 0;
    for (auto _ : state) {
        insideModels = 0;
        const auto start = threadNanoseconds();
        auto cache = prefillKVCache(direz, text, std::nullopt, *models.condStep, models.condKeys, *models.condPrefill, models.prefillKeys, true);
        auto mimi = loadMimiInitialState("/nonexistent", models.mimiKeys);
        SeededRNG rng(1);
        auto sequence = createNaNSequence();
        bool frames = true;
        for (int frame = 0; frame < 100; ++frame) {
            const auto step = runFlowLMStep(sequence, bos, cache, *models.flowlmStep, models.flowKeys);
            const auto latent = flowDecode(*step.transformerOut, 0.7F, *models.flowDecoder, rng);
            const std::vector<float> values(latent.begin(), latent.end());
            const auto samples = runMimiDecoder(values, mimi, *models.mimiDecoder, models.mimiKeys);
            benchmark::DoNotOptimize(samples.data());
            // The coded decoder writes its call count at 32.
            frames = frames && samples.size() == 1920 && samples[32] == static_cast<float>(frame);
            sequence = createSequenceFromLatent(values);
        }
        // 125 voice and 20 text positions, then one per frame.
        if (!frames || kvCachePosition(cache) != 245) {
            state.SkipWithError("a frame is missing");
            break;
        }
        engineSeconds += static_cast<double>(threadNanoseconds() - start - insideModels.load()) * 1e-9;
    }
    state.counters["engine_ms_per_frame"] = engineSeconds * 1000 / (100.0 * static_cast<double>(state.iterations()));
}

void cloneSixLayers(benchmark::State& state) {
    MachineLoad load(state);
    const auto cache = kvCacheStateFromSnapshot(*voice().cacheSnapshot, 6, false);
    KVCacheState clone;
    for (auto _ : state) benchmark::DoNotOptimize(clone = cloneKVCacheState(cache));
    bool same = clone.caches.size() == 6 && kvCachePosition(clone) == 125;
    for (std::size_t layer = 0; same && layer < 6; ++layer) {
        same = clone.caches[layer] != cache.caches[layer] && clone.caches[layer]->floats() == cache.caches[layer]->floats();
    }
    if (!same) state.SkipWithError("the clone is not an independent copy");
}

}  // namespace

BENCHMARK(chunkOfHundredFrames)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(cloneSixLayers)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
