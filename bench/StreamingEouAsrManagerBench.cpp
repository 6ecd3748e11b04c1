// Ten minutes of coded speech through the end-of-utterance engine at 160 ms (windows of 160 ms
// every 80 ms), appended in 20 ms buffers and processed as they come. The models' own
// computations are timed where they run; "overhead_per_audio_s_ms" is the rest of the wall time per
// second of audio (conversion, mel features, input arrays, cache bookkeeping, the decoder loop,
// text and timestamps), "overhead_per_window_us" the same per window, and "predictions_per_window"
// the model calls. The goal is under 10 ms per second of audio (1% of real time) on one core.
#include <benchmark/benchmark.h>

#include "Sonavox/ASR/Parakeet/Streaming/EOU/StreamingEouAsrManager.hpp"
#include "bench/MachineLoad.hpp"
#include "bench/StreamedCodedSpeech.hpp"
#include "tests/support/CodedEou.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace {

using namespace sonavox;

// The timed engine, keeping the text its finish returned.
class Engine : public streamedcodedspeech::Timed<StreamingEouAsrManager> {
public:
    using Timed::Timed;
    std::string finish() override { return text = Timed::finish(); }
    std::string text;
};

// The words planted by streamedcodedspeech::buffers(seconds): w0 to w999 over and over, one
// every 2 to 4 frames after two quiet ones.
std::string plantedText(double seconds) {
    std::string text;
    for (int id = 0, frame = 2; frame < seconds * 12.5 - 8; frame += 2 + id % 3, ++id) text += (id ? " w" : "w") + std::to_string(id % 1000);
    return text;
}

void tenMinutesAt160ms(benchmark::State& state) {
    const MachineLoad load(state);
    constexpr double seconds = 600;
    const auto buffers = streamedcodedspeech::buffers(seconds);
    const testsupport::TemporaryDirectory folder;
    testsupport::CodedEou(StreamingChunkSize::ms160).write(folder.path());
    double overhead = 0;
    std::int64_t windows = 0, predictions = 0;
    for (auto _ : state) {
        Engine engine(std::nullopt, StreamingChunkSize::ms160);
        engine.loadModels(folder.path());
        overhead = streamedcodedspeech::overheadSeconds(engine, buffers);
        windows = engine.processedChunks();
        predictions = testsupport::predictionCount.load();
        if (engine.text != plantedText(seconds)) {
            state.SkipWithError("the transcript is not the planted words");
            break;
        }
    }
    state.counters["overhead_per_audio_s_ms"] = overhead * 1000 / seconds;
    state.counters["overhead_per_window_us"] = overhead * 1e6 / static_cast<double>(windows);
    state.counters["predictions_per_window"] = static_cast<double>(predictions) / static_cast<double>(windows);
}
BENCHMARK(tenMinutesAt160ms)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
