// Ten minutes of coded speech through the end-of-utterance engine at 160 ms (windows of 160 ms
// every 80 ms), appended in 20 ms buffers and processed as they come. The models' own
// computations are timed where they run; "overhead_per_audio_s_ms" is the rest of the wall time per
// second of audio (conversion, mel features, input arrays, cache bookkeeping, the decoder loop,
// text and timestamps), "overhead_per_window_us" the same per window, and "predictions_per_window"
// the model calls. The goal is under 10 ms per second of audio (1% of real time) on one core.
#include <benchmark/benchmark.h>

#include <chrono>

#include "Sonavox/ASR/Parakeet/Streaming/EOU/StreamingEouAsrManager.hpp"
#include "bench/MachineLoad.hpp"
#include "platform/AVFAudio/AVAudioPCMBuffer.hpp"
#include "tests/support/AudioFixtures.hpp"
#include "tests/support/CodedEou.hpp"
#include "tests/support/CodedSpeech.hpp"
#include "tests/support/TemporaryDirectory.hpp"
#include "tests/support/TimedModel.hpp"

namespace {

using namespace sonavox;
using Clock = std::chrono::steady_clock;

class TimedEouEngine : public StreamingEouAsrManager {
public:
    TimedEouEngine() : StreamingEouAsrManager(std::nullopt, StreamingChunkSize::ms160) {}

protected:
    std::shared_ptr<const platform::coreml::MLModel> loadModel(const std::filesystem::path& file,
                                                               const platform::coreml::MLModelConfiguration&) const override {
        return testsupport::timedModel(file);
    }
};

void tenMinutesAt160ms(benchmark::State& state) {
    const MachineLoad load(state);
    constexpr double seconds = 600;
    testsupport::CodedSpeech speech;
    speech.quiet(2);
    int id = 0;
    while (speech.frameCount() < seconds * 12.5 - 8) {
        speech.ordinalToken(id % 1000).quiet(1 + id % 3);
        ++id;
    }
    speech.quiet(static_cast<int>(seconds * 12.5) - speech.frameCount());
    const auto samples = speech.samples();
    std::vector<std::shared_ptr<const platform::avfaudio::AVAudioPCMBuffer>> buffers;
    for (std::size_t start = 0; start < samples.size(); start += 320) {
        buffers.push_back(testsupport::floatPCMBuffer(std::span(samples).subspan(start, std::min<std::size_t>(320, samples.size() - start)), 1, 16000, false));
    }
    const testsupport::TemporaryDirectory folder;
    testsupport::CodedEou(StreamingChunkSize::ms160).write(folder.path());
    double overhead = 0;
    std::int64_t windows = 0, predictions = 0;
    for (auto _ : state) {
        TimedEouEngine engine;
        engine.loadModels(folder.path());
        testsupport::modelNanoseconds = 0;
        testsupport::predictionCount = 0;
        const auto started = Clock::now();
        for (const auto& buffer : buffers) {
            engine.appendAudio(*buffer);
            engine.processBufferedAudio();
        }
        benchmark::DoNotOptimize(engine.finish());
        overhead = std::chrono::duration<double>(Clock::now() - started).count() -
                   static_cast<double>(testsupport::modelNanoseconds.load()) * 1e-9;
        windows = engine.processedChunks();
        predictions = testsupport::predictionCount.load();
    }
    state.counters["overhead_per_audio_s_ms"] = overhead * 1000 / seconds;
    state.counters["overhead_per_window_us"] = overhead * 1e6 / static_cast<double>(windows);
    state.counters["predictions_per_window"] = static_cast<double>(predictions) / static_cast<double>(windows);
}
BENCHMARK(tenMinutesAt160ms)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
