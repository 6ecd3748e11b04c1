// The multilingual Nemotron engine's pipelining on ten minutes of mostly quiet coded speech in
// 1120 ms chunks, with models that take set times: the encoder 20 ms per chunk, every other
// prediction 0.3 ms (added around the coded models). Per configuration: "wall_per_chunk_ms" with
// the next chunk encoded ahead or not, and "predictions_per_chunk" with speculative-blank windows
// or not. Goals: with the encoding ahead a chunk costs within 10% of the larger of encoding and
// decoding; the windows cut predictions at least 3x on blank chunks (K = 8).
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "Sonavox/ASR/Parakeet/Streaming/NemotronMultilingual/StreamingNemotronMultilingualAsrManager.hpp"
#include "bench/MachineLoad.hpp"
#include "platform/CoreML/MLModel.hpp"
#include "tests/support/CodedNemotronMultilingual.hpp"
#include "tests/support/CodedSpeech.hpp"
#include "tests/support/InterceptedModel.hpp"
#include "tests/support/ScopedEnvironment.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace {

using namespace sonavox;
using Step = testsupport::CodedNemotronMultilingual::Step;

std::atomic<std::int64_t> predictions = 0;

// Models that take a set time: they sleep the rest of it after computing.
class CostedManager : public StreamingNemotronMultilingualAsrManager {
protected:
    Model loadModel(const std::filesystem::path& compiled, const platform::coreml::MLModelConfiguration& configuration) const override {
        const auto cost = compiled.stem() == "encoder" ? std::chrono::microseconds(20000) : std::chrono::microseconds(300);
        return testsupport::interceptedModel(
            StreamingNemotronMultilingualAsrManager::loadModel(compiled, configuration),
            [cost](const testsupport::Features& in, const testsupport::Prediction& predict) {
                const auto until = std::chrono::steady_clock::now() + cost;
                auto out = predict(in);
                ++predictions;
                std::this_thread::sleep_until(until);
                return out;
            });
    }
};

// Ten minutes: a token in every tenth frame or so, quiet between.
testsupport::CodedSpeech mostlyQuiet() {
    testsupport::CodedSpeech speech;
    for (int id = 0; speech.frameCount() < 600 * 12.5 - 16; ++id) speech.quiet(5 + id % 10).ordinalToken(id % 1000);
    speech.quiet(static_cast<int>(600 * 12.5) - speech.frameCount());
    return speech;
}

void tenMinutes(benchmark::State& state, bool ahead, bool windows) {
    const MachineLoad load(state);
    const auto speech = mostlyQuiet();
    const auto samples = speech.samples();
    const testsupport::TemporaryDirectory folder;
    testsupport::CodedNemotronMultilingual models(1120);
    models.steps({Step::split}).batchedJoint(8).write(folder.path());
    const auto planted = models.text(speech.ids());
    // 7500 frames in chunks of 14.
    constexpr std::int64_t expectedChunks = (7500 + 13) / 14;
    testsupport::ScopedEnvironment environment;
    environment.assign("SONAVOX_DISABLE_TRIPLE_STAGE", ahead ? std::nullopt : std::optional<std::string>("1"));
    environment.set("SONAVOX_ENABLE_SMART_SPECULATIVE", windows ? "1" : "0");
    double wall = 0;
    std::int64_t chunks = 0;
    for (auto _ : state) {
        CostedManager engine;
        engine.loadModels(folder.path());
        predictions = 0;
        const auto started = std::chrono::steady_clock::now();
        engine.process(samples);
        const auto text = engine.finish();
        wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        chunks = engine.lastDecodeStats().processedChunks;
        if (text != planted || chunks != expectedChunks) state.SkipWithError("not the planted text in every chunk");
    }
    state.counters["wall_per_chunk_ms"] = wall * 1000 / static_cast<double>(chunks);
    state.counters["predictions_per_chunk"] = static_cast<double>(predictions.load()) / static_cast<double>(chunks);
}
BENCHMARK_CAPTURE(tenMinutes, ahead_windows, true, true)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK_CAPTURE(tenMinutes, ahead_greedy, true, false)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK_CAPTURE(tenMinutes, own_windows, false, true)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK_CAPTURE(tenMinutes, own_greedy, false, false)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
