// Twenty utterances of ten words through one state-mode session on the coded 6-layer stateful
// bundle; every prediction is timed around the model; the end of speech is signalled at each
// chunk's 20th step. "own_ms_per_frame" is the session's work outside predictions per frame (wall
// time less the models' time, the per-chunk restore and chunking included); "restore" times the
// per-chunk write of the voice snapshot (12 MiB of half-precision buffers) on its own.
// Goal on one core: the restore under 5 ms per chunk, under 0.3 ms per frame.
#include <benchmark/benchmark.h>

#include "Sonavox/TTS/PocketTTS/Pipeline/PocketTtsSessionConstruction.hpp"
#include "Sonavox/TTS/PocketTTS/Pipeline/PocketTtsStateEngine.hpp"
#include "Sonavox/TTS/PocketTTS/Pipeline/PocketTtsSynthesizerContext.hpp"
#include "bench/MachineLoad.hpp"
#include "tests/support/CodedPocketState.hpp"
#include "tests/support/CodedPocketTts.hpp"
#include "tests/support/InterceptedModel.hpp"
#include "tests/support/TemporaryDirectory.hpp"
#include "tests/support/TimedModel.hpp"

namespace {

using namespace sonavox;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The model, every prediction's time added to the timed models' total.
PocketTtsModelStore::Model timed(std::shared_ptr<platform::coreml::MLModel> model, bool generate) {
    return testsupport::interceptedModel(model, [generate](const auto& inputs, const auto& predict) {
        const auto start = Clock::now();
        auto outputs = predict(inputs);
        testsupport::modelNanoseconds += std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
        if (generate) {
            auto eos = std::make_shared<platform::coreml::MLMultiArray>(std::vector<std::int64_t>{1}, platform::coreml::MLMultiArrayDataType::float32);
            eos->set(0, static_cast<std::int64_t>(inputs.at("position").multiArrayValue()->get(0)) % 40 == 39 ? 0.0 : -10.0);
            outputs.insert_or_assign("is_eos", platform::coreml::MLFeatureValue(eos));
        }
        return outputs;
    });
}

void stateSession(benchmark::State& state) {
    MachineLoad load(state);
    const testsupport::TemporaryDirectory directory;
    const auto root = directory / "Models/pocket-tts/v2.1/english";
    testsupport::codedpockettts::writeCodedPack(root, 6, false);
    testsupport::codedpockettts::writeCodedStateBundle(root);
    auto store = std::make_shared<PocketTtsModelStore>(
        PocketTtsLanguage::english, directory.path(), PocketTtsPrecision::fp16, PocketTtsModelPlacement::aneState, PocketTtsComputeUnits{},
        [](const fs::path& url, const auto& configuration) -> PocketTtsModelStore::Model {
            return timed(platform::coreml::MLModel::load(url, configuration), configuration.functionName == "generate");
        });
    store->loadIfNeeded();
    const auto voice = store->voiceData("alba");
    double ownSeconds = 0;
    std::int64_t frames = 0;
    for (auto _ : state) {
        const auto session = PocketTtsSynthesizer::withModelStore(
            store, [&] { return PocketTtsSynthesizer::makeSession(voice, 0.7F, 1, PocketTtsLanguage::english); });
        testsupport::modelNanoseconds = 0;
        const auto start = Clock::now();
        for (int i = 0; i < 20; ++i) session->enqueue("hi there hi there hi there hi there hi there.");
        session->finish();
        std::optional<PocketTtsSynthesizer::AudioFrame> last;
        while (auto frame = session->frames().next()) {
            ++frames;
            last = std::move(frame);
        }
        ownSeconds += std::chrono::duration<double>(Clock::now() - start).count() - static_cast<double>(testsupport::modelNanoseconds.load()) * 1e-9;
        // Twenty utterances alike, each ended by its end of speech (one at most every 40 steps) and
        // the tail after it, in frames of 80 ms at 24 kHz.
        if (!last || last->utteranceIndex != 19 || frames != 20 * (last->frameIndex + 1) || last->frameIndex >= 44 ||
            last->samples.size() != 1920) {
            state.SkipWithError("the utterances did not end alike at their end of speech");
            break;
        }
    }
    state.counters["frames"] = static_cast<double>(frames) / static_cast<double>(state.iterations());
    state.counters["own_ms_per_frame"] = ownSeconds * 1000 / static_cast<double>(frames);
}

void restore(benchmark::State& state) {
    MachineLoad load(state);
    const testsupport::TemporaryDirectory directory;
    const auto calls = std::make_shared<testsupport::codedpockettts::Calls>();
    const auto models = testsupport::codedpockettts::loadStateModels(testsupport::codedpockettts::writeCodedStateBundle(directory.path()), calls);
    PocketTtsStateEngine engine(models, 6);
    engine.resetToZero();
    const auto snapshot = engine.captureSnapshot();
    // Moved on by a step, so that the restore has something to undo.
    engine.prefill(std::vector<float>(1024, 1.0F), 1);
    for (auto _ : state) engine.reset(snapshot);
    if (engine.captureSnapshot() != snapshot) state.SkipWithError("the snapshot was not restored");
}

}  // namespace

BENCHMARK(stateSession)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(restore)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
