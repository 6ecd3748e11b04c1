// A minute of Kokoro audio in 510-symbol pieces through the wide coded stage set (256 channels,
// 600 samples a frame as the real model writes them). Reports the synthesizer's own time outside
// the seven predictions per second of audio. Goal: under 5 ms per second of audio on one core.
#include <benchmark/benchmark.h>

#include <chrono>

#include "Sonavox/TTS/DozidiZuz/Pipeline/DozidiZuzModelStore.hpp"
#include "Sonavox/TTS/DozidiZuz/Pipeline/DozidiZuzSynthesizer.hpp"
#include "bench/MachineLoad.hpp"
#include "bench/QuietLog.hpp"
#include "tests/support/CodedKokoro.hpp"
#include "tests/support/ScopedEnvironment.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace {

using namespace sonavox;

void minuteOfAudio(benchmark::State& state) {
    MachineLoad load(state);
    const QuietLog quiet;
    testsupport::ScopedEnvironment environment;
    environment.set("REGISTRY_URL", "http://127.0.0.1:1");
    const testsupport::TemporaryDirectory models;
    testsupport::CodedKokoro(256, true, 600).writeRepository(models.path(), DozidiZuzVariant::english);
    DozidiZuzModelStore store(models.path(), DozidiZuzComputeUnits::cpuOnly, DozidiZuzVariant::english);
    store.loadIfNeeded();
    const auto pack = testsupport::CodedKokoro::voicePack();
    const auto slice = pack.slice(510);
    std::vector<std::int32_t> piece{0};
    for (int i = 0; i < 510; ++i) piece.push_back(1 + i % 100);
    piece.push_back(0);

    // The coded stages give back every id for its frames, with row 509 of the pack for 510 symbols.
    const auto first = DozidiZuzSynthesizer::synthesize(piece, slice.styleS, slice.styleTimbre, 1, store);
    if (testsupport::CodedKokoro::decode(first.samples, 600) != testsupport::CodedKokoro::expectedFrames(piece, 509)) {
        state.SkipWithError("the samples do not carry the piece's ids");
        return;
    }

    double outsideSeconds = 0;
    double audioSeconds = 0;
    for (auto _ : state) {
        double audio = 0;
        while (audio < 60) {
            const auto start = std::chrono::steady_clock::now();
            const auto result = DozidiZuzSynthesizer::synthesize(piece, slice.styleS, slice.styleTimbre, 1, store);
            const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            outsideSeconds += wall - result.timings.totalMs() / 1000;
            audio += result.durationSeconds();
        }
        audioSeconds += audio;
    }
    state.counters["outside_ms_per_audio_s"] = outsideSeconds * 1000 / audioSeconds;
}

}  // namespace

BENCHMARK(minuteOfAudio)->Unit(benchmark::kMillisecond)->Iterations(3);
