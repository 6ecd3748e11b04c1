// About 10 s of audio in four chunks through the Supertonic-3 manager and the coded models
// (fixed-length vector estimators, 8 flow steps). Reports the engine's own time outside the
// predictions (chunking, text processing, tensors, noise, padding, crop, cut and joining) as a
// share of the audio's duration. Goal: under 1 % on one core.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>

#include "Sonavox/TTS/Supertonic3/Supertonic3Manager.hpp"
#include "bench/MachineLoad.hpp"
#include "bench/QuietLog.hpp"
#include "tests/support/CodedSupertonic3.hpp"
#include "tests/support/ScopedEnvironment.hpp"
#include "tests/support/TemporaryDirectory.hpp"
#include "tests/support/TimedModel.hpp"

namespace {

using namespace sonavox;

void tenSecondsInEightSteps(benchmark::State& state) {
    MachineLoad load(state);
    const QuietLog quiet;
    testsupport::ScopedEnvironment environment;
    environment.set("REGISTRY_URL", "http://127.0.0.1:1");
    const testsupport::TemporaryDirectory models;
    testsupport::CodedSupertonic3::writeRepository(models.path() / "supertonic-3");
    Supertonic3Manager manager(
        models.path(), platform::coreml::MLComputeUnits::cpuOnly, Supertonic3VectorEstimator::defaultEstimator(),
        [](const std::filesystem::path& path, const auto&) { return testsupport::timedModel(path); },
        Supertonic3LatentSampler::systemUniform());
    manager.initialize();
    // Four chunks (0.05 s per token, less the style's 0.4 s each).
    const std::string text =
        "The quiet harbour woke slowly as the fishing boats came home at dawn. "
        "Gulls circled above the nets while the old keeper lit his first pipe. "
        "By noon the market was loud with voices, baskets and the smell of salt.";
    const auto style = testsupport::CodedSupertonic3::style(-0.4F);
    manager.synthesize(text, "en", style);

    double outsideSeconds = 0;
    double audioSeconds = 0;
    for (auto _ : state) {
        testsupport::modelNanoseconds = 0;
        const auto start = std::chrono::steady_clock::now();
        const auto result = manager.synthesize(text, "en", style);
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        outsideSeconds += wall - static_cast<double>(testsupport::modelNanoseconds.load()) / 1e9;
        audioSeconds += static_cast<double>(result.samples.size()) / 44100.0;
        // The coded duration predictor: 0.05 s per token of "<en>" + chunk + "</en>" less the style's
        // 0.4 s, over the speed of 1.05. The third sentence is 71 characters, over the 70 of a chunk,
        // and is cut in two: 78 + 78 + 88 tokens in four chunks, 0.05 s of silence between them.
        constexpr double expected = ((78 + 78 + 88) * 0.05 - 4 * 0.4) / 1.05 * 44100 + 3 * 2205;
        if (std::abs(static_cast<double>(result.samples.size()) - expected) > 4) {
            state.SkipWithError("wrong audio length");
            break;
        }
    }
    state.counters["audio_s"] = audioSeconds / static_cast<double>(state.iterations());
    state.counters["outside_ms"] = outsideSeconds * 1000 / static_cast<double>(state.iterations());
    state.counters["outside_pct_of_audio"] = 100.0 * outsideSeconds / audioSeconds;
}

}  // namespace

BENCHMARK(tenSecondsInEightSteps)->Unit(benchmark::kMillisecond)->Iterations(5);
