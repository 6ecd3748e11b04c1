// Placing a transcript's timed words back onto its text, as the rescorer does before collecting
// candidate evidence. Goal: linear in the text's length, so "us_per_word" stays flat from a short
// dictation to a very long one (and rescoring a long dictation costs milliseconds, not seconds).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "MachineLoad.hpp"
#include "Sonavox/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/VocabularyRescorer.hpp"

namespace {

using sonavox::VocabularyRescorer;

// A dictation of `count` words with the punctuation, quotes and repeats of real transcripts; the
// words as the timings give them keep their punctuation.
void dictation(int count, std::string& text, std::vector<std::string>& words) {
    static const std::vector<std::string> pool{
        "Wir",   "treffen", "uns",  "morgen", "um",     "drei,", "dann", "\u201EKubernetes\u201C", "und",
        "das",   "Projekt", "ist",  "fertig.", "Gr\u00FC\u00DFe", "an",  "alle", "die", "die", "die",
        "v2.1",  "-",       "ok?",  "caf\u00E9", "\u20AC5"};
    text.clear();
    words.clear();
    for (int i = 0; i < count; ++i) {
        const auto& word = pool[static_cast<size_t>(i) % pool.size()];
        if (i > 0) text += i % 7 == 0 ? "  " : " ";
        text += word;
        words.push_back(word);
    }
}

// Every placed word lies in the text in order, its range inside the word (without the punctuation
// around it), and every word of plain letters is placed whole.
bool placedInOrder(const std::string& text, const std::vector<std::string>& words,
                   const std::vector<std::optional<VocabularyRescorer::Range>>& ranges) {
    if (ranges.size() != words.size()) return false;
    std::int64_t end = 0;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const bool letters = std::ranges::all_of(words[i], [](char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; });
        if (!ranges[i]) {
            if (letters) return false;
            continue;
        }
        const auto [lower, upper] = *ranges[i];
        if (lower < end || upper <= lower || upper > static_cast<std::int64_t>(text.size())) return false;
        const auto placed = text.substr(static_cast<std::size_t>(lower), static_cast<std::size_t>(upper - lower));
        if (letters ? placed != words[i] : words[i].find(placed) == std::string::npos) return false;
        end = upper;
    }
    return true;
}

void BM_AlignBaseWordsToUTF8Ranges(benchmark::State& state) {
    MachineLoad load(state);
    std::string text;
    std::vector<std::string> words;
    dictation(static_cast<int>(state.range(0)), text, words);
    std::vector<std::optional<VocabularyRescorer::Range>> ranges;
    for (auto _ : state) benchmark::DoNotOptimize(ranges = VocabularyRescorer::alignBaseWordsToUTF8Ranges(text, words));
    if (!placedInOrder(text, words, ranges)) state.SkipWithError("a word was placed wrongly or not at all");
    // The share of words placed with a range: the text has one alignment, so most are.
    state.counters["placed"] = static_cast<double>(std::ranges::count_if(ranges, [](const auto& range) { return range.has_value(); })) /
                               static_cast<double>(ranges.size());
    state.counters["us_per_word"] = benchmark::Counter(static_cast<double>(words.size()) / 1e6,
                                                       benchmark::Counter::kIsIterationInvariantRate |
                                                           benchmark::Counter::kInvert);
}
BENCHMARK(BM_AlignBaseWordsToUTF8Ranges)->Arg(500)->Arg(5'000)->Arg(50'000)->Unit(benchmark::kMillisecond);

}  // namespace
