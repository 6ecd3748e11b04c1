// Ten minutes of coded speech through the English Nemotron engine in 560 ms chunks on the split
// path (decoder, then joint), appended in 20 ms buffers. The models' own computations are timed
// where they run; "overhead_per_audio_s_ms" is the rest of the wall time per second of audio (mel
// features and the cache columns, the input arrays, and the greedy loop with its small per-step
// arrays), and "overhead_per_step_us" the same per decoding step (one decoder and one joint call).
// The goal is under 10 ms per second of audio (1% of real time).
#include <benchmark/benchmark.h>

#include "Sonavox/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronAsrManager.hpp"
#include "bench/MachineLoad.hpp"
#include "bench/StreamedCodedSpeech.hpp"
#include "tests/support/CodedNemotron.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace {

using namespace sonavox;

// The engine keeps the token count of its last transcript.
class CountingEngine : public streamedcodedspeech::Timed<StreamingNemotronAsrManager> {
public:
    using Timed::Timed;
    std::size_t tokens = 0;

    std::string finish() override {
        auto [text, timings] = finishWithTokenTimings();
        tokens = timings.size();
        return text;
    }
};

// The tokens `streamedcodedspeech::buffers(seconds)` plants: two quiet frames, then each token
// followed by one to three quiet frames.
std::size_t plantedTokens(double seconds) {
    std::size_t tokens = 0;
    for (int frame = 2; frame < seconds * 12.5 - 8; ++tokens) frame += 2 + static_cast<int>(tokens % 3);
    return tokens;
}

void tenMinutesIn560msChunks(benchmark::State& state) {
    const MachineLoad load(state);
    constexpr double seconds = 600;
    const auto buffers = streamedcodedspeech::buffers(seconds);
    const testsupport::TemporaryDirectory folder;
    testsupport::CodedNemotron(NemotronChunkSize::ms560).write(folder.path());
    double overhead = 0;
    std::int64_t predictions = 0, chunks = 0;
    for (auto _ : state) {
        CountingEngine engine(std::nullopt, NemotronChunkSize::ms560);
        engine.loadModels(folder.path());
        overhead = streamedcodedspeech::overheadSeconds(engine, buffers);
        predictions = testsupport::predictionCount.load();
        chunks = engine.processedChunks();
        if (engine.tokens != plantedTokens(seconds)) {
            state.SkipWithError("wrong token count");
            break;
        }
    }
    // Every prediction but the encoder's is half a decoding step.
    const double steps = static_cast<double>(predictions - chunks) / 2;
    state.counters["overhead_per_audio_s_ms"] = overhead * 1000 / seconds;
    state.counters["overhead_per_step_us"] = overhead * 1e6 / steps;
}
BENCHMARK(tenMinutesIn560msChunks)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
