// The SentencePiece tokenizer on a vocabulary of 8,000 pieces (letters, the 256 byte pieces and
// whole words): parsing the model file, and encoding 1 MB of English text with it.
// Goal on one core: parsing under 5 ms; encoding at least 1 MB of text per second.
#include <benchmark/benchmark.h>

#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "Sonavox/TTS/PocketTTS/Tokenizer/SentencePieceTokenizer.hpp"
#include "bench/MachineLoad.hpp"
#include "tests/support/SentencePieceModel.hpp"

namespace {

const std::string meta = "\u2581";

// Lower-case dictionary words (wamerican), or made-up ones where the list is missing.
std::vector<std::string> words() {
    std::vector<std::string> list;
    std::ifstream file("/usr/share/dict/american-english");
    for (std::string word; std::getline(file, word) && list.size() < 20000;) {
        if (word.size() > 1 && word.find_first_not_of("abcdefghijklmnopqrstuvwxyz") == std::string::npos) list.push_back(word);
    }
    std::mt19937 random(3);
    while (list.size() < 20000) {
        std::string word;
        for (auto length = 2 + random() % 8; length > 0; --length) word += static_cast<char>('a' + random() % 26);
        list.push_back(word);
    }
    return list;
}

std::string modelFile(const std::vector<std::string>& dictionary) {
    std::vector<std::pair<std::string, float>> pieces = {{"<unk>", 0}, {"<s>", 0}, {"</s>", 0}};
    for (int byte = 0; byte < 256; ++byte) {
        char text[8];
        std::snprintf(text, sizeof text, "<0x%02X>", byte);
        pieces.emplace_back(text, 0);
    }
    for (const char* single : {"\u2581", ",", ".", "'", "a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l", "m",
                               "n", "o", "p", "q", "r", "s", "t", "u", "v", "w", "x", "y", "z"}) {
        pieces.emplace_back(single, -9);
    }
    for (std::size_t index = 0; pieces.size() < 8000; ++index) {
        const auto& word = dictionary[index * 2];
        pieces.emplace_back(index % 3 ? meta + word : word, -2.0f - static_cast<float>(index % 97) * 0.05f);
    }
    return testsupport::sentencepiece::model(pieces);
}

std::string englishText(const std::vector<std::string>& dictionary) {
    std::mt19937 random(5);
    std::string text;
    while (text.size() < 1'000'000) {
        text += dictionary[random() % dictionary.size()];
        text += random() % 9 ? " " : ". ";
    }
    return text;
}

void parseModel(benchmark::State& state) {
    MachineLoad load(state);
    const auto file = modelFile(words());
    std::optional<sonavox::SentencePieceTokenizer> tokenizer;
    for (auto _ : state) benchmark::DoNotOptimize(tokenizer.emplace(file));
    if (tokenizer->pieces().size() != 8000) state.SkipWithError("not 8,000 pieces");
}

void encodeOneMegabyte(benchmark::State& state) {
    MachineLoad load(state);
    const auto dictionary = words();
    const sonavox::SentencePieceTokenizer tokenizer(modelFile(dictionary));
    const auto text = englishText(dictionary);
    std::vector<int> ids;
    for (auto _ : state) benchmark::DoNotOptimize(ids = tokenizer.encode(text));
    // The pieces put back together are the text, its spaces as meta symbols after a leading one.
    std::string joined;
    for (const int id : ids) joined += tokenizer.pieces().at(static_cast<std::size_t>(id)).piece;
    std::string expected;
    for (const char c : " " + text) expected += c == ' ' ? meta : std::string(1, c);
    if (joined != expected) state.SkipWithError("the pieces do not spell the text");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

}  // namespace

BENCHMARK(parseModel)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(encodeOneMegabyte)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
