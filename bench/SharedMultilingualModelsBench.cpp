// One shared multilingual model set decoding several coded streams at once: 1, 2 and 4 managers,
// each on its own thread with 60 s of speech in 1120 ms chunks. "speedup" is the audio decoded
// per second of wall time against one manager alone; goals on a quiet machine: at least 1.8 with
// 2 managers and 3 with 4. Read each figure against "load_others".
#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>

#include "Sonavox/ASR/Parakeet/Streaming/NemotronMultilingual/StreamingNemotronMultilingualAsrManager.hpp"
#include "bench/MachineLoad.hpp"
#include "tests/support/CodedNemotronMultilingual.hpp"
#include "tests/support/CodedSpeech.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace {

using namespace sonavox;
using testsupport::CodedNemotronMultilingual;

// Seconds of audio in each stream: the length speech() builds and the per-stream numerator of the
// rate.
constexpr double seconds = 60;

// Builds one stream and returns its token count through tokens. The seed shifts both gaps and ids,
// so streams differ: seed 0 starts with 1 quiet frame and token 100, seed 1 with 2 quiet frames
// and token 101.
std::vector<float> speech(int seed, std::size_t& tokens) {
    testsupport::CodedSpeech coded;
    const int frames = static_cast<int>(seconds * 12.5);
    tokens = 0;
    // At 12.5 frames a second 60 s is 750 frames. The loop stops at 746 because one round adds up
    // to 4 frames (3 quiet, 1 token), which leaves room for the closing quiet.
    for (int id = 0; coded.frameCount() < frames - 4; ++id, ++tokens)
        coded.quiet(1 + (id + seed) % 3).ordinalToken(100 + (id * 7 + seed) % 4000);
    coded.quiet(frames - coded.frameCount());
    return coded.samples();
}

// Written by the one-manager run and read by the later ones. It stays 0 when that run is filtered
// out, and then no speedup is reported.
double oneManagerRate = 0;

void managersOnOneSet(benchmark::State& state) {
    const MachineLoad load(state);
    const auto count = static_cast<int>(state.range(0));
    const testsupport::TemporaryDirectory folder;
    CodedNemotronMultilingual(1120).steps({CodedNemotronMultilingual::Step::split}).batchedJoint(8).write(folder.path());
    const auto set = StreamingNemotronMultilingualAsrManager::preloadShared(folder.path());
    std::vector<std::vector<float>> streams;
    std::vector<std::size_t> planted(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) streams.push_back(speech(i, planted[static_cast<std::size_t>(i)]));
    double rate = 0;
    for (auto _ : state) {
        // Sized before the threads start, so each thread writes only its own element and needs no
        // lock.
        std::vector<std::size_t> decoded(static_cast<std::size_t>(count));
        std::vector<std::unique_ptr<StreamingNemotronMultilingualAsrManager>> managers;
        // Managers are made and loaded before the clock is read, which keeps their setup out of
        // the rate.
        for (int i = 0; i < count; ++i) {
            managers.push_back(std::make_unique<StreamingNemotronMultilingualAsrManager>());
            managers.back()->loadFromShared(set);
        }
        const auto started = std::chrono::steady_clock::now();
        std::vector<std::thread> threads;
        for (int i = 0; i < count; ++i) {
            // The index is captured by value because the loop changes it while threads run. The
            // rest is captured by reference and outlives the threads, which are joined in the same
            // iteration.
            threads.emplace_back([&, i] {
                // 1120 ms at 16 kHz. A stream of 960,000 samples goes in as 53 full chunks and a
                // last one of 10,240.
                constexpr std::size_t chunk = 17920;
                const auto& samples = streams[static_cast<std::size_t>(i)];
                for (std::size_t start = 0; start < samples.size(); start += chunk) {
                    managers[static_cast<std::size_t>(i)]->process(
                        std::span(samples).subspan(start, std::min(chunk, samples.size() - start)));
                }
                decoded[static_cast<std::size_t>(i)] = managers[static_cast<std::size_t>(i)]->finishWithTokenTimings().second.size();
            });
        }
        // The joins must come before the clock is read again and before decoded is compared.
        for (auto& thread : threads) thread.join();
        // Audio of all streams over wall time: 4 streams decoded in 10 s give 60 * 4 / 10 = 24.
        rate = seconds * count / std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        if (decoded != planted) {
            state.SkipWithError("a stream did not decode its planted tokens");
            break;
        }
    }
    if (count == 1) oneManagerRate = rate;
    state.counters["audio_s_per_wall_s"] = rate;
    if (oneManagerRate > 0) state.counters["speedup"] = rate / oneManagerRate;
}
// Arg(1) has to stay first, since the later runs divide by its rate.
BENCHMARK(managersOnOneSet)->Arg(1)->Arg(2)->Arg(4)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
