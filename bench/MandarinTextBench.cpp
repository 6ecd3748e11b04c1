// The Mandarin text pieces: the number normaliser over 10,000 sentences with dates, times,
// amounts, percentages and plain numbers (goal: under 100 ms on one core), and the parse of a
// generated "pinyin_phrases.bin" of 400,000 records (goal: under 300 ms on one core).
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "Sonavox/TTS/DozidiZuz/G2P/Mandarin/MandarinNumberNormalizer.hpp"
#include "Sonavox/TTS/DozidiZuz/G2P/Mandarin/MandarinPinyinDict.hpp"
#include "bench/MachineLoad.hpp"
#include "tests/support/PinyinDictionaryFiles.hpp"

namespace {

// Times two independent pieces on generated data: number normalisation of short sentences, and the
// parse of a binary phrase file held in memory. sentences() rotates through five patterns, 2,000
// sentences of each, the last without any digits. phraseFile() builds its records from a fixed
// seed, so repeated runs parse the same bytes. Both benchmarks check the outcome inside the loop
// and stop at the first wrong one.
std::vector<std::string> sentences() {
    std::vector<std::string> list;
    for (int index = 0; index < 10000; ++index) {
        const auto n = std::to_string(index);
        switch (index % 5) {
        // The remainders keep the date valid: months run from 1 to 12 and days stop at 28, which
        // any month has. Index 55 gives month 8, day 28.
        case 0: list.push_back("会议定于2024年" + std::to_string(index % 12 + 1) + "月" + std::to_string(index % 28 + 1) + "日下午3:30举行"); break;
        case 1: list.push_back("这本书的价格是￥" + n + ".50，比去年贵了12%"); break;
        case 2: list.push_back("我们班有" + n + "个学生，其中1/3是女生"); break;
        case 3: list.push_back("他在1990年代花了$" + n + "买了一台电脑"); break;
        default: list.push_back("今天天气很好，我们去公园散步吧"); break;
        }
    }
    return list;
}

void normalizeSentences(benchmark::State& state) {
    MachineLoad load(state);
    const auto texts = sentences();
    for (auto _ : state) {
        // |= does not short-circuit, so the remaining sentences are still normalised after a digit
        // is found, and using the result keeps the calls from being optimised away.
        bool digits = false;
        for (const auto& text : texts)
            digits |= sonavox::MandarinNumberNormalizer::normalize(text).find_first_of("0123456789") != std::string::npos;
        if (digits) {
            state.SkipWithError("digits left in a normalised sentence");
            break;
        }
    }
}

std::string phraseFile() {
    const std::vector<std::string> hanzi{"中", "国", "人", "民", "银", "行", "长", "城", "天", "气", "公", "园", "学", "生"};
    const std::vector<std::string> syllables{"zhōng", "guó", "rén", "mín", "yín", "háng", "cháng", "chéng", "tiān", "qì"};
    std::mt19937 random(3);
    std::vector<testsupport::PinyinPhraseRecord> records;
    records.reserve(400000);
    for (int index = 0; index < 400000; ++index) {
        testsupport::PinyinPhraseRecord record;
        // Two to four characters, with one syllable drawn for each. The syllables are picked
        // independently and are not the characters' real readings.
        const int length = 2 + static_cast<int>(random() % 3);
        for (int position = 0; position < length; ++position) {
            record.key += hanzi[random() % hanzi.size()];
            record.syllables.push_back(syllables[random() % syllables.size()]);
        }
        // The index makes the key unique. Fourteen characters in lengths of 2 to 4 give only 196 +
        // 2,744 + 38,416 = 41,356 different keys, so without it duplicates would merge in the map
        // and the count of 400,000 would fail.
        record.key += std::to_string(index);
        records.push_back(std::move(record));
    }
    return testsupport::pinyinPhrasesFile(records);
}

void parsePhrases(benchmark::State& state) {
    MachineLoad load(state);
    const auto file = phraseFile();
    for (auto _ : state) {
        auto phrases = sonavox::MandarinPinyinDict::parsePhrases(file);
        if (phrases.size() != 400000) {
            state.SkipWithError("wrong phrase count");
            break;
        }
        // Freeing the map is not part of the parse.
        state.PauseTiming();
        phrases = {};
        state.ResumeTiming();
    }
}

}  // namespace

BENCHMARK(normalizeSentences)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(parsePhrases)->MinTime(2)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
