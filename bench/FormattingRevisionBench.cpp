// Planning a revision of a 3,000-word dictation that was formatted in windows of 80 words: the
// re-recognised transcript differs in one word in the middle, or in one word of every 50.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "ParlantoCore/FormattingRevision/FormattingRevision.hpp"
#include "ParlantoCore/FormattingRevision/LongestCommonSubsequence.hpp"

namespace {

using parlanto::core::FormattingRevision;

constexpr int dictationWords = 3000;
constexpr int windowWords = 80;

std::vector<std::string> dictation() {
    static const std::vector<std::string> vocabulary{
        "und", "die", "der", "ich", "das", "ist", "wir", "auf", "mit", "für", "projekt", "heute", "morgen",
        "bericht", "schicken", "kunden", "besprechung", "noch", "einmal", "genau", "also", "termin", "angebot",
        "prüfen", "über", "straße", "köln", "wichtig", "frage", "siehe", "müssen", "woche", "team", "plan"};
    std::mt19937 random(5);
    std::vector<std::string> words;
    for (int i = 0; i < dictationWords; ++i) words.push_back(vocabulary[random() % vocabulary.size()]);
    return words;
}

// One cache per window of 80 words: the raw words, and their formatting with a capital and a
// period every eight words.
std::vector<FormattingRevision::Cache> caches(const std::vector<std::string>& words) {
    std::vector<FormattingRevision::Cache> result;
    for (size_t start = 0; start < words.size(); start += windowWords) {
        FormattingRevision::Cache cache{.formatted = true};
        for (size_t i = start; i < std::min(words.size(), start + windowWords); ++i) {
            const bool first = (i - start) % 8 == 0;
            const bool last = (i - start) % 8 == 7 || i + 1 == words.size() || i + 1 == start + windowWords;
            std::string word = words[i];
            if (first) word[0] = static_cast<char>(std::toupper(word[0]));
            cache.input += (i == start ? "" : " ") + words[i];
            cache.output += (i == start ? "" : " ") + word + (last ? "." : "");
        }
        result.push_back(std::move(cache));
    }
    return result;
}

std::string target(std::vector<std::string> words, int changeEvery) {
    if (changeEvery == 0) {
        words[words.size() / 2] = "anders";
    } else {
        for (size_t i = changeEvery / 2; i < words.size(); i += changeEvery) words[i] = "anders";
    }
    std::string text;
    for (const auto& word : words) text += (text.empty() ? "" : " ") + word;
    return text;
}

// Argument: a change every that many words, 0 for a single change in the middle.
void BM_Plan(benchmark::State& state) {
    const auto words = dictation();
    const auto cache = caches(words);
    const auto text = target(words, static_cast<int>(state.range(0)));
    int revised = 0;
    for (auto _ : state) {
        auto plan = FormattingRevision::plan(text, cache, 40);
        if (!plan) {
            state.SkipWithError("no plan");
            return;
        }
        revised = plan->revisedWords;
        benchmark::DoNotOptimize(plan);
    }
    state.counters["revisedWords"] = revised;
}
BENCHMARK(BM_Plan)->Arg(0)->Arg(50)->Unit(benchmark::kMillisecond);

// The comparison inside the plan alone: 3,000 against 3,000 words of a 34-word vocabulary.
void BM_LongestCommonSubsequence(benchmark::State& state) {
    std::mt19937 random(9);
    std::vector<std::uint32_t> source, target;
    for (int i = 0; i < dictationWords; ++i) source.push_back(random() % 34);
    for (int i = 0; i < dictationWords; ++i) target.push_back(i % 50 == 25 ? 99 : source[i]);
    for (auto _ : state) benchmark::DoNotOptimize(parlanto::core::longestCommonSubsequence(source, target));
}
BENCHMARK(BM_LongestCommonSubsequence)->Unit(benchmark::kMillisecond);

}  // namespace
