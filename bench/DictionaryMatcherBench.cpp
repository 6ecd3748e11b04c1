// The user dictionary over a long dictation: whole-text replacement with small and very large
// dictionaries, and the streaming matcher fed word by word. Counters give microseconds per word.
#include <benchmark/benchmark.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "ParlantoCore/Dictionary/DictionaryMatcher.hpp"
#include "ParlantoCore/Dictionary/StreamingDictionaryMatcher.hpp"

namespace {

using parlanto::core::DictionaryEntry;

// None of these words contains "Ersatz", and BM_Replace relies on that: finding it in the result
// proves that an entry was replaced.
const std::vector<std::string>& commonWords() {
    static const std::vector<std::string> words{
        "und", "die", "der", "ich", "nicht", "das", "ist", "wir", "auf", "mit", "für", "Projekt", "heute",
        "morgen", "Bericht", "schicken", "Kunden", "Besprechung", "noch", "einmal", "genau", "also", "Termin",
        "Angebot", "prüfen", "über", "Straße", "Köln,", "wichtig.", "Frage?", "siehe", "bericht.pdf", "www.example.de"};
    return words;
}

std::string syntheticWord(std::mt19937& random) {
    static const std::string letters = "abcdefghijklmnopqrstuvwxyzäöü";
    std::string word;
    const int length = 4 + static_cast<int>(random() % 8);
    // Only the first 26 letters are drawn. The umlauts behind them take two bytes each in UTF-8,
    // so a one-byte substr there would put half a character into the word.
    for (int i = 0; i < length; ++i) word += letters.substr((random() % 26), 1);
    return word;
}

// `count` entries: a third with replacements, a third with an inner capital, a third plain; every
// tenth is also spoken in the dictation.
std::vector<DictionaryEntry> dictionary(int count, std::vector<std::string>& spoken) {
    // The fixed seed gives the same entries for the same count in every run, which keeps timings
    // comparable.
    std::mt19937 random(7);
    std::vector<DictionaryEntry> entries;
    for (int index = 0; index < count; ++index) {
        std::string phrase = syntheticWord(random);
        // Indices 0, 5, 10 and so on get two words. Every tenth index is among them, so each
        // phrase put into `spoken` has two words.
        if (index % 5 == 0) phrase += " " + syntheticWord(random);
        DictionaryEntry entry{.id = std::to_string(index), .phrase = phrase};
        // Multiples of 30 are both replaced and spoken: of 1,000 entries, 100 go into `spoken`,
        // and 34 of those (0, 30, up to 990) have a replacement.
        if (index % 3 == 0) entry.replacement = "Ersatz" + std::to_string(index);
        if (index % 3 == 1) entry.phrase[1] = 'X';
        if (index % 10 == 0) spoken.push_back(phrase);
        entries.push_back(std::move(entry));
    }
    return entries;
}

std::vector<std::string> dictation(int words, const std::vector<std::string>& spoken) {
    std::mt19937 random(11);
    std::vector<std::string> result;
    while (static_cast<int>(result.size()) < words) {
        // About one draw in 25 is a spoken phrase, some 80 in a dictation of 2,000. The empty test
        // guards the remainder below against a size of zero. A two-word phrase counts as one item
        // towards `words`.
        if (!spoken.empty() && random() % 25 == 0) {
            result.push_back(spoken[random() % spoken.size()]);
        } else {
            result.push_back(commonWords()[random() % commonWords().size()]);
        }
    }
    return result;
}

std::string joined(const std::vector<std::string>& words) {
    std::string text;
    for (const auto& word : words) text += (text.empty() ? "" : " ") + word;
    return text;
}

void perWord(benchmark::State& state, int words) {
    // The rate is words / 1e6 per second of one iteration, and kInvert turns it into microseconds
    // per word. With 2,000 words in 4 ms, 0.002 / 0.004 s is 0.5, inverted 2 µs.
    state.counters["us_per_word"] =
        benchmark::Counter(static_cast<double>(words) / 1e6, benchmark::Counter::kIsIterationInvariantRate |
                                                                 benchmark::Counter::kInvert);
}

void BM_Replace(benchmark::State& state) {
    std::vector<std::string> spoken;
    const parlanto::core::DictionaryMatcher matcher(dictionary(static_cast<int>(state.range(0)), spoken));
    const int words = static_cast<int>(state.range(1));
    const auto text = joined(dictation(words, spoken));
    for (auto _ : state) {
        // Every third entry has a replacement, and the dictation speaks dozens of entries.
        if (matcher.replace(text).find("Ersatz") == std::string::npos) {
            state.SkipWithError("no replacement made");
            break;
        }
    }
    perWord(state, words);
}
// The first two cases differ only in the text's length and the first and third only in the
// dictionary's size, so each effect can be read on its own.
BENCHMARK(BM_Replace)->Args({1'000, 2'000})->Args({1'000, 3'000})->Args({100'000, 2'000})->Unit(benchmark::kMillisecond);

void BM_TopVocabulary(benchmark::State& state) {
    std::vector<std::string> spoken;
    const parlanto::core::DictionaryMatcher matcher(dictionary(static_cast<int>(state.range(0)), spoken));
    const auto text = joined(dictation(80, spoken));
    for (auto _ : state) {
        const auto top = matcher.topVocabulary(text, 32);
        if (top.empty() || top.size() > 32) {
            state.SkipWithError("unexpected vocabulary size");
            break;
        }
    }
    perWord(state, 80);
}
BENCHMARK(BM_TopVocabulary)->Arg(1'000)->Arg(100'000)->Unit(benchmark::kMicrosecond);

void BM_StreamingWordByWord(benchmark::State& state) {
    std::vector<std::string> spoken;
    const auto entries = dictionary(static_cast<int>(state.range(0)), spoken);
    const auto words = dictation(2'000, spoken);
    // Word by word, the dictionary applies as it does to the whole text.
    const auto whole = parlanto::core::DictionaryMatcher(entries).replace(joined(words) + " ");
    for (auto _ : state) {
        state.PauseTiming();
        // Each pass needs a fresh matcher, as the last one has already been told that its stream
        // ended. Building it is kept off the clock; BM_BuildMatcher measures a build.
        parlanto::core::StreamingDictionaryMatcher matcher(entries);
        state.ResumeTiming();
        std::string streamed;
        for (const auto& word : words) streamed += matcher.process(word + " ", false);
        // The empty call with true ends the stream, so that text still held back can come out
        // before the comparison.
        streamed += matcher.process("", true);
        if (streamed != whole) {
            state.SkipWithError("the stream differs from the whole text");
            break;
        }
    }
    perWord(state, 2'000);
}
BENCHMARK(BM_StreamingWordByWord)->Arg(1'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

void BM_BuildMatcher(benchmark::State& state) {
    std::vector<std::string> spoken;
    const auto entries = dictionary(static_cast<int>(state.range(0)), spoken);
    std::optional<parlanto::core::DictionaryMatcher> matcher;
    // From the second pass on, emplace also destroys the previous matcher, and that time is
    // counted. The last matcher stays for the check below, which needs at least one entry: index 0
    // is spoken and has the replacement "Ersatz0".
    for (auto _ : state) matcher.emplace(entries);
    // The first entry has a replacement.
    if (matcher && matcher->replace(spoken.front()) != "Ersatz0") state.SkipWithError("the first entry is not replaced");
}
BENCHMARK(BM_BuildMatcher)->Arg(1'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

}  // namespace
