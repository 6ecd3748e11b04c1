// The offline segmentation of one hour of three coded speakers (1,800 windows of 10 s every 2 s,
// in predictions of 32 windows) through the coded segmentation model, timed apart from the model's
// own computation. Goal: under 0.2 ms per window outside the predictions, on one core.
#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

#include "Sonavox/Diarizer/Offline/Segmentation/OfflineSegmentationProcessor.hpp"
#include "Sonavox/Shared/ArrayAudioSampleSource.hpp"
#include "bench/CodedOfflineHour.hpp"
#include "bench/MachineLoad.hpp"
#include "tests/support/CodedOfflineDiarizer.hpp"
#include "tests/support/TemporaryDirectory.hpp"
#include "tests/support/TimedModel.hpp"

namespace {

using Clock = std::chrono::steady_clock;

void segmentOneHour(benchmark::State& state) {
    const MachineLoad load(state);
    const testsupport::TemporaryDirectory folder;
    const auto path = testsupport::codedOfflineSegmentationModel().write(folder.path());
    const auto model = testsupport::timedModel(path);
    const auto audio = sonavox::ArrayAudioSampleSource(codedOfflineHour());
    const auto config = sonavox::OfflineDiarizerConfig::default_();
    double own = 0;
    double windows = 0;
    for (auto _ : state) {
        testsupport::modelNanoseconds = 0;
        testsupport::predictionCount = 0;
        const auto start = Clock::now();
        const auto output = sonavox::OfflineSegmentationProcessor().process(
            audio, *model, config, [](const auto&) { return sonavox::SegmentationChunkContinuation::proceed; });
        const std::chrono::duration<double> wall = Clock::now() - start;
        own += wall.count() - static_cast<double>(testsupport::modelNanoseconds) / 1e9;
        windows = static_cast<double>(output.numChunks);
        // A window every 2 s; in the first, speaker 0 alone at 2 s, then speaker 1 alone at 6 s.
        const auto at = [&](double seconds) { return output.speakerWeights[0][static_cast<std::size_t>(seconds * 16000 / 270)]; };
        if (output.numChunks != 1800 || at(2) != std::vector<float>{1, 0, 0} || at(6) != std::vector<float>{0, 1, 0}) {
            state.SkipWithError("wrong windows or speakers");
            break;
        }
    }
    const double iterations = static_cast<double>(state.iterations());
    state.counters["own_ms_per_window"] = own / iterations / windows * 1e3;
    state.counters["windows"] = windows;
    state.counters["predictions"] = static_cast<double>(testsupport::predictionCount);
}
BENCHMARK(segmentOneHour)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
