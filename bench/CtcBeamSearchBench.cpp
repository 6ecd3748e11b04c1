// Prefix beam search over one minute of CTC output (750 frames of 80 ms, 1024 word pieces and the
// blank, as the 110M model) with a word language model of 5,000 unigrams and 20,000 bigrams:
// beam width 8, 16 token candidates per frame. "ms_per_audio_s" is the decoding time per second
// of audio.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <random>

#include "Sonavox/ASR/Parakeet/SlidingWindow/CTC/CtcDecoder.hpp"

namespace {

using namespace sonavox;

constexpr std::int64_t pieces = 1024;
constexpr std::int64_t blank = pieces;
constexpr int frames = 750;

void BM_BeamSearchOneMinuteWithLanguageModel(benchmark::State& state) {
    std::mt19937 random(7);
    CtcVocabulary vocabulary;
    for (std::int64_t id = 0; id < pieces; ++id) {
        vocabulary[id] = (id % 4 == 0 ? "\u2581" : "") + std::string(1, static_cast<char>('a' + id % 26)) + std::to_string(id);
    }
    ARPALanguageModel lm;
    for (int word = 0; word < 5000; ++word) lm.unigrams["w" + std::to_string(word)] = {-4.0f, -0.5f};
    for (int pair = 0; pair < 20000; ++pair) {
        lm.bigrams["w" + std::to_string(pair % 5000)]["w" + std::to_string(random() % 5000)] = {-1.5f, 0};
    }
    // Mostly blank frames with a spoken piece every third frame, and some doubt between pieces.
    std::uniform_int_distribution<std::int64_t> piece(0, pieces - 1);
    CtcLogProbs logProbs(frames, std::vector<float>(pieces + 1, std::log(1e-5f)));
    for (int t = 0; t < frames; ++t) {
        auto& frame = logProbs[static_cast<size_t>(t)];
        if (t % 3 == 0) {
            frame[static_cast<size_t>(piece(random))] = std::log(0.6f);
            frame[static_cast<size_t>(piece(random))] = std::log(0.3f);
        } else {
            frame[blank] = std::log(0.95f);
        }
    }
    const std::optional<ARPALanguageModel> model = std::move(lm);
    std::string text;
    for (auto _ : state) {
        benchmark::DoNotOptimize(text = ctcBeamSearch(logProbs, vocabulary, model, {8, 0.5f, 1.0f, 16}, blank));
    }
    // Every spoken frame stands alone between blanks, so each gives one piece: one letter apiece.
    if (std::ranges::count_if(text, [](unsigned char c) { return std::isalpha(c) != 0; }) != frames / 3) {
        state.SkipWithError("not one piece per spoken frame");
    }
    state.counters["ms_per_audio_s"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * (frames * 0.08) / 1000.0,
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_BeamSearchOneMinuteWithLanguageModel)->Unit(benchmark::kMillisecond);

}  // namespace
