// Ten minutes of coded speech through the English Nemotron engine in 560 ms chunks on the split
// path (decoder, then joint), appended in 20 ms buffers. The models' own computations are timed
// where they run; "overhead_per_audio_s_ms" is the rest of the wall time per second of audio (mel
// features and the cache columns, the input arrays, and the greedy loop with its small per-step
// arrays), and "overhead_per_step_us" the same per decoding step (one decoder and one joint call).
// The goal is under 10 ms per second of audio (1% of real time).
#include <benchmark/benchmark.h>

#include <chrono>

#include "Sonavox/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronAsrManager.hpp"
#include "bench/MachineLoad.hpp"
#include "platform/AVFAudio/AVAudioPCMBuffer.hpp"
#include "tests/support/AudioFixtures.hpp"
#include "tests/support/CodedNemotron.hpp"
#include "tests/support/CodedSpeech.hpp"
#include "tests/support/TemporaryDirectory.hpp"
#include "tests/support/TimedModel.hpp"

namespace {

using namespace sonavox;
using Clock = std::chrono::steady_clock;

class TimedNemotronEngine : public StreamingNemotronAsrManager {
public:
    TimedNemotronEngine() : StreamingNemotronAsrManager(std::nullopt, NemotronChunkSize::ms560) {}

protected:
    std::shared_ptr<const platform::coreml::MLModel> loadModel(const std::filesystem::path& file,
                                                               const platform::coreml::MLModelConfiguration&) const override {
        return testsupport::timedModel(file);
    }
};

void tenMinutesIn560msChunks(benchmark::State& state) {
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
        buffers.push_back(testsupport::floatPCMBuffer(
            std::span(samples).subspan(start, std::min<std::size_t>(320, samples.size() - start)), 1, 16000, false));
    }
    const testsupport::TemporaryDirectory folder;
    testsupport::CodedNemotron(NemotronChunkSize::ms560).write(folder.path());
    double overhead = 0;
    std::int64_t predictions = 0, chunks = 0;
    for (auto _ : state) {
        TimedNemotronEngine engine;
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
        predictions = testsupport::predictionCount.load();
        chunks = engine.processedChunks();
    }
    // Every prediction but the encoder's is half a decoding step.
    const double steps = static_cast<double>(predictions - chunks) / 2;
    state.counters["overhead_per_audio_s_ms"] = overhead * 1000 / seconds;
    state.counters["overhead_per_step_us"] = overhead * 1e6 / steps;
}
BENCHMARK(tenMinutesIn560msChunks)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
