// The LuxTTS converter: loading the shipped lexicon (inflating and parsing about 100,000 rows) and
// the auxiliary file, and phonemising 10,000 words of running English.
// Goal on one core: the load under 300 ms, the phonemisation under 50 ms.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "Sonavox/TTS/LuxTts/G2p/LuxTtsG2p.hpp"
#include "bench/MachineLoad.hpp"

namespace {

using namespace sonavox;

std::string runningEnglish() {
    const std::string paragraph =
        "When the record was read aloud, the committee decided to present its findings to the public. "
        "However, several members had already left, and the chairman, who was known for his patience, "
        "asked them to return; nobody expected that the well-known iPhone developer at NASA would object. "
        "\"We can't live like this,\" she said (quietly), \"because the project isn't finished!\" "
        "Later that evening, they walked along the river, talking about books, music and their children's "
        "future: the FBI agents' reports, McDonald's menus and XMLParser bugs were forgotten... ";
    std::string text;
    std::size_t words = 0;
    while (words < 10'000) {
        text += paragraph;
        for (const char c : paragraph) words += c == ' ';
    }
    return text;
}

void load(benchmark::State& state) {
    MachineLoad machine(state);
    std::size_t entries = 0;
    for (auto _ : state) {
        const LuxTtsG2p g2p;
        entries = g2p.entries().size();
    }
    if (entries < 100'000) state.SkipWithError("the lexicon is incomplete");
    state.counters["entries"] = static_cast<double>(entries);
}

void phonemize(benchmark::State& state) {
    MachineLoad machine(state);
    const LuxTtsG2p g2p;
    const auto text = runningEnglish();
    // The text repeats one paragraph, whose first sentence reads the same alone.
    auto first = g2p.phonemize(text.substr(0, text.find('.') + 1));
    first.pop_back();
    std::size_t length = 0;
    for (auto _ : state) {
        const auto phonemes = g2p.phonemize(text);
        length = phonemes.size();
        if (!phonemes.starts_with(first)) {
            state.SkipWithError("wrong phonemes");
            break;
        }
    }
    state.counters["output_bytes"] = static_cast<double>(length);
}

}  // namespace

BENCHMARK(load)->Unit(benchmark::kMillisecond);
BENCHMARK(phonemize)->Unit(benchmark::kMillisecond);
