// Ten minutes of coded speech through the multilingual Nemotron engine in 1120 ms chunks, fed in
// 20 ms buffers, once per step kind (split, fused, argmax, projected). The models' own
// computations are timed where they run; "overhead_per_audio_s_ms" is the rest of the wall time
// per second of audio (mel features and the mel cache, the encoder inputs, the frame and token
// copies into the step buffers and the greedy loop), "overhead_per_step_us" the same per decoding
// step. The goal is under 10 ms per second of audio (1% of real time).
#include <benchmark/benchmark.h>

#include "Sonavox/ASR/Parakeet/Streaming/NemotronMultilingual/StreamingNemotronMultilingualAsrManager.hpp"
#include "bench/MachineLoad.hpp"
#include "bench/StreamedCodedSpeech.hpp"
#include "tests/support/CodedNemotronMultilingual.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace {

using namespace sonavox;
using Step = testsupport::CodedNemotronMultilingual::Step;

void tenMinutesIn1120msChunks(benchmark::State& state, Step step) {
    const MachineLoad load(state);
    constexpr double seconds = 600;
    const auto buffers = streamedcodedspeech::buffers(seconds);
    const testsupport::TemporaryDirectory folder;
    testsupport::CodedNemotronMultilingual models(1120);
    models.steps({step}).write(folder.path());
    const auto planted = models.text(streamedcodedspeech::speech(seconds).ids());
    double overhead = 0;
    std::int64_t predictions = 0, chunks = 0;
    for (auto _ : state) {
        streamedcodedspeech::Timed<StreamingNemotronMultilingualAsrManager> engine;
        engine.loadModels(folder.path());
        testsupport::modelNanoseconds = 0;
        testsupport::predictionCount = 0;
        const auto started = std::chrono::steady_clock::now();
        for (const auto& buffer : buffers) engine.process(*buffer);
        const auto text = engine.finish();
        overhead = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count() -
                   static_cast<double>(testsupport::modelNanoseconds.load()) * 1e-9;
        predictions = testsupport::predictionCount.load();
        chunks = engine.lastDecodeStats().processedChunks;
        if (text != planted) state.SkipWithError("the transcript is not the planted text");
    }
    // Every prediction but the encoder's is a decoding step, or half of one on the split path.
    const double steps = static_cast<double>(predictions - chunks) / (step == Step::split ? 2 : 1);
    state.counters["overhead_per_audio_s_ms"] = overhead * 1000 / seconds;
    state.counters["overhead_per_step_us"] = overhead * 1e6 / steps;
}
BENCHMARK_CAPTURE(tenMinutesIn1120msChunks, split, Step::split)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK_CAPTURE(tenMinutesIn1120msChunks, fused, Step::fused)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK_CAPTURE(tenMinutesIn1120msChunks, argmax, Step::argmax)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK_CAPTURE(tenMinutesIn1120msChunks, projected, Step::projected)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace
