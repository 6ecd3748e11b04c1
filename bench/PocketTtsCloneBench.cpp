// Direz cloning of 10 s of audio with the coded Mimi encoder, with and without the speaker
// projection, and the downloader's answer for a pack already on disk. The encoder's prediction is
// timed where it runs and left out: "clone_ms" is the cloner's own work per clone (wall time).
// Goal on one core: a clone's own work under 10 ms; a present pack answered under 1 ms.
#include <benchmark/benchmark.h>

#include <cmath>
#include <fstream>

#include "Sonavox/ModelNames.hpp"
#include "Sonavox/TTS/PocketTTS/Assets/PocketTtsResourceDownloader.hpp"
#include "Sonavox/TTS/PocketTTS/Pipeline/PocketTtsVoiceCloner.hpp"
#include "bench/MachineLoad.hpp"
#include "tests/support/CodedMimiEncoder.hpp"
#include "tests/support/TemporaryDirectory.hpp"
#include "tests/support/TimedModel.hpp"

namespace {

using namespace sonavox;
namespace fs = std::filesystem;

void clone(benchmark::State& state) {
    MachineLoad load(state);
    const testsupport::TemporaryDirectory directory;
    const auto encoder = testsupport::timedModel(testsupport::codedpockettts::writeCodedMimiEncoder(directory.path()));
    std::optional<PocketTtsVoiceCloner::SpeakerProjection> projection;
    if (state.range(0) == 1) projection = PocketTtsVoiceCloner::SpeakerProjection{std::vector<float>(32'768, 0.01F), std::vector<float>(32'768, 0.02F)};
    std::vector<float> samples(240'000);
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<float>(i % 480) / 480 - 0.5F;
    // The coded encoder: value d of a frame is its 1920 samples' mean (-1 / 960 for the sawtooth)
    // plus d / 1024. Projected, every value is 32 x 0.02 x 0.01 x the frame's sum.
    const double mean = -1.0 / 960;
    const double last = projection ? 32 * 0.02 * 0.01 * (1024 * mean + 1023.0 / 2) : mean + 1023.0 / 1024;
    testsupport::modelNanoseconds = 0;
    double total = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        bool right = false;
        {
            const auto voice = PocketTtsVoiceCloner::cloneVoice(samples, *encoder, projection);
            benchmark::DoNotOptimize(voice);
            right = voice.promptLength == 125 && voice.audioPrompt.size() == 125 * 1024 &&
                    std::abs(voice.audioPrompt.back() - last) <= 1e-4 * (1 + std::abs(last));
        }
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!right) {
            state.SkipWithError("wrong conditioning frames");
            break;
        }
    }
    const auto iterations = static_cast<double>(state.iterations());
    state.counters["clone_ms"] = (total - static_cast<double>(testsupport::modelNanoseconds.load()) * 1e-9) * 1000 / iterations;
}

void presentPack(benchmark::State& state) {
    MachineLoad load(state);
    const testsupport::TemporaryDirectory directory;
    const auto root = directory / "Models/pocket-tts/v2.1/english";
    for (const auto& name : ModelNames::PocketTTS::requiredModels(PocketTtsPrecision::fp16, PocketTtsModelPlacement::gpu)) {
        fs::create_directories(root / name);
        if (name != "constants_bin") std::ofstream(root / name / "coremldata.bin") << "{}";
    }
    std::ofstream(root / "constants_bin" / "bos_before_voice.bin") << "bos";
    for (auto _ : state) {
        const auto found = PocketTtsResourceDownloader::ensureModels(PocketTtsLanguage::english, directory.path(),
                                                                     PocketTtsPrecision::fp16, PocketTtsModelPlacement::gpu);
        benchmark::DoNotOptimize(found);
        if (found != root) {
            state.SkipWithError("not the pack on disk");
            break;
        }
    }
}

}  // namespace

BENCHMARK(clone)->Arg(0)->Arg(1)->ArgName("projection")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(presentPack)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime()->UseRealTime();
