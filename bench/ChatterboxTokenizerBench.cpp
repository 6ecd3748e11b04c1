// Encoding 10,000 words of mixed English, French and German text with the grapheme tokenizer and
// with the byte-level tokenizer, each over a vocabulary of 2,000 merges that build the words.
// Goal on one core: under 50 ms per 10,000 words each.
#include <benchmark/benchmark.h>

#include <map>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Sonavox/TTS/Chatterbox/Nano/ChatterboxNanoTokenizer.hpp"
#include "Sonavox/TTS/Chatterbox/Tokenizer/ChatterboxTokenizer.hpp"
#include "Sonavox/TTS/Shared/BytesToUnicode.hpp"
#include "bench/MachineLoad.hpp"
#include "platform/Foundation/CaseMapping.hpp"
#include "platform/Foundation/Normalization.hpp"
#include "tests/support/SafetensorsFile.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace {

namespace st = testsupport::safetensors;

// Builds vocabularies and merge lists from a small multilingual word list, writes them as
// tokenizer files, and times two tokenizers on a long text drawn from the same words. Each
// benchmark splits the words into symbols the way its tokenizer is expected to see them, gives
// every symbol an id, and derives merges that rebuild the words. After the timed loop the last ids
// are turned back into text through the vocabulary and compared with the normalized input, so a
// tokenizer that loses or alters a symbol fails instead of merely looking fast. The list is split
// once and keeps repeated words.
const std::vector<std::string>& words() {
    static const std::vector<std::string> list = [] {
        std::vector<std::string> all;
        std::istringstream text(
            "the quick brown fox jumps over the lazy dog while everyone watches from the window and nobody says "
            "anything about the weather today because it is raining again in the city of London "
            "le renard brun rapide saute par dessus le chien paresseux pendant que tout le monde regarde depuis la "
            "fen\u00eatre et personne ne dit rien \u00e0 propos du temps aujourd'hui parce qu'il pleut encore \u00e0 Paris "
            "\u00e9t\u00e9 h\u00f4pital fran\u00e7ais na\u00efve c\u0153ur "
            "der schnelle braune Fuchs springt \u00fcber den faulen Hund w\u00e4hrend alle aus dem Fenster schauen "
            "und niemand etwas \u00fcber das Wetter sagt weil es heute wieder in M\u00fcnchen regnet Stra\u00dfe "
            "gr\u00f6\u00dfer M\u00e4dchen \u00fcberall sch\u00f6n, wirklich! Really? Vraiment: oui; 42 1999 3.14");
        for (std::string word; text >> word;) all.push_back(word);
        return all;
    }();
    return list;
}

std::string tenThousandWords() {
    std::string text;
    // 7,919 is prime and the list is far shorter, so the stride reaches every word before the
    // sequence repeats, in a scattered order. The largest product, 9,999 x 7,919 = 79,184,081,
    // still fits an int.
    for (int i = 0; i < 10000; ++i) text += (i ? " " : "") + words()[static_cast<std::size_t>(i * 7919) % words().size()];
    return text;
}

// Merges that build each distinct word left to right, up to `limit`.
std::vector<std::string> buildingMerges(const std::vector<std::vector<std::string>>& spelled, std::map<std::string, int>& vocab,
                                        std::size_t limit) {
    // Each word needs at least one symbol, because the first one starts the prefix. The symbols t,
    // h, e give the merges "t h" and "th e" and add "th" and "the" to the vocabulary. Order
    // matters, as byte-pair encoding prefers earlier merges and "th e" can apply only once "th"
    // exists.
    std::vector<std::string> merges;
    std::map<std::string, bool> seen;
    for (const auto& symbols : spelled) {
        std::string prefix = symbols.front();
        for (std::size_t i = 1; i < symbols.size() && merges.size() < limit; ++i) {
            const std::string merge = prefix + " " + symbols[i];
            // The prefix has to grow before the duplicate test; otherwise a word sharing its
            // beginning with an earlier one would continue from too short a prefix.
            prefix += symbols[i];
            if (seen[merge]) continue;
            seen[merge] = true;
            merges.push_back(merge);
            // The size is read before the insertion, so a new string takes the next number, and
            // one already present keeps its id and uses none up.
            vocab.emplace(prefix, static_cast<int>(vocab.size()));
        }
    }
    // Fillers such as "q0 z" bring the list to full length without ever applying: no word contains
    // q followed by a digit, so their left side is never built.
    for (std::size_t filler = 0; merges.size() < limit; ++filler) merges.push_back("q" + std::to_string(filler) + " z");
    return merges;
}

// The vocabulary's strings of the ids, one after the other.
std::string spelling(std::span<const std::int64_t> ids, const std::map<std::string, int>& vocab) {
    std::map<std::int64_t, std::string> symbols;
    // When two strings share an id, the one later in byte order wins. In the grapheme vocabulary
    // "[de]" and "t" both have id 3, and "t" sorts after "[", so 3 reads back as "t".
    for (const auto& [symbol, id] : vocab) symbols[id] = symbol;
    std::string text;
    // An id outside the vocabulary adds an empty string, which then shows up as missing text in
    // the comparison.
    for (const auto id : ids) text += symbols[id];
    return text;
}

std::vector<std::string> split(const std::string& piece, bool byScalar) {
    std::vector<std::string> symbols;
    for (const char byte : piece) {
        if (byScalar) {
            // Bytes of the form 10xxxxxx continue a UTF-8 character, and any other byte starts a
            // new symbol. The combining acute accent, 0xCC 0x81, thus stays one symbol. The empty
            // test keeps back() valid should a piece begin with a continuation byte.
            if ((static_cast<unsigned char>(byte) & 0xC0) != 0x80 || symbols.empty()) symbols.emplace_back();
            symbols.back() += byte;
        } else {
            // The cast matters where char is signed: bytes from 0x80 up would otherwise be
            // negative indices.
            symbols.push_back(sonavox::bytesToUnicode()[static_cast<unsigned char>(byte)]);
        }
    }
    return symbols;
}

void graphemeTokenizer(benchmark::State& state) {
    MachineLoad load(state);
    const testsupport::TemporaryDirectory folder;
    std::map<std::string, int> vocab = {{"[UNK]", 1}, {"[SPACE]", 2}, {"[de]", 3}};
    std::vector<std::vector<std::string>> spelled;
    for (const auto& word : words()) {
        // Decomposition turns "é" into "e" and a combining accent, two symbols. The check after
        // the loop folds the text in the same way, so both sides are spelled in one alphabet.
        const auto symbols = split(platform::foundation::nfkd(platform::foundation::lowercased(word)), true);
        for (const auto& symbol : symbols) vocab.emplace(symbol, static_cast<int>(vocab.size()));
        spelled.push_back(symbols);
    }
    const auto merges = buildingMerges(spelled, vocab, 2000);
    nlohmann::json document = {{"model", {{"vocab", vocab}, {"merges", merges}}},
                               {"added_tokens", {{{"id", 1}, {"content", "[UNK]"}}, {{"id", 2}, {"content", "[SPACE]"}}, {{"id", 3}, {"content", "[de]"}}}}};
    st::writeFile(folder / "tokenizer.json", document.dump());
    const sonavox::ChatterboxTokenizer tokenizer(folder / "tokenizer.json");
    const std::string text = tenThousandWords();
    std::vector<std::int64_t> ids;
    // Punctuation normalization is part of the measured time, here and in the byte-level
    // benchmark.
    for (auto _ : state) ids = tokenizer.encode(sonavox::ChatterboxTokenizer::puncNorm(text), "de");
    // Every symbol of the text is in the vocabulary: after the language tag (whose id the first
    // letter shares) the tokens spell the text.
    std::string expected;
    for (const char c : platform::foundation::nfkd(platform::foundation::lowercased(sonavox::ChatterboxTokenizer::puncNorm(text))))
        expected += c == ' ' ? std::string("[SPACE]") : std::string(1, c);
    // The first id must be the language tag's; it is cut off before spelling, since id 3 would
    // otherwise read as an extra "t".
    if (ids.empty() || ids.front() != 3 || spelling(std::span(ids).subspan(1), vocab) != expected)
        state.SkipWithError("the tokens do not spell the text");
}

void byteLevelTokenizer(benchmark::State& state) {
    MachineLoad load(state);
    const testsupport::TemporaryDirectory folder;
    std::map<std::string, int> vocab;
    for (const auto& character : sonavox::bytesToUnicode()) vocab.emplace(character, static_cast<int>(vocab.size()));
    std::vector<std::vector<std::string>> spelled;
    // The space in front becomes each word's first symbol, because words inside the text follow a
    // space and the merges have to start from it.
    for (const auto& word : words()) spelled.push_back(split(" " + word, false));
    const auto merges = buildingMerges(spelled, vocab, 2000);
    std::string mergesText = "#version: 0.2\n";
    for (const auto& merge : merges) mergesText += merge + "\n";
    st::writeFile(folder / "vocab.json", nlohmann::json(vocab).dump());
    st::writeFile(folder / "merges.txt", mergesText);
    // These ids lie far above the others: the byte symbols and at most 2,000 merged strings are
    // numbered consecutively from 0.
    st::writeFile(folder / "added_tokens.json", R"({"<|endoftext|>": 50256, "[laugh]": 50257, "[sigh]": 50258})");
    const sonavox::ChatterboxNanoTokenizer tokenizer(folder / "vocab.json", folder / "merges.txt", folder / "added_tokens.json");
    const std::string text = tenThousandWords();
    std::vector<std::int64_t> ids;
    for (auto _ : state) ids = tokenizer.encode(sonavox::ChatterboxNanoTokenizer::puncNorm(text));
    // Every byte is in the vocabulary: the tokens spell the text in the byte alphabet.
    std::string expected;
    for (const char byte : sonavox::ChatterboxNanoTokenizer::puncNorm(text))
        expected += sonavox::bytesToUnicode()[static_cast<unsigned char>(byte)];
    if (spelling(ids, vocab) != expected) state.SkipWithError("the tokens do not spell the text");
}

}  // namespace

BENCHMARK(graphemeTokenizer)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(byteLevelTokenizer)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
