// One hour of four coded speakers streamed through the Sortformer diarizer in 100 ms pieces with the
// coded model: front end, state updater and timeline. Reports the diarizer's own work (the wall
// time less the time inside the model's computations) as a multiple of real time. Goal: above 500x
// on one core.
#include <benchmark/benchmark.h>

#include <chrono>

#include "Sonavox/Diarizer/Sortformer/SortformerDiarizer.hpp"
#include "bench/MachineLoad.hpp"
#include "tests/support/CodedSortformer.hpp"
#include "tests/support/CodedSpeakers.hpp"
#include "tests/support/TemporaryDirectory.hpp"
#include "tests/support/TimedModel.hpp"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int minutes = 60;
constexpr std::size_t piece = 1600;

const std::vector<float>& minute() {
    static const auto samples = [] {
        testsupport::CodedSpeakers speakers;
        for (double start = 0.5; start < 58; start += 3.5) {
            speakers.turn(static_cast<int>(start / 3.5) % 4, start, start + 3.0);
        }
        return speakers.length(60).samples();
    }();
    return samples;
}

void streamOneHour(benchmark::State& state) {
    const MachineLoad load(state);
    const auto config = sonavox::SortformerConfig::default_();
    const testsupport::TemporaryDirectory folder;
    const auto compiled = testsupport::codedSortformerModel(config).write(folder.path());
    const sonavox::SortformerModels models(config, testsupport::timedModel(compiled), 0);
    const std::span<const float> audio(minute());
    double own = 0, predictions = 0, frames = 0;
    for (auto _ : state) {
        sonavox::SortformerDiarizer diarizer(config, sonavox::DiarizerTimelineConfig::sortformerDefault());
        diarizer.initialize(models);
        testsupport::modelNanoseconds = 0;
        testsupport::predictionCount = 0;
        const auto start = Clock::now();
        for (int m = 0; m < minutes; ++m) {
            for (std::size_t at = 0; at < audio.size(); at += piece) {
                diarizer.process(audio.subspan(at, std::min(piece, audio.size() - at)), std::nullopt);
            }
        }
        diarizer.finalizeSession();
        const std::chrono::duration<double> wall = Clock::now() - start;
        own += wall.count() - static_cast<double>(testsupport::modelNanoseconds) / 1e9;
        predictions += static_cast<double>(testsupport::predictionCount);
        frames = static_cast<double>(diarizer.numFramesProcessed());
        std::size_t speakers = 0, turns = 0;
        for (const auto& [slot, speaker] : diarizer.timeline()->speakers()) {
            const auto found = speaker->finalizedSegments().size();
            speakers += found > 0;
            turns += found;
        }
        // An output frame per 8 mel frames of 10 ms; each minute's 17 turns of the four voices.
        if (diarizer.numFramesProcessed() != (minutes * 60 * 100 + 1 + 7) / 8 || speakers != 4 || turns != minutes * 17) {
            state.SkipWithError(("wrong frames, speakers or turns: " + std::to_string(speakers) + " speakers, " + std::to_string(turns) + " turns").c_str());
            break;
        }
    }
    const double iterations = static_cast<double>(state.iterations());
    state.counters["own_s"] = own / iterations;
    state.counters["realtime_x"] = minutes * 60.0 / (own / iterations);
    state.counters["predictions"] = predictions / iterations;
    state.counters["frames"] = frames;
}
BENCHMARK(streamOneHour)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
