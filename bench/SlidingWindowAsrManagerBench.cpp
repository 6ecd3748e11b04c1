// A 20-minute live stream through the sliding-window manager on the coded Parakeet set (v3
// files), fed as 100 ms stereo buffers at 48 kHz and finished. The models' own computations are
// timed where they run; "overhead_per_audio_s_ms" is the rest of the wall time per second of audio:
// conversion, windows cut from the buffer, the recogniser's decoding loop, token bookkeeping, text
// and updates. The goal is under 5 ms per second of audio (0.5% of real time). "largest_buffer_s"
// is the most audio the manager held at once, against the bound L + 2K + R plus one batch
// (26.1 s with the default configuration).
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <sstream>
#include <thread>

#include "Sonavox/ASR/Parakeet/SlidingWindow/SlidingWindowAsrManager.hpp"
#include "Sonavox/ASR/Parakeet/SlidingWindow/TDT/AsrModels.hpp"
#include "bench/MachineLoad.hpp"
#include "platform/AVFAudio/AVAudioPCMBuffer.hpp"
#include "tests/support/AudioFixtures.hpp"
#include "tests/support/CodedParakeet.hpp"
#include "tests/support/CodedSpeech.hpp"
#include "tests/support/TemporaryDirectory.hpp"
#include "tests/support/TimedModel.hpp"

namespace {

using namespace sonavox;
using Clock = std::chrono::steady_clock;

AsrModels timedCodedSet() {
    const testsupport::TemporaryDirectory directory;
    const testsupport::CodedParakeet fixture;
    const auto models = fixture.load(directory.path(), AsrModelVersion::v3);
    const auto& files = fixture.version();
    using testsupport::timedModel;
    return AsrModels(timedModel(directory / *files.encoderFile), timedModel(directory / files.preprocessorFile),
                     timedModel(directory / files.decoderFile), timedModel(directory / files.jointFile), nullptr,
                     models.configuration(), models.vocabulary(), models.version());
}

// The default 11 s windows start every other one half a code frame off, which the coded encoder
// does not read exactly, so only part of the plan comes back (about 70 %): the text must be
// planted words in their order, each once, and at least two thirds of them.
bool readInOrder(const std::string& text, const std::string& planted) {
    std::istringstream read(text), plan(planted);
    std::size_t words = 0, plannedWords = 0;
    std::string word, next;
    while (read >> word) {
        ++words;
        do {
            if (!(plan >> next)) return false;
            ++plannedWords;
        } while (next != word);
    }
    while (plan >> next) ++plannedWords;
    return 3 * words >= 2 * plannedWords;
}

void twentyMinuteStream(benchmark::State& state) {
    const MachineLoad load(state);
    constexpr double seconds = 1200;
    testsupport::CodedSpeech speech;
    speech.quiet(2);
    int id = 0;
    while (speech.frameCount() < seconds * 12.5 - 6) {
        speech.token(id % 8000).quiet(1 + id % 3);
        ++id;
    }
    speech.quiet(static_cast<int>(seconds * 12.5) - speech.frameCount());
    const auto mono = speech.samples(48000);
    std::vector<std::shared_ptr<const platform::avfaudio::AVAudioPCMBuffer>> buffers;
    for (std::size_t start = 0; start < mono.size(); start += 4800) {
        const std::vector<float> part(mono.begin() + start, mono.begin() + std::min(mono.size(), start + 4800));
        buffers.push_back(testsupport::floatPCMBuffer(testsupport::interleave({part, part}), 2, 48000));
    }
    const auto planted = testsupport::CodedParakeet().text(speech.ids());
    const auto models = timedCodedSet();
    double overhead = 0, largest = 0;
    for (auto _ : state) {
        SlidingWindowAsrManager manager;
        manager.loadModels(models);
        manager.startStreaming();
        testsupport::modelNanoseconds = 0;
        const auto started = Clock::now();
        // The recogniser works through the queue on its own thread: watch its buffer meanwhile.
        std::atomic<std::int64_t> most = 0;
        std::jthread watcher([&](std::stop_token stop) {
            while (!stop.stop_requested()) {
                most = std::max(most.load(), manager.bufferedSamples());
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
        for (const auto& buffer : buffers) manager.streamAudio(buffer);
        const auto text = manager.finish();
        benchmark::DoNotOptimize(text);
        watcher.request_stop();
        watcher.join();
        largest = static_cast<double>(most.load()) / 16000.0;
        const double wall = std::chrono::duration<double>(Clock::now() - started).count();
        overhead = wall - static_cast<double>(testsupport::modelNanoseconds.load()) * 1e-9;
        if (!readInOrder(text, planted)) state.SkipWithError("the transcript is not the planted words in order");
    }
    state.counters["overhead_per_audio_s_ms"] = overhead * 1000 / seconds;
    state.counters["largest_buffer_s"] = largest;
}
BENCHMARK(twentyMinuteStream)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
