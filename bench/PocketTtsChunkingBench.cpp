// Chunking English text for PocketTTS with an 8,000-piece vocabulary: a 2,000-word article at
// voice cache positions 0 and 300, and one 400-word sentence without punctuation (the word
// splitting path: one tokenisation per word added).
// Goal on one core: under 20 ms per 1,000 words for the article, under 200 ms for the sentence.
#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "Sonavox/TTS/PocketTTS/Pipeline/PocketTtsTextChunking.hpp"
#include "bench/MachineLoad.hpp"
#include "tests/support/SentencePieceModel.hpp"

namespace {

using namespace sonavox;

// Returns exactly 8,000 words whether or not the system word list exists: if the file cannot be
// opened the loop ends at once, and random words of 2 to 9 letters fill the rest. Timings are
// comparable only between machines with the same list. The fixed seed matters, because the
// vocabulary and the text call this separately and must get the same words.
std::vector<std::string> dictionary() {
    std::vector<std::string> words;
    std::ifstream file("/usr/share/dict/american-english");
    for (std::string word; std::getline(file, word) && words.size() < 8000;) {
        // Skips single letters and entries with capitals, apostrophes or accents.
        if (word.size() > 1 && word.find_first_not_of("abcdefghijklmnopqrstuvwxyz") == std::string::npos) words.push_back(word);
    }
    std::mt19937 random(3);
    while (words.size() < 8000) {
        std::string word;
        for (auto length = 2 + random() % 8; length > 0; --length) word += static_cast<char>('a' + random() % 26);
        words.push_back(word);
    }
    return words;
}

// Builds the vocabulary once, on first use. The word-start mark, 8 punctuation marks and 52
// letters take 61 places, leaving 7,939 for whole words. Words score higher than letters (-2
// against -4), and the letters cover spellings that have no piece of their own.
const SentencePieceTokenizer& tokenizer() {
    static const SentencePieceTokenizer instance = [] {
        std::vector<std::pair<std::string, float>> pieces = {{"\u2581", -3}};
        for (const char* mark : {".", ",", ";", ":", "!", "?", "'", "\""}) pieces.emplace_back(mark, -3);
        for (char letter = 'a'; letter <= 'z'; ++letter) pieces.emplace_back(std::string(1, letter), -4);
        for (char letter = 'A'; letter <= 'Z'; ++letter) pieces.emplace_back(std::string(1, letter), -4);
        const auto words = dictionary();
        for (std::size_t index = 0; pieces.size() < 8000; ++index) pieces.emplace_back("\u2581" + words[index], -2);
        return SentencePieceTokenizer(testsupport::sentencepiece::model(pieces));
    }();
    return instance;
}

std::string text(int wordCount, bool punctuated) {
    const auto words = dictionary();
    std::mt19937 random(11);
    std::string result;
    for (int index = 0; index < wordCount; ++index) {
        if (index) result += ' ';
        // Drawing from the first 4,000 words stays within the 7,939 that have a piece in the
        // vocabulary.
        result += words[random() % 4000];
        // Marks attach to the word without a space, so splitting at whitespace still gives
        // wordCount words, which allWordsChunked relies on. About one word in 14 ends a sentence.
        if (punctuated && random() % 14 == 0) result += ".";
        else if (punctuated && random() % 9 == 0) result += ",";
    }
    return result + ".";
}

// Every word in a chunk, once, and the text in more than one chunk.
bool allWordsChunked(const std::vector<PocketTtsSynthesizer::TextChunk>& chunks, int wordCount) {
    std::size_t words = 0;
    for (const auto& chunk : chunks) {
        std::istringstream stream(chunk.text);
        // Compares the number of words, not their spelling or order.
        words += static_cast<std::size_t>(std::distance(std::istream_iterator<std::string>(stream), std::istream_iterator<std::string>()));
    }
    return chunks.size() > 1 && words == static_cast<std::size_t>(wordCount);
}

void chunkArticle(benchmark::State& state) {
    MachineLoad load(state);
    const auto article = text(2000, true);
    const auto position = state.range(0);
    // The budget depends on the cache position, so the two registered arguments may chunk the same
    // article differently.
    const auto budget = PocketTtsSynthesizer::effectiveMaxTokensPerChunk(512, position);
    std::vector<PocketTtsSynthesizer::TextChunk> chunks;
    for (auto _ : state) {
        // The limit of 50 gives way to the budget when that is smaller.
        chunks = PocketTtsSynthesizer::chunkTextWithMetadata(article, tokenizer(), budget, std::min<std::int64_t>(budget, 50), position,
                                                             PocketTtsLanguage::english);
        benchmark::DoNotOptimize(chunks);
    }
    if (!allWordsChunked(chunks, 2000)) state.SkipWithError("words lost or repeated");
}

void chunkLongSentence(benchmark::State& state) {
    MachineLoad load(state);
    const auto sentence = text(400, false);
    std::vector<PocketTtsSynthesizer::TextChunk> chunks;
    for (auto _ : state) {
        // Every word takes at least one token, so 400 words cannot fit a budget of 60 and the
        // sentence has to be split between words.
        chunks = PocketTtsSynthesizer::chunkTextWithMetadata(sentence, tokenizer(), 60, 50, 0, PocketTtsLanguage::english);
        benchmark::DoNotOptimize(chunks);
    }
    if (!allWordsChunked(chunks, 400)) state.SkipWithError("words lost or repeated");
}

}  // namespace

// The arguments are the cache positions read through state.range(0). CPU time covers the whole
// process, while wall time decides the iteration count.
BENCHMARK(chunkArticle)->Arg(0)->Arg(300)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(chunkLongSentence)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
