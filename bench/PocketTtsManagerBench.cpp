// One-shot synthesis of 60 s of speech with de-essing through the manager, on the coded 6-layer pack,
// the models timed where they compute; end of speech is signalled at each chunk's 60th step, so
// twelve ten-word sentences give 12 x 63 frames (60.5 s). Reported per second of audio:
// "after_frames_ms_per_audio_s", the wall time from the end of the last model prediction until the
// manager returns (the end of the stream, post-processing, WAV encoding and the manager's own
// return), the goal figure; "post_processing_ms_per_audio_s" and "wav_ms_per_audio_s", the thread
// CPU time of de-essing and of WAV encoding alone on the same samples; "before_frames_ms", the wall
// time from the call to the first prediction (the manager's checks and the synthesizer's set-up);
// "engine_own_ms_per_audio_s", the whole call's wall time less the models' time.
// Goal on one core: under 2 ms per second of audio after the frames.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <ctime>

#include "Sonavox/Shared/AudioWAV.hpp"
#include "Sonavox/TTS/PocketTTS/PocketTtsManager.hpp"
#include "Sonavox/TTS/Shared/AudioPostProcessor.hpp"
#include "bench/MachineLoad.hpp"
#include "tests/support/CodedPocketTts.hpp"
#include "tests/support/InterceptedModel.hpp"
#include "tests/support/TemporaryDirectory.hpp"
#include "tests/support/TimedModel.hpp"

namespace {

using namespace sonavox;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::int64_t now() { return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count(); }

double threadCpuSeconds() {
    timespec time{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &time);
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_nsec) * 1e-9;
}

std::atomic<std::int64_t> firstPredictionStart = 0;
std::atomic<std::int64_t> lastPredictionEnd = 0;

PocketTtsModelStore::Model load(const fs::path& url) {
    auto model = testsupport::timedModel(url);
    const bool flowStep = url.filename().string().starts_with("flowlm_step");
    auto step = std::make_shared<int>(0);
    return testsupport::interceptedModel(model, [flowStep, step](const auto& inputs, const auto& predict) {
        std::int64_t unset = 0;
        firstPredictionStart.compare_exchange_strong(unset, now());
        auto outputs = predict(inputs);
        if (flowStep) {
            *step = std::isnan(inputs.at("sequence").multiArrayValue()->get(0)) ? 0 : *step + 1;
            auto eos = std::make_shared<platform::coreml::MLMultiArray>(std::vector<std::int64_t>{1, 1, 1},
                                                                        platform::coreml::MLMultiArrayDataType::float32);
            eos->set(0, *step == 60 ? 0.0 : -10.0);
            outputs.insert_or_assign("is_eos", platform::coreml::MLFeatureValue(eos));
        }
        lastPredictionEnd = now();
        return outputs;
    });
}

void oneShot(benchmark::State& state) {
    MachineLoad machine(state);
    const testsupport::TemporaryDirectory directory;
    testsupport::codedpockettts::writeCodedPack(directory / "Models/pocket-tts/v2.1/english", 6, false);
    PocketTtsManager manager("alba", PocketTtsLanguage::english, directory.path(), PocketTtsPrecision::fp16, PocketTtsModelPlacement::gpu,
                             PocketTtsComputeUnits{}, [](const fs::path& url, const auto&) { return load(url); });
    manager.initialize();
    std::string text;
    for (int sentence = 0; sentence < 12; ++sentence) text += "hi there hi there hi there hi there hi there. ";

    double afterFrames = 0, beforeFrames = 0, engineOwn = 0, postProcessing = 0, wav = 0, audioSeconds = 0;
    for (auto _ : state) {
        testsupport::modelNanoseconds = 0;
        firstPredictionStart = 0;
        const auto start = now();
        const auto result = manager.synthesizeDetailed(text, std::nullopt, PocketTtsConstants::temperature, true, 20);
        const auto end = now();
        if (result.frameCount != 12 * 63 || result.samples.size() != 12u * 63 * 1920 || result.audio.size() != 44 + result.samples.size() * 2) {
            state.SkipWithError("wrong amount of audio");
            break;
        }
        afterFrames += static_cast<double>(end - lastPredictionEnd.load()) * 1e-9;
        beforeFrames += static_cast<double>(firstPredictionStart.load() - start) * 1e-9;
        engineOwn += static_cast<double>(end - start - testsupport::modelNanoseconds.load()) * 1e-9;
        audioSeconds += static_cast<double>(result.samples.size()) / 24000.0;

        auto samples = result.samples;
        const auto cpuStart = threadCpuSeconds();
        AudioPostProcessor::applyTtsPostProcessing(samples, 24000.0F, -3.0F, false);
        const auto cpuMiddle = threadCpuSeconds();
        benchmark::DoNotOptimize(AudioWAV::data(samples, 24000.0, true));
        postProcessing += cpuMiddle - cpuStart;
        wav += threadCpuSeconds() - cpuMiddle;
    }
    const auto iterations = static_cast<double>(state.iterations());
    state.counters["audio_s"] = audioSeconds / iterations;
    state.counters["after_frames_ms_per_audio_s"] = afterFrames * 1000 / audioSeconds;
    state.counters["post_processing_ms_per_audio_s"] = postProcessing * 1000 / audioSeconds;
    state.counters["wav_ms_per_audio_s"] = wav * 1000 / audioSeconds;
    state.counters["before_frames_ms"] = beforeFrames * 1000 / iterations;
    state.counters["engine_own_ms_per_audio_s"] = engineOwn * 1000 / audioSeconds;
}

}  // namespace

BENCHMARK(oneShot)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
