// The English lexicon cache loading a generated "us_lexicon_cache.json" of 200,000 words (about
// the published file's size) and keeping the tokens of a 180-symbol set. Goal: under 0.5 s per
// load on one core. The figure is a load in a running process; the very first load of a fresh
// process also pays for faulting in its memory (about 0.8 s in all on a busy virtual machine).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include "Sonavox/TTS/Shared/LexiconAssetCache.hpp"
#include "bench/MachineLoad.hpp"
#include "bench/QuietLog.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace {

// 180 symbols: ASCII letters and marks, then IPA letters from U+0250 on.
std::vector<std::string> symbols() {
    std::vector<std::string> list;
    for (char letter = 'A'; letter <= 'Z'; ++letter) list.emplace_back(1, letter);
    for (char letter = 'a'; letter <= 'z'; ++letter) list.emplace_back(1, letter);
    for (char32_t scalar = 0x0250; list.size() < 200; ++scalar) {
        list.push_back({static_cast<char>(0xC0 | (scalar >> 6)), static_cast<char>(0x80 | (scalar & 0x3F))});
    }
    return list;
}

std::string token(const std::string& symbol) { return "\"" + symbol + "\""; }

void writeLexicon(const std::filesystem::path& file, const std::vector<std::string>& symbols) {
    std::mt19937 random(5);
    std::ofstream out(file, std::ios::binary);
    auto entry = [&](int index) {
        std::string word = "w";
        for (int value = index; value > 0; value /= 26) word += static_cast<char>('a' + value % 26);
        std::string line = "\"" + word + "\": [";
        const int length = 3 + static_cast<int>(random() % 8);
        for (int position = 0; position < length; ++position) {
            line += (position ? ", " : "") + token(symbols[random() % symbols.size()]);
        }
        return line + "]";
    };
    out << "{\"lower\": {";
    for (int index = 0; index < 200000; ++index) out << (index ? ",\n" : "") << entry(index);
    out << "}, \"caseSensitive\": {";
    for (int index = 0; index < 2000; ++index) out << (index ? ",\n" : "") << entry(index);
    out << "}}";
}

void loadAndFilter(benchmark::State& state) {
    MachineLoad load(state);
    const QuietLog quiet;
    const testsupport::TemporaryDirectory folder;
    const auto all = symbols();
    writeLexicon(folder / "us_lexicon_cache.json", all);
    const std::unordered_set<std::string> allowed(all.begin(), all.begin() + 180);
    std::unique_ptr<sonavox::LexiconAssetCache> cache;
    for (auto _ : state) {
        cache = std::make_unique<sonavox::LexiconAssetCache>();
        cache->ensureLoaded(folder.path(), allowed);
        benchmark::DoNotOptimize(cache.get());
    }
    const auto lexicons = cache->lexicons();
    const auto kept = [&](const auto& words) {
        return std::ranges::all_of(words, [&](const auto& entry) {
            return std::ranges::all_of(entry.second, [&](const auto& token) { return allowed.contains(token); });
        });
    };
    if (lexicons.word.size() != 200000 || lexicons.caseSensitive.size() != 2000 || !kept(lexicons.word) || !kept(lexicons.caseSensitive)) {
        state.SkipWithError("words lost or tokens outside the set kept");
    }
}

}  // namespace

BENCHMARK(loadAndFilter)->MinTime(2)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
