// Ten minutes of coded speech transcribed by the manager's long-audio road with the coded Parakeet
// set (v3 files) on 1, 2 and 4 workers, the time of every model's own computation measured where
// it runs. "speedup" is one worker's mean wall time over this run's (the goals, on a quiet machine:
// at least 1.8 with 2 workers and 3 with 4); "overhead" is the share of the workers' time (wall
// time × workers) spent outside model computations: chunk reads and padding, feature providers,
// the decoding loop's own work, merging and seam handling, and workers waiting for one another.
// "wall_ms" and "models_ms" (summed over workers) are per transcription; "load_others" tells how
// quiet the machine was.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>

#include "Sonavox/ASR/Parakeet/SlidingWindow/TDT/AsrManager.hpp"
#include "bench/MachineLoad.hpp"
#include "tests/support/CodedParakeet.hpp"
#include "tests/support/CodedSpeech.hpp"
#include "tests/support/TemporaryDirectory.hpp"
#include "tests/support/TimedModel.hpp"

namespace {

using namespace sonavox;
using platform::coreml::MLModel;
using Clock = std::chrono::steady_clock;

using testsupport::modelNanoseconds;
using testsupport::timedModel;

const AsrModels& timedCodedSet() {
    static const AsrModels models = [] {
        const testsupport::TemporaryDirectory directory;
        const testsupport::CodedParakeet fixture;
        const auto loaded = fixture.load(directory.path(), AsrModelVersion::v3);
        const auto& files = fixture.version();
        return AsrModels(timedModel(directory / *files.encoderFile), timedModel(directory / files.preprocessorFile),
                         timedModel(directory / files.decoderFile), timedModel(directory / files.jointFile), nullptr,
                         loaded.configuration(), loaded.vocabulary(), loaded.version());
    }();
    return models;
}

// 7500 frames: tokens two frames apart (about six a second) with a short pause every 7 s.
const testsupport::CodedSpeech& tenMinutesSpeech() {
    static const auto speech = [] {
        testsupport::CodedSpeech speech;
        speech.quiet(2);
        for (int id = 0; speech.frameCount() < 7490; id = (id + 37) % 8000) {
            speech.token(id, 2);
            if (speech.frameCount() % 90 < 2) speech.quiet(3);
        }
        speech.quiet(7500 - speech.frameCount());
        return speech;
    }();
    return speech;
}

const std::vector<float>& tenMinutes() {
    static const auto samples = tenMinutesSpeech().samples();
    return samples;
}

const std::string& plantedText() {
    static const auto text = testsupport::CodedParakeet().text(tenMinutesSpeech().ids());
    return text;
}

double transcriptionSeconds(AsrManager& manager, std::int64_t& models, benchmark::State* state = nullptr) {
    TdtDecoderState decoderState(2);
    modelNanoseconds = 0;
    const auto start = Clock::now();
    auto result = manager.transcribe(tenMinutes(), decoderState, std::nullopt);
    const std::chrono::duration<double> wall = Clock::now() - start;
    models = modelNanoseconds;
    benchmark::DoNotOptimize(result);
    if (state && result.text != plantedText()) state->SkipWithError("the transcript is not the planted text");
    return wall.count();
}

// The mean wall time of one worker, as the runs below report theirs, measured once after a first run.
double oneWorkerSeconds() {
    static const double seconds = [] {
        AsrManager manager(ASRConfig(16000, TdtConfig::default_(), 1024, 1), timedCodedSet());
        std::int64_t models = 0;
        transcriptionSeconds(manager, models);
        constexpr int runs = 5;
        double total = 0;
        for (int i = 0; i < runs; ++i) total += transcriptionSeconds(manager, models);
        return total / runs;
    }();
    return seconds;
}

void BM_TranscribeTenMinutes(benchmark::State& state) {
    const MachineLoad load(state);
    const auto workers = state.range(0);
    const auto baseline = oneWorkerSeconds();
    AsrManager manager(ASRConfig(16000, TdtConfig::default_(), 1024, workers), timedCodedSet());
    double wall = 0;
    double models = 0;
    for (auto _ : state) {
        std::int64_t modelTime = 0;
        wall += transcriptionSeconds(manager, modelTime, &state);
        models += static_cast<double>(modelTime) / 1e9;
    }
    const double iterations = static_cast<double>(state.iterations());
    state.counters["wall_ms"] = wall / iterations * 1e3;
    state.counters["models_ms"] = models / iterations * 1e3;
    state.counters["speedup"] = baseline / (wall / iterations);
    state.counters["overhead"] = (wall * static_cast<double>(workers) - models) / (wall * static_cast<double>(workers));
}

BENCHMARK(BM_TranscribeTenMinutes)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
