// One hour of coded speakers streamed through the Nemotron 3 diarizer in 100 ms blocks with the
// `fast` geometry, on the monolithic and on the split graph (coded models): front end, model
// inputs and read-out, the CPU projection of the split graph, and the state updater. Reports the
// diarizer's own work (the wall time less the time inside the model's computations) as a multiple
// of real time, and the split graph's input preparation (the projection with the packing) per
// chunk. Goal: above 500x on one core.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>

#include "Sonavox/Diarizer/DiarizationDER.hpp"
#include "Sonavox/Diarizer/Nemotron3/Nemotron3Diarizer.hpp"
#include "bench/MachineLoad.hpp"
#include "platform/Accelerate/MatrixOperations.hpp"
#include "tests/support/CodedNemotron3.hpp"
#include "tests/support/CodedSpeakers.hpp"
#include "tests/support/TemporaryDirectory.hpp"
#include "tests/support/TimedModel.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using sonavox::Nemotron3Config;
constexpr int minutes = 60;
constexpr std::size_t block = 1600;

const testsupport::CodedSpeakers& codedMinute() {
    static const auto speakers = [] {
        testsupport::CodedSpeakers speakers;
        for (double start = 0.5; start < 58; start += 3.5) {
            speakers.turn(static_cast<int>(start / 3.5) % 8, start, start + 3.0);
        }
        return speakers.length(60);
    }();
    return speakers;
}

const std::vector<float>& minute() {
    static const auto samples = codedMinute().samples();
    return samples;
}

void streamOneHour(benchmark::State& state, bool split) {
    const MachineLoad load(state);
    const Nemotron3Config config(9, 0, 4, 40, 264, 40, "Nemotron3Diarizer_fast.mlmodelc", split);
    const testsupport::TemporaryDirectory folder;
    const auto compiled = testsupport::codedNemotron3Model(config).write(folder.path());
    std::optional<std::vector<float>> projection;
    if (split) projection = testsupport::codedNemotron3Projection();
    sonavox::Nemotron3Diarizer diarizer(config,
                                        sonavox::Nemotron3Models(config, testsupport::timedModel(compiled),
                                                                 testsupport::codedNemotron3Silence(), projection, 0));
    const std::span<const float> audio(minute());
    double own = 0, predictions = 0, frames = 0, prepPerChunk = 0;
    for (auto _ : state) {
        diarizer.reset();
        testsupport::modelNanoseconds = 0;
        testsupport::predictionCount = 0;
        frames = 0;
        const auto take = [&](const std::vector<sonavox::Nemotron3ChunkResult>& results) {
            for (const auto& result : results) frames += static_cast<double>(result.frameCount);
        };
        const auto start = Clock::now();
        for (int m = 0; m < minutes; ++m) {
            for (std::size_t at = 0; at < audio.size(); at += block) {
                diarizer.appendAudio(audio.subspan(at, std::min(block, audio.size() - at)));
                take(diarizer.processBufferedAudio());
            }
        }
        take(diarizer.finishStream());
        const std::chrono::duration<double> wall = Clock::now() - start;
        own += wall.count() - static_cast<double>(testsupport::modelNanoseconds) / 1e9;
        predictions += static_cast<double>(testsupport::predictionCount);
        // A frame every 10 ms and one more.
        if (frames != minutes * 6000 + 1) {
            state.SkipWithError("wrong frame count");
            break;
        }
    }
    // Input preparation per chunk (for the split graph the projection and packing), from the
    // profile of one minute as a whole recording.
    const auto whole = diarizer.processComplete(audio);
    std::vector<sonavox::DERSpeakerSegment> hypothesis;
    for (const auto& turn : sonavox::Nemotron3Diarizer::segments(whole.probabilities, whole.frameCount, 8, 0.5f))
        hypothesis.push_back({std::to_string(turn.speakerIndex), turn.startSeconds, turn.endSeconds});
    // Each turn's onset may read either way for a frame at its edges.
    if (sonavox::DiarizationDER::compute(codedMinute().reference(), hypothesis, 0.01, 0.03).der != 0)
        state.SkipWithError("the minute's turns were not found");
    const auto& profile = diarizer.lastProfile();
    prepPerChunk = profile.inputPrepSeconds / static_cast<double>(profile.chunkCount);
    const double iterations = static_cast<double>(state.iterations());
    state.counters["own_s"] = own / iterations;
    state.counters["realtime_x"] = minutes * 60.0 / (own / iterations);
    state.counters["predictions"] = predictions / iterations;
    state.counters["frames"] = frames;
    state.counters["input_prep_us_per_chunk"] = prepPerChunk * 1e6;
}

void monolithicOneHour(benchmark::State& state) { streamOneHour(state, false); }
void splitOneHour(benchmark::State& state) { streamOneHour(state, true); }
BENCHMARK(monolithicOneHour)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(splitOneHour)->Unit(benchmark::kSecond)->Iterations(1);

// The split graph's pre-encode projection alone: one chunk window of 13 encoder frames.
void projectionPerChunk(benchmark::State& state) {
    const MachineLoad load(state);
    const auto projection = testsupport::codedNemotron3Projection();
    const std::vector<float> stacked(13 * 1024, -10.0f);
    std::vector<float> projected(13 * 512);
    for (auto _ : state) {
        platform::accelerate::matrixMultiply(stacked, projection, projected, 13, 512, 1024);
        benchmark::DoNotOptimize(projected.data());
    }
    // The last row's last value, summed plainly.
    double expected = 0;
    for (std::size_t k = 0; k < 1024; ++k) expected += -10.0 * projection[k * 512 + 511];
    if (std::abs(projected.back() - expected) > 1e-3 * (1 + std::abs(expected))) state.SkipWithError("wrong product");
}
BENCHMARK(projectionPerChunk)->Unit(benchmark::kMicrosecond);

}  // namespace
