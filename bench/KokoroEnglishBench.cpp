// A 2,000-word English text spoken by the Kokoro manager through the coded stage set (600 samples
// a frame, as the real model writes them) with an espeak-ng-built English lexicon that knows every
// word (no model fallback). Reports the manager's own time outside the stage predictions per
// second of audio: normalising, phonemising, chunking, encoding and synthesis bookkeeping.
// Goal: under 5 ms per second of audio on one core.
//
// The English phonemizer on one word of "'s" chains, 64 KB to 1 MB long ("cat's's's...", and as the
// last part of a compound, "big-cat's's..."), written with the ASCII apostrophe or the typographic
// one ("cat’s’s..."): every ending is taken off and suffixed once. Reports the seconds per
// megabyte, which stay the same from size to size when the cost is linear. Goal: the same figure at
// every size, under 2 s per megabyte on one core.
#include <benchmark/benchmark.h>

#include <chrono>

#include "Sonavox/TTS/DozidiZuz/DozidiZuzManager.hpp"
#include "Sonavox/TTS/DozidiZuz/G2P/English/DozidiZuzEnglishPhonemizer.hpp"
#include "Sonavox/TTS/DozidiZuz/Pipeline/DozidiZuzModelStore.hpp"
#include "Sonavox/TTS/G2P/G2PModel.hpp"
#include "bench/MachineLoad.hpp"
#include "bench/QuietLog.hpp"
#include "tests/support/CodedG2P.hpp"
#include "tests/support/CodedKokoro.hpp"
#include "tests/support/EspeakLexicon.hpp"
#include "tests/support/SandboxedHome.hpp"

namespace {

using namespace sonavox;

void englishText(benchmark::State& state) {
    MachineLoad load(state);
    const QuietLog quiet;
    const testsupport::SandboxedHome home;
    const auto shared = home.cacheHome() / "sonavox" / "Models" / "kokoro";
    const auto models = home.temporary() / "Models";
    testsupport::CodedKokoro(2, true, 600).writeRepository(models, DozidiZuzVariant::english);
    testsupport::CodedG2P::writeEnglish(shared);
    const std::vector<std::string> common{"the", "quick", "brown", "fox", "jumps", "over", "lazy", "dog", "and",
                                          "then", "runs", "home", "to", "sleep", "under", "old", "tree", "while",
                                          "birds", "sing"};
    testsupport::writeEspeakLexicon(shared, common);
    std::string text;
    for (int i = 0; i < 2000; ++i) {
        text += common[(i * 7) % common.size()];
        text += (i % 12 == 11) ? ". " : (i % 5 == 4) ? ", " : " ";
    }
    G2PModel g2p(shared);
    DozidiZuzManager manager(DozidiZuzVariant::english, std::nullopt,
                             std::make_shared<DozidiZuzModelStore>(models, DozidiZuzComputeUnits::cpuOnly,
                                                                   DozidiZuzVariant::english),
                             g2p);
    manager.initialize();
    double outside = 0;
    double audio = 0;
    DozidiZuzSynthesisResult result;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        result = manager.synthesizeDetailed(text);
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        outside += wall - result.timings.totalMs() / 1000;
        audio += result.durationSeconds();
    }
    // The audio's frames carry the ids fed to the stages, each for its coded duration (id mod 3 + 1).
    std::vector<int> expected;
    for (const auto id : result.inputIds) expected.insert(expected.end(), static_cast<std::size_t>(id % 3 + 1), id);
    std::vector<int> read;
    for (const auto& frame : testsupport::CodedKokoro::decode(result.samples, 600)) read.push_back(frame.id);
    if (result.inputIds.size() < 2000 || read != expected) state.SkipWithError("the audio does not carry the phonemes");
    state.counters["outside_ms_per_audio_s"] = outside * 1000 / audio;
    state.counters["audio_s"] = audio / static_cast<double>(state.iterations());
}

void possessiveChains(benchmark::State& state) {
    MachineLoad load(state);
    const QuietLog quiet;
    const bool compound = state.range(1) != 0;
    const std::string ending = state.range(2) != 0 ? "\u2019s" : "'s";
    const auto endings = static_cast<std::size_t>(state.range(0)) / ending.size();
    std::string text = compound ? "big-cat" : "cat";
    for (std::size_t i = 0; i < endings; ++i) text += ending;
    const DozidiZuzEnglishPhonemizer phonemizer({{"cat", {"k", "æ", "t"}}, {"big", {"b", "ɪ", "ɡ"}}}, {}, {}, {});
    const DozidiZuzEnglishPhonemizer::Fallback none = [](const std::string&) { return std::nullopt; };
    std::string phonemes;
    for (auto _ : state) phonemes = phonemizer.phonemize(text, none);
    // "cat" ends voiceless: "s" for the first ending, then "ᵻz" after every sibilant.
    std::string expected = compound ? "bɪɡ kæts" : "kæts";
    for (std::size_t i = 1; i < endings; ++i) expected += "\u1d7bz";
    if (phonemes != expected) state.SkipWithError("the endings are not pronounced one by one");
    state.counters["s_per_MB"] = benchmark::Counter(static_cast<double>(text.size()) / 1e6 * state.iterations(),
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

}  // namespace

BENCHMARK(englishText)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(possessiveChains)
    ->ArgsProduct({{64 << 10, 256 << 10, 1 << 20}, {0, 1}, {0, 1}})
    ->Unit(benchmark::kMillisecond);
