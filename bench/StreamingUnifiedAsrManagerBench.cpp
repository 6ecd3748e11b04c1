// Ten minutes of coded speech through the streaming unified manager at each latency, appended in
// 20 ms buffers and processed after each. The models' own computations are timed where they run;
// "overhead_per_audio_s_ms" is the rest of the wall time per second of audio (each window's whole
// mel is recomputed, as the models expect, plus standardisation, copies and the decoder loop), and
// "latency_ms" the mean time from a window's last sample arriving to its text. Goals: under 30 ms
// per second of audio at 320 ms, under 10 ms at the other three.
#include <benchmark/benchmark.h>

#include <chrono>

#include "Sonavox/ASR/Parakeet/Unified/StreamingUnifiedAsrManager.hpp"
#include "bench/MachineLoad.hpp"
#include "platform/AVFAudio/AVAudioPCMBuffer.hpp"
#include "tests/support/AudioFixtures.hpp"
#include "tests/support/CodedSpeech.hpp"
#include "tests/support/CodedUnified.hpp"
#include "tests/support/TemporaryDirectory.hpp"
#include "tests/support/TimedModel.hpp"

namespace {

using namespace sonavox;
using Clock = std::chrono::steady_clock;

class TimedStreamingUnified : public StreamingUnifiedAsrManager {
public:
    explicit TimedStreamingUnified(const UnifiedConfig& config)
        : StreamingUnifiedAsrManager(std::nullopt, config, UnifiedEncoderPrecision::fp16) {}

protected:
    std::shared_ptr<const platform::coreml::MLModel> loadModel(const std::filesystem::path& file,
                                                               const platform::coreml::MLModelConfiguration&) const override {
        return testsupport::timedModel(file);
    }
};

void tenMinutesAtLatency(benchmark::State& state) {
    const MachineLoad load(state);
    const UnifiedConfig config{70, state.range(0), state.range(1), 16000, 1280, 128, 2, 640, 1024, 10};
    constexpr double seconds = 600;
    testsupport::CodedSpeech speech;
    int id = 0;
    while (speech.frameCount() < seconds * 12.5 - 60) {
        speech.calibration().quiet(1);
        for (int i = 0; i < 18; ++i) {
            speech.ordinalToken(id % 1000).quiet(1 + i % 2);
            ++id;
        }
    }
    speech.quiet(static_cast<int>(seconds * 12.5) - speech.frameCount());
    const auto samples = speech.samples();
    std::vector<std::shared_ptr<const platform::avfaudio::AVAudioPCMBuffer>> buffers;
    for (std::size_t start = 0; start < samples.size(); start += 320) {
        buffers.push_back(testsupport::floatPCMBuffer(
            std::span(samples).subspan(start, std::min<std::size_t>(320, samples.size() - start)), 1, 16000, false));
    }
    const testsupport::TemporaryDirectory folder;
    testsupport::CodedUnified coded;
    coded.offlineEncoders({}).streamingEncoder(config, UnifiedEncoderPrecision::fp16).write(folder.path());
    const auto expected = coded.text(speech.ids());
    double overhead = 0, latency = 0;
    for (auto _ : state) {
        TimedStreamingUnified engine(config);
        engine.loadModels(folder.path());
        testsupport::modelNanoseconds = 0;
        Clock::duration waiting{};
        std::int64_t windows = 0;
        const auto started = Clock::now();
        for (const auto& buffer : buffers) {
            engine.appendAudio(*buffer);
            const auto before = engine.processedChunks();
            const auto processing = Clock::now();
            engine.processBufferedAudio();
            if (engine.processedChunks() > before) {
                waiting += Clock::now() - processing;
                windows += engine.processedChunks() - before;
            }
        }
        const auto text = engine.finish();
        benchmark::DoNotOptimize(text);
        overhead = std::chrono::duration<double>(Clock::now() - started).count() -
                   static_cast<double>(testsupport::modelNanoseconds.load()) * 1e-9;
        latency = std::chrono::duration<double, std::milli>(waiting).count() / static_cast<double>(windows);
        if (text != expected) {
            state.SkipWithError("the planted tokens did not come back");
            break;
        }
    }
    state.counters["overhead_per_audio_s_ms"] = overhead * 1000 / seconds;
    state.counters["latency_ms"] = latency;
}
BENCHMARK(tenMinutesAtLatency)->Args({13, 13})->Args({7, 7})->Args({2, 2})->Args({7, 1})->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
