// One hour of three coded speakers through the segmentation-and-embedding diarizer, as sixty
// consecutive minutes of one stream, with the coded model pair. Reports the diarizer's own work
// per 10 s chunk: the wall time less the time inside the models' computations. Goal: under 1 ms
// per chunk on one core.
#include <benchmark/benchmark.h>

#include <chrono>

#include "Sonavox/Diarizer/Core/DiarizerManager.hpp"
#include "bench/MachineLoad.hpp"
#include "tests/support/CodedDiarizerModels.hpp"
#include "tests/support/CodedSpeakers.hpp"
#include "tests/support/TemporaryDirectory.hpp"
#include "tests/support/TimedModel.hpp"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int minutes = 60;
constexpr int chunksPerMinute = 6;

const std::vector<float>& minute() {
    static const auto samples = [] {
        testsupport::CodedSpeakers speakers;
        for (double start = 0.5; start < 58; start += 4.5) {
            speakers.turn(static_cast<int>(start / 4.5) % 3, start, start + 4.0);
        }
        return speakers.length(60).samples();
    }();
    return samples;
}

void diarizeOneHour(benchmark::State& state) {
    const MachineLoad load(state);
    const testsupport::TemporaryDirectory folder;
    testsupport::writeCodedDiarizerModels(folder.path());
    const sonavox::DiarizerModels models{testsupport::timedModel(folder.path() / "pyannote_segmentation.mlmodelc"),
                                         testsupport::timedModel(folder.path() / "wespeaker_v2.mlmodelc"), 0};
    double own = 0, predictions = 0;
    std::size_t segments = 0;
    for (auto _ : state) {
        sonavox::DiarizerManager manager;
        manager.initialize(models);
        testsupport::modelNanoseconds = 0;
        testsupport::predictionCount = 0;
        segments = 0;
        const auto start = Clock::now();
        for (int m = 0; m < minutes; ++m) {
            segments += manager.performCompleteDiarization(minute(), 16000, 60.0 * m).segments.size();
        }
        const std::chrono::duration<double> wall = Clock::now() - start;
        own += wall.count() - static_cast<double>(testsupport::modelNanoseconds) / 1e9;
        predictions += static_cast<double>(testsupport::predictionCount);
        // The three voices are known again in every minute. A minute's 13 turns: the four across a chunk
        // boundary come back in two pieces, less the two pieces of half a second.
        if (manager.speakerManager().speakerCount() != 3 || segments != minutes * 15) {
            state.SkipWithError("the hour's speakers or turns were not found");
            break;
        }
    }
    const double iterations = static_cast<double>(state.iterations());
    state.counters["own_ms_per_chunk"] = own / iterations / (minutes * chunksPerMinute) * 1e3;
    state.counters["predictions"] = predictions / iterations;
    state.counters["segments"] = static_cast<double>(segments);
}
BENCHMARK(diarizeOneHour)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
