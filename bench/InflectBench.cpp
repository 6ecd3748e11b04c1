// One 2048-frame Inflect nano chunk through the coded encoder and synthesizer. Reports the
// engine's own time outside the two predictions (128 x 2048 Gaussians and the latent, durations,
// fade and clamp) as a share of the chunk's 21.8 s. Goal: under 1 % on one core.
#include <benchmark/benchmark.h>

#include <chrono>

#include "Sonavox/TTS/Inflect/Assets/InflectModelStore.hpp"
#include "Sonavox/TTS/Inflect/Pipeline/InflectSynthesizer.hpp"
#include "bench/MachineLoad.hpp"
#include "bench/QuietLog.hpp"
#include "tests/support/CodedInflect.hpp"
#include "tests/support/ScopedEnvironment.hpp"
#include "tests/support/TemporaryDirectory.hpp"
#include "tests/support/TimedModel.hpp"

namespace {

using namespace sonavox;

void chunkOf2048Frames(benchmark::State& state) {
    MachineLoad load(state);
    const QuietLog quiet;
    testsupport::ScopedEnvironment environment;
    environment.set("REGISTRY_URL", "http://127.0.0.1:1");
    const testsupport::TemporaryDirectory models;
    testsupport::CodedInflect(128, true).writeModels(models.path() / "inflect-v2-coreml" / "nano");
    auto store = std::make_shared<InflectModelStore>(
        InflectVariant::nano, models.path(), platform::coreml::MLComputeUnits::cpuOnly,
        [](const std::filesystem::path& path, const auto&) { return testsupport::timedModel(path); });
    store->loadIfNeeded();
    store->synthesizer(2048);
    const InflectSynthesizer synthesizer(store, InflectVariant::nano);
    // 512 tokens of "a" (two frames each) at half speed: 2048 frames.
    const std::vector<std::int32_t> tokens(512, 43);

    double outsideSeconds = 0;
    double audioSeconds = 0;
    for (auto _ : state) {
        testsupport::modelNanoseconds = 0;
        const auto start = std::chrono::steady_clock::now();
        const auto samples = synthesizer.synthesize(tokens, 0.667F, 0.5F, 42);
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        outsideSeconds += wall - static_cast<double>(testsupport::modelNanoseconds.load()) / 1e9;
        audioSeconds += static_cast<double>(samples.size()) / 24000.0;
        if (samples.size() != 2048 * 256) {
            state.SkipWithError("not 2048 frames of 256 samples");
            break;
        }
    }
    state.counters["audio_s"] = audioSeconds / static_cast<double>(state.iterations());
    state.counters["outside_ms"] = outsideSeconds * 1000 / static_cast<double>(state.iterations());
    state.counters["outside_pct_of_audio"] = 100.0 * outsideSeconds / audioSeconds;
}

}  // namespace

BENCHMARK(chunkOf2048Frames)->Unit(benchmark::kMillisecond)->Iterations(5);
