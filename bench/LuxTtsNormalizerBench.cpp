// 10,000 words of English with numbers, money, fractions, percentages, ordinals and abbreviations,
// normalised for the LuxTTS phonemiser, and a phoneme string of the same length tokenised.
// Goal: both under 50 ms on one core.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "Sonavox/TTS/LuxTts/LuxTtsEnglishNormalizer.hpp"
#include "Sonavox/TTS/LuxTts/LuxTtsTokenizer.hpp"
#include "bench/MachineLoad.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace {

using namespace sonavox;

// Times the normalizer and the tokenizer separately on generated input. normalize() gets its text
// from englishText(), which cycles through 29 words until it has 10,000; tokenize() writes a
// ten-symbol table to disk, loads the tokenizer from it and encodes a repeated phoneme phrase.
// Input is built before the timed loops, and both benchmarks check their output, so a wrong result
// ends as an error instead of passing as a fast one.
std::string englishText() {
    // The pound amount is split into two literals because a hex escape swallows the hex digits
    // after it: joined, A3300 would be read as one escape, too large for a char.
    const std::vector<std::string> words{"Dr.",    "Smith", "paid", "$12.50", "for",   "1,250", "apples", "on",
                                         "the",    "21st",  "of",   "May",    "1984,", "about", "12.5%",  "or",
                                         "3/4",    "of",    "his",  "\xE2\x80\x9Csavings\xE2\x80\x9D", "at", "St.",
                                         "Mary's", "Co.",   "in",   "2024...", "and",  "\xC2\xA3" "300", "more"};
    std::string text;
    for (int i = 0; i < 10000; ++i) {
        text += words[static_cast<std::size_t>(i) % words.size()];
        text += ' ';
    }
    return text;
}

void normalize(benchmark::State& state) {
    MachineLoad load(state);
    const std::string text = englishText();
    std::size_t length = 0;
    for (auto _ : state) {
        const auto normalized = LuxTtsEnglishNormalizer::normalize(text);
        length = normalized.size();
        benchmark::DoNotOptimize(normalized.data());
    }
    const auto normalized = LuxTtsEnglishNormalizer::normalize(text);
    // The search goes byte by byte: \xC2 is the lead byte of the pound sign, while the curly
    // quotes start with \xE2 and do not trip it.
    if (normalized.find_first_of("0123456789$%\xC2") != std::string::npos || normalized.find("nineteen eighty-four") == std::string::npos ||
        normalized.find("three quarters") == std::string::npos) {
        state.SkipWithError("numbers, money or fractions left unspoken");
    }
    state.counters["output_bytes"] = static_cast<double>(length);
}

void tokenize(benchmark::State& state) {
    MachineLoad load(state);
    const testsupport::TemporaryDirectory folder;
    // The position in this array becomes the id in tokens.txt, so reordering it changes the
    // expected ids below: ə is 5, ŋ is 8.
    const std::string symbols[] = {"_", " ", "a", "b", "d", "\xC9\x99", "\xCA\x83", "\xCB\x88", "\xC5\x8B", "."};
    {
        // Leaving this block closes the stream, so the table is flushed before the tokenizer reads
        // it.
        std::ofstream file(folder / "tokens.txt");
        for (std::size_t id = 0; id < std::size(symbols); ++id) file << symbols[id] << '\t' << id << '\n';
    }
    const LuxTtsTokenizer tokenizer(folder / "tokens.txt");
    std::string phonemes;
    for (int i = 0; i < 10000; ++i) phonemes += "d\xC9\x99 \xCB\x88" "ab\xCA\x83\xC5\x8B. ";
    // Each repetition is the ids of d ə ␠ ˈ a b ʃ ŋ . ␠
    const std::vector<std::int64_t> repetition{4, 5, 1, 7, 2, 3, 6, 8, 9, 1};
    std::size_t count = 0;
    for (auto _ : state) {
        const auto ids = tokenizer.tokenIds(phonemes);
        count = ids.size();
        benchmark::DoNotOptimize(ids.data());
        // The count is tested first, so ids.end() - 10 is formed only when 100,000 ids are there.
        if (count != 10000 * repetition.size() || !std::equal(repetition.begin(), repetition.end(), ids.end() - 10)) {
            state.SkipWithError("wrong token ids");
            break;
        }
    }
    state.counters["ids"] = static_cast<double>(count);
}

}  // namespace

BENCHMARK(normalize)->Unit(benchmark::kMillisecond);
BENCHMARK(tokenize)->Unit(benchmark::kMillisecond);
