// 60 s of 16 kHz microphone and reference audio fed to a LocalVQE stream in 10 ms pieces, as a
// live capture delivers it, through the coded delay line with the realtime chunk (one model call
// per 256 samples), then flushed. The model's computations are timed where they run and taken
// out. Reports the stream's own work (buffering, input copies, state hand-over, output reads and
// the delay trimming) as a share of the audio's duration. Goal: under 1 % of real time on one core.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>

#include "Sonavox/Enhancement/LocalVQE/LocalVqeStream.hpp"
#include "bench/MachineLoad.hpp"
#include "tests/support/CodedLocalVqe.hpp"
#include "tests/support/TemporaryDirectory.hpp"
#include "tests/support/TimedModel.hpp"

namespace {

using namespace sonavox;

void realtimeStream(benchmark::State& state) {
    MachineLoad load(state);
    const testsupport::TemporaryDirectory folder;
    const auto compiled = testsupport::CodedLocalVqe::write(folder.path(), LocalVqeVariant::v13, LocalVqeChunk::realtime16ms);
    LocalVqeStream stream(testsupport::timedModel(compiled), samplesPerCall(LocalVqeChunk::realtime16ms));
    constexpr std::size_t seconds = 60;
    constexpr std::size_t piece = 160;
    std::vector<float> mic(seconds * 16000);
    std::vector<float> reference(mic.size());
    for (std::size_t i = 0; i < mic.size(); ++i) {
        mic[i] = 0.5F * std::sin(static_cast<float>(i) * 0.05F);
        reference[i] = 0.2F * std::sin(static_cast<float>(i) * 0.013F);
    }
    double outside = 0;
    for (auto _ : state) {
        testsupport::modelNanoseconds = 0;
        testsupport::predictionCount = 0;
        std::size_t out = 0;
        const auto start = std::chrono::steady_clock::now();
        for (std::size_t offset = 0; offset < mic.size(); offset += piece) {
            out += stream.enhance(std::span(mic).subspan(offset, piece), std::span(reference).subspan(offset, piece), {})
                       .size();
        }
        out += stream.flush({}).size();
        const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - start;
        outside += wall.count() - static_cast<double>(testsupport::modelNanoseconds.load()) / 1e9;
        if (out != mic.size()) state.SkipWithError("the stream lost samples");
        state.counters["model_calls"] = static_cast<double>(testsupport::predictionCount.load());
    }
    const auto perIteration = outside / static_cast<double>(state.iterations());
    state.counters["stream_ms"] = perIteration * 1000;
    state.counters["percent_of_real_time"] = perIteration / static_cast<double>(seconds) * 100;
}

}  // namespace

BENCHMARK(realtimeStream)->Unit(benchmark::kMillisecond)->Iterations(3);
