// The Silero voice activity manager over the 60 s speech file of the shared test data, against
// the bare TorchScript detector called window by window on the same audio. "realTimeFactor" is
// audio seconds per second of processing (CPU time; the model runtime uses one thread).
//
// The anchor runs each 512-sample window (with its 64 context samples) as one prediction of a
// compiled model that calls the detector's network and keeps its state as the model state, so it
// includes the compiled-model layer's per-call cost (input checks, output arrays), about 5 µs a call.
// `convertedModelChunkByChunk` runs the manager's own model without the manager: the goal is the
// manager within 5% of it.
//
// Each runs with the program as loaded (argument 0) and with its graph optimised (argument 1, the
// `fastPrediction` specialisation); `firstTwoPredictions` times the first two calls after loading
// both ways.
#include <benchmark/benchmark.h>

#include "Sonavox/VAD/VadManager.hpp"
#include "bench/MachineLoad.hpp"
#include "platform/CoreML/MLModel.hpp"
#include "Sonavox/VAD/SileroVadConverter.hpp"
#include "tests/support/SileroVadConverter.hpp"
#include "tests/support/TemporaryDirectory.hpp"
#include "tests/support/TestData.hpp"

namespace {

using platform::coreml::MLModel;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;
namespace fs = std::filesystem;

struct Fixture {
    testsupport::TemporaryDirectory folder;
    std::vector<float> audio;
    fs::path unifiedFolder;
    fs::path windowFolder;
    std::shared_ptr<MLModel> unified[2];
    std::shared_ptr<MLModel> window[2];
};

platform::coreml::MLModelConfiguration configuration(std::int64_t optimised) {
    platform::coreml::MLModelConfiguration configuration;
    if (optimised) configuration.optimizationHints.specializationStrategy = platform::coreml::MLSpecializationStrategy::fastPrediction;
    return configuration;
}

// Converts the models and reads the audio once; null without the shared test data.
const Fixture* fixture() {
    static const auto loaded = []() -> std::unique_ptr<Fixture> {
        const auto data = testsupport::sharedDataFolder();
        if (!data || !fs::exists(*data / "silero_vad.jit") || !fs::exists(*data / "speech-en-60s.wav")) return nullptr;
        auto fixture = std::make_unique<Fixture>();
        fixture->audio = sonavox::AudioConverter().resampleAudioFile(*data / "speech-en-60s.wav");
        fixture->unifiedFolder = sonavox::SileroVadConverter::convertUnifiedModel(*data / "silero_vad.jit", fixture->folder.path());
        fixture->windowFolder = testsupport::SileroVadConverter::convertWindowModel(*data / "silero_vad.jit", fixture->folder.path());
        for (int optimised = 0; optimised < 2; ++optimised) {
            fixture->unified[optimised] = MLModel::load(fixture->unifiedFolder, configuration(optimised));
            fixture->window[optimised] = MLModel::load(fixture->windowFolder, configuration(optimised));
        }
        return fixture;
    }();
    return loaded.get();
}

bool skipWithoutData(benchmark::State& state) {
    if (fixture()) return false;
    state.SkipWithError("test data silero_vad.jit and speech-en-60s.wav not found (set PARLANTO_TEST_DATA)");
    return true;
}

void reportRealTime(benchmark::State& state) {
    const double seconds = static_cast<double>(fixture()->audio.size()) / sonavox::VadManager::sampleRate;
    state.counters["realTimeFactor"] =
        benchmark::Counter(seconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void managerWholeFile(benchmark::State& state) {
    const MachineLoad load(state);
    if (skipWithoutData(state)) return;
    sonavox::VadManager manager(sonavox::VadConfig{0.5f}, fixture()->unified[state.range(0)]);
    for (auto _ : state) benchmark::DoNotOptimize(manager.processAudioSamples(fixture()->audio).data());
    reportRealTime(state);
}

// The dictation pipeline's road: one streaming call per 256 ms chunk.
void managerStreaming(benchmark::State& state) {
    const MachineLoad load(state);
    if (skipWithoutData(state)) return;
    sonavox::VadManager manager(sonavox::VadConfig{0.5f}, fixture()->unified[state.range(0)]);
    sonavox::VadSegmentationConfig config;
    config.minSilenceDuration = 0.5;
    const std::span<const float> audio(fixture()->audio);
    for (auto _ : state) {
        auto stream = manager.makeStreamState();
        for (std::size_t offset = 0; offset < audio.size(); offset += sonavox::VadManager::chunkSize) {
            const auto chunk = audio.subspan(offset, std::min<std::size_t>(sonavox::VadManager::chunkSize, audio.size() - offset));
            stream = manager.processStreamingChunk(chunk, stream, config, false, 1).state;
        }
        benchmark::DoNotOptimize(stream.processedSamples);
    }
    reportRealTime(state);
}

// The converted model without the manager: what the manager's own work adds is the difference.
void convertedModelChunkByChunk(benchmark::State& state) {
    const MachineLoad load(state);
    if (skipWithoutData(state)) return;
    const auto& model = *fixture()->unified[state.range(0)];
    std::vector<float> audio(64);
    audio.insert(audio.end(), fixture()->audio.begin(), fixture()->audio.end());
    audio.resize(64 + (fixture()->audio.size() + 4095) / 4096 * 4096);
    for (auto _ : state) {
        auto hidden = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, 128}, MLMultiArrayDataType::float32);
        auto cell = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, 128}, MLMultiArrayDataType::float32);
        for (std::size_t offset = 0; offset + 64 < audio.size(); offset += 4096) {
            const auto input = std::make_shared<MLMultiArray>(audio.data() + offset, std::vector<std::int64_t>{1, 4160},
                                                              MLMultiArrayDataType::float32, std::vector<std::int64_t>{4160, 1});
            const auto output = model.prediction(platform::coreml::MLDictionaryFeatureProvider(
                {{"audio_input", input}, {"hidden_state", hidden}, {"cell_state", cell}}));
            hidden = output->multiArray("new_hidden_state");
            cell = output->multiArray("new_cell_state");
        }
        benchmark::DoNotOptimize(hidden->dataPointer());
    }
    reportRealTime(state);
}

void bareDetectorWindowByWindow(benchmark::State& state) {
    const MachineLoad load(state);
    if (skipWithoutData(state)) return;
    const auto& model = *fixture()->window[state.range(0)];
    std::vector<float> audio(64);  // the first window's context is silence
    audio.insert(audio.end(), fixture()->audio.begin(), fixture()->audio.end());
    const std::size_t windows = fixture()->audio.size() / 512;
    for (auto _ : state) {
        const auto detectorState = model.makeState();
        float loudest = 0;
        for (std::size_t i = 0; i < windows; ++i) {
            const auto window = std::make_shared<MLMultiArray>(audio.data() + i * 512, std::vector<std::int64_t>{1, 576},
                                                               MLMultiArrayDataType::float32, std::vector<std::int64_t>{576, 1});
            const auto output =
                model.prediction(platform::coreml::MLDictionaryFeatureProvider({{"window", window}}), *detectorState);
            loudest = std::max(loudest, output->multiArray("probability")->data<float>()[0]);
        }
        benchmark::DoNotOptimize(loudest);
    }
    reportRealTime(state);
}

// Loading is left out of the time: the first two chunks' predictions on a freshly loaded model (an
// optimised graph is profiled during the first and optimised during the second).
void firstTwoPredictions(benchmark::State& state) {
    const MachineLoad load(state);
    if (skipWithoutData(state)) return;
    std::vector<float> audio(fixture()->audio.begin(), fixture()->audio.begin() + 4160);
    const auto input = std::make_shared<MLMultiArray>(audio.data(), std::vector<std::int64_t>{1, 4160},
                                                      MLMultiArrayDataType::float32, std::vector<std::int64_t>{4160, 1});
    for (auto _ : state) {
        state.PauseTiming();
        const auto model = MLModel::load(fixture()->unifiedFolder, configuration(state.range(0)));
        auto hidden = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, 128}, MLMultiArrayDataType::float32);
        auto cell = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, 128}, MLMultiArrayDataType::float32);
        state.ResumeTiming();
        for (int call = 0; call < 2; ++call) {
            benchmark::DoNotOptimize(model->prediction(platform::coreml::MLDictionaryFeatureProvider(
                {{"audio_input", input}, {"hidden_state", hidden}, {"cell_state", cell}})));
        }
    }
}

BENCHMARK(managerWholeFile)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(managerStreaming)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(convertedModelChunkByChunk)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(bareDetectorWindowByWindow)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(firstTwoPredictions)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
