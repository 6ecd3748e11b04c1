// One hour of four coded speakers diarized as a whole recording by the offline Sortformer
// diarizer with the permuting coded model: mel features, windows, stitching, averaging and the
// timeline. Reports the diarizer's own work (the wall time less the time inside the model's
// computations) as a multiple of real time, and the window count. Goal: above 1,000x on one core.
#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>

#include "Sonavox/Diarizer/DiarizationDER.hpp"
#include "Sonavox/Diarizer/Sortformer/Offline/OfflineSortformerDiarizer.hpp"
#include "bench/MachineLoad.hpp"
#include "tests/support/CodedOfflineSortformer.hpp"
#include "tests/support/CodedSpeakers.hpp"
#include "tests/support/TemporaryDirectory.hpp"
#include "tests/support/TimedModel.hpp"
#include "tests/support/TimelineHypothesis.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double threadCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

void diarizeOneHour(benchmark::State& state) {
    const MachineLoad load(state);
    testsupport::CodedSpeakers speakers;
    for (double start = 0.5; start < 3595; start += 3.5)
        speakers.turn(static_cast<int>(start / 3.5) % 4, start, start + 3.0);
    const auto audio = speakers.length(3600).samples();
    const testsupport::TemporaryDirectory folder;
    const auto compiled = testsupport::codedOfflineSortformerModel({.permuted = true}).write(folder.path());
    sonavox::OfflineSortformerDiarizer diarizer(sonavox::OfflineSortformerConfig::offlineV2_1());
    diarizer.initialize(sonavox::OfflineSortformerModels(diarizer.config(), testsupport::timedModel(compiled), 0));
    double own = 0, ownCpu = 0, model = 0, windows = 0, frames = 0;
    for (auto _ : state) {
        testsupport::modelNanoseconds = 0;
        testsupport::predictionCount = 0;
        const auto start = Clock::now();
        const double cpuStart = threadCpuSeconds();
        const auto timeline = diarizer.processComplete(audio);
        const double cpu = threadCpuSeconds() - cpuStart;
        const std::chrono::duration<double> wall = Clock::now() - start;
        const double inModel = static_cast<double>(testsupport::modelNanoseconds) / 1e9;
        own += wall.count() - inModel;
        // The model's computation runs on this thread too; its wall time bounds its CPU time.
        ownCpu += cpu - inModel;
        model += inModel;
        windows = static_cast<double>(testsupport::predictionCount);
        frames = static_cast<double>(timeline->numFrames());
        state.PauseTiming();
        const auto score = sonavox::DiarizationDER::compute(speakers.reference(), testsupport::timelineHypothesis(*timeline), 0.01, 0.08);
        state.ResumeTiming();
        if (score.der != 0) {
            state.SkipWithError("the turns did not come back (DER above 0)");
            break;
        }
    }
    const double iterations = static_cast<double>(state.iterations());
    state.counters["own_s"] = own / iterations;
    state.counters["realtime_x"] = 3600 / (own / iterations);
    state.counters["own_cpu_s"] = ownCpu / iterations;
    state.counters["cpu_realtime_x"] = 3600 / (ownCpu / iterations);
    state.counters["model_s"] = model / iterations;
    state.counters["windows"] = windows;
    state.counters["frames"] = frames;
}
BENCHMARK(diarizeOneHour)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
