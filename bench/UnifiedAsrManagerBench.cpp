// Ten minutes of coded speech transcribed offline by the unified manager on the coded set (int8
// file names): 47 windows of 15 s. "realTimeFactor" is audio seconds per wall second; the models'
// own computations are timed where they run, and "overhead_share" is the rest of the wall time
// against the audio's duration (mel of 1501 frames, standardisation, transposition, frame copies,
// merging and timings). The goal is an overhead under 0.3% of real time (0.003) on one core.
#include <benchmark/benchmark.h>

#include <chrono>

#include "Sonavox/ASR/Parakeet/Unified/UnifiedAsrManager.hpp"
#include "bench/MachineLoad.hpp"
#include "tests/support/CodedSpeech.hpp"
#include "tests/support/CodedUnified.hpp"
#include "tests/support/TemporaryDirectory.hpp"
#include "tests/support/TimedModel.hpp"

namespace {

using namespace sonavox;
using Clock = std::chrono::steady_clock;

class TimedUnified : public UnifiedAsrManager {
public:
    TimedUnified()
        : UnifiedAsrManager(std::nullopt, {70, 13, 13, 16000, 1280, 128, 2, 640, 1024, 10}, UnifiedEncoderPrecision::int8) {}

protected:
    std::shared_ptr<const platform::coreml::MLModel> loadModel(const std::filesystem::path& file,
                                                               const platform::coreml::MLModelConfiguration&) const override {
        return testsupport::timedModel(file);
    }
};

void tenMinutesOffline(benchmark::State& state) {
    const MachineLoad load(state);
    constexpr double seconds = 600;
    testsupport::CodedSpeech speech;
    int id = 0;
    while (speech.frameCount() < seconds * 12.5 - 60) {
        speech.calibration().quiet(1);
        for (int i = 0; i < 18; ++i) {
            speech.ordinalToken(id % 1000).quiet(1 + i % 2);
            ++id;
        }
    }
    speech.quiet(static_cast<int>(seconds * 12.5) - speech.frameCount());
    const auto samples = speech.samples();
    const testsupport::TemporaryDirectory folder;
    const testsupport::CodedUnified coded;
    coded.write(folder.path());
    const auto expected = coded.text(speech.ids());
    TimedUnified engine;
    engine.loadModels(folder.path());
    double wall = 0, overhead = 0;
    for (auto _ : state) {
        testsupport::modelNanoseconds = 0;
        const auto started = Clock::now();
        const auto text = engine.transcribe(samples);
        benchmark::DoNotOptimize(text);
        wall = std::chrono::duration<double>(Clock::now() - started).count();
        overhead = wall - static_cast<double>(testsupport::modelNanoseconds.load()) * 1e-9;
        if (text != expected) {
            state.SkipWithError("the planted tokens did not come back");
            break;
        }
    }
    state.counters["realTimeFactor"] = seconds / wall;
    state.counters["overhead_share"] = overhead / seconds;
}
BENCHMARK(tenMinutesOffline)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
