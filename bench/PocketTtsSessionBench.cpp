// Twenty utterances of ten words through one session on the coded 6-layer pack, the models timed
// where they compute; the end of speech is signalled at each chunk's 20th step. "own_ms_per_frame"
// is the session's work outside predictions per frame (wall time less the models' time, per-chunk
// work included); "voice_copy" times the per-chunk copy of the 6-layer voice cache on its own.
// Goal on one core: the per-chunk copy and conditioning inputs under 10 ms, under 0.5 ms per frame.
#include <benchmark/benchmark.h>

#include <cmath>

#include "Sonavox/TTS/PocketTTS/Pipeline/PocketTtsKVCache.hpp"
#include "Sonavox/TTS/PocketTTS/Pipeline/PocketTtsSessionConstruction.hpp"
#include "Sonavox/TTS/PocketTTS/Pipeline/PocketTtsSynthesizerContext.hpp"
#include "bench/MachineLoad.hpp"
#include "tests/support/CodedPocketTts.hpp"
#include "tests/support/InterceptedModel.hpp"
#include "tests/support/TemporaryDirectory.hpp"
#include "tests/support/TimedModel.hpp"

namespace {

using namespace sonavox;
namespace fs = std::filesystem;

std::shared_ptr<PocketTtsModelStore> codedStore(const fs::path& directory) {
    testsupport::codedpockettts::writeCodedPack(directory / "Models/pocket-tts/v2.1/english", 6, false);
    auto store = std::make_shared<PocketTtsModelStore>(
        PocketTtsLanguage::english, directory, PocketTtsPrecision::fp16, PocketTtsModelPlacement::gpu, PocketTtsComputeUnits{},
        [](const fs::path& url, const auto&) -> PocketTtsModelStore::Model {
            auto model = testsupport::timedModel(url);
            if (!url.filename().string().starts_with("flowlm_step")) return model;
            auto step = std::make_shared<int>(0);
            return testsupport::interceptedModel(model, [step](const auto& inputs, const auto& predict) {
                *step = std::isnan(inputs.at("sequence").multiArrayValue()->get(0)) ? 0 : *step + 1;
                auto outputs = predict(inputs);
                auto eos = std::make_shared<platform::coreml::MLMultiArray>(std::vector<std::int64_t>{1, 1, 1},
                                                                            platform::coreml::MLMultiArrayDataType::float32);
                eos->set(0, *step == 20 ? 0.0 : -10.0);
                outputs.insert_or_assign("is_eos", platform::coreml::MLFeatureValue(eos));
                return outputs;
            });
        });
    store->loadIfNeeded();
    return store;
}

void session(benchmark::State& state) {
    MachineLoad load(state);
    const testsupport::TemporaryDirectory directory;
    const auto store = codedStore(directory.path());
    const auto voice = store->voiceData("alba");
    double ownSeconds = 0;
    std::int64_t frames = 0;
    for (auto _ : state) {
        const auto made = PocketTtsSynthesizer::withModelStore(store, [&] { return PocketTtsSynthesizer::makeSession(voice, 0.7F, 1, PocketTtsLanguage::english); });
        testsupport::modelNanoseconds = 0;
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < 20; ++i) made->enqueue("hi there hi there hi there hi there hi there.");
        made->finish();
        std::int64_t count = 0;
        while (made->frames().next()) ++count;
        frames += count;
        ownSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() -
                      static_cast<double>(testsupport::modelNanoseconds.load()) * 1e-9;
        if (count != 20 * 23) {
            state.SkipWithError("wrong frame count");
            break;
        }
    }
    state.counters["frames"] = static_cast<double>(frames) / static_cast<double>(state.iterations());
    state.counters["own_ms_per_frame"] = ownSeconds * 1000 / static_cast<double>(frames);
}

void voiceCopy(benchmark::State& state) {
    MachineLoad load(state);
    const auto voice = PocketTtsSynthesizer::emptyKVCacheState(6, false);
    for (auto _ : state) benchmark::DoNotOptimize(PocketTtsSynthesizer::cloneKVCacheState(voice));
}

}  // namespace

BENCHMARK(session)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(voiceCopy)->Name("voice_copy")->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
