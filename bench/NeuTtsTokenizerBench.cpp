// Encoding 10,000 words of English with the NeuTTS byte-level tokenizer over a file of 50,000
// merges: those that build the text's words left to right, then those of made-up words.
// Goal on one core: under 50 ms per 10,000 words.
#include <benchmark/benchmark.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Sonavox/TTS/NeuTts/Tokenizer/NeuTtsBpeTokenizer.hpp"
#include "Sonavox/TTS/Shared/BytesToUnicode.hpp"
#include "bench/MachineLoad.hpp"
#include "tests/support/SafetensorsFile.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace {

// Split on whitespace once and kept for later calls. Punctuation stays attached, so "window," and
// "9:30" count as words with merges of their own.
const std::vector<std::string>& words() {
    static const std::vector<std::string> list = [] {
        std::vector<std::string> all;
        std::istringstream text(
            "The quick brown fox jumps over the lazy dog while everyone watches from the window, and nobody says "
            "anything about the weather today because it's raining again in the city of London. She'll read "
            "the report at 9:30 tomorrow; they've written 1,024 pages since 2019! Would you like another cup of "
            "tea? I don't think we're ready yet, said the engineer, \"but we'll try our best\" before Friday.");
        for (std::string word; text >> word;) all.push_back(word);
        return all;
    }();
    return list;
}

// The stride 7919 is prime and far larger than the list, so the text jumps around it yet reaches
// every word. The largest product, 9999 * 7919, is about 79 million and fits an int.
std::string tenThousandWords() {
    std::string text;
    for (int i = 0; i < 10000; ++i) text += (i ? " " : "") + words()[static_cast<std::size_t>(i * 7919) % words().size()];
    return text;
}

// One symbol per byte, not per character. The cast keeps bytes from 0x80 up from becoming negative
// indices where char is signed.
std::vector<std::string> byteSymbols(const std::string& text) {
    std::vector<std::string> symbols;
    for (const char byte : text) symbols.push_back(sonavox::bytesToUnicode()[static_cast<unsigned char>(byte)]);
    return symbols;
}

// Merges that build each spelled word left to right, the new symbols added to the vocabulary.
void addBuildingMerges(const std::vector<std::string>& symbols, std::vector<std::string>& merges, std::set<std::string>& seen,
                       std::map<std::string, int>& vocab, std::size_t limit) {
    // The symbols must not be empty. For "the" the loop adds the merges "t h" and "th e", and the
    // vocabulary gains "th" and "the".
    std::string prefix = symbols.front();
    for (std::size_t i = 1; i < symbols.size() && merges.size() < limit; ++i) {
        std::string merge = prefix + " " + symbols[i];
        // Extended before the duplicate check, so a word that shares its beginning with an earlier
        // one still goes on to its own merges.
        prefix += symbols[i];
        if (!seen.insert(merge).second) continue;
        merges.push_back(std::move(merge));
        // The size is read before the insertion, so ids stay dense and unique, which the inverse
        // map in the check relies on.
        vocab.emplace(prefix, static_cast<int>(vocab.size()));
    }
}

void neuTtsTokenizer(benchmark::State& state) {
    MachineLoad load(state);
    constexpr std::size_t mergeCount = 50000;
    const testsupport::TemporaryDirectory folder;
    std::map<std::string, int> vocab;
    // The single-byte symbols take the first ids, so any byte can be encoded even where no merge
    // applies.
    for (const auto& character : sonavox::bytesToUnicode()) vocab.emplace(character, static_cast<int>(vocab.size()));
    std::vector<std::string> merges;
    std::set<std::string> seen;
    for (const auto& word : words()) {
        // The text's first word has no space before it and all others do, and the space is part of
        // the merged symbols, so both spellings are needed.
        for (const auto& piece : {word, " " + word}) addBuildingMerges(byteSymbols(piece), merges, seen, vocab, mergeCount);
    }
    const char* const syllables[] = {"ka", "lo", "mi", "ner", "tus", "vel", "dra", "sim", "po", "qua", "ren", "zo", "bli", "gan", "fe", "ho"};
    // The base-16 digits of n, lowest first, choose the syllables: 0 gives " ka", 16 gives "
    // kalo". The size test forces one syllable for n = 0. The limit is also checked within a word,
    // so the count ends at exactly 50,000.
    for (std::size_t n = 0; merges.size() < mergeCount; ++n) {
        std::string madeUp = " ";
        for (std::size_t rest = n; madeUp.size() == 1 || rest > 0; rest /= 16) madeUp += syllables[rest % 16];
        addBuildingMerges(byteSymbols(madeUp), merges, seen, vocab, mergeCount);
    }
    // The added token's id lies far above the vocabulary's, so the two cannot collide.
    const nlohmann::json document = {{"model", {{"type", "BPE"}, {"vocab", vocab}, {"merges", merges}}},
                                     {"added_tokens", {{{"id", 1000000}, {"content", "<|TEXT_PROMPT_START|>"}}}}};
    testsupport::safetensors::writeFile(folder / "tokenizer.json", document.dump());
    // Built before the timed loop, so reading the file is not measured.
    const sonavox::NeuTtsBpeTokenizer tokenizer(folder / "tokenizer.json");
    const std::string text = tenThousandWords();
    std::vector<std::int64_t> ids;
    for (auto _ : state) ids = tokenizer.encode(text);
    state.counters["merges"] = static_cast<double>(merges.size());
    // Every byte's character is in the vocabulary: the tokens spell the text in the byte alphabet,
    // in fewer tokens than bytes since the words' merges apply.
    std::map<std::int64_t, std::string> symbols;
    for (const auto& [symbol, id] : vocab) symbols[id] = symbol;
    std::string spelled;
    // An id outside the vocabulary adds an empty string, which makes the comparison below fail.
    for (const auto id : ids) spelled += symbols[id];
    std::string expected;
    for (const auto& symbol : byteSymbols(text)) expected += symbol;
    if (spelled != expected) state.SkipWithError("the tokens do not spell the text");
    // Fails when tokens average under two bytes each.
    if (ids.size() * 2 > text.size()) state.SkipWithError("the words' merges were not applied");
}

}  // namespace

BENCHMARK(neuTtsTokenizer)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
