// The Japanese front end over 1,000 sentences of mixed Japanese (kanji words, kana, katakana
// loanwords, numbers, letters, punctuation) with the small test dictionary. Goal: under 100 ms on
// one core.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "Sonavox/TTS/DozidiZuz/G2P/Japanese/JapaneseG2P.hpp"
#include "bench/MachineLoad.hpp"
#include "tests/support/JapaneseAssetFolder.hpp"
#include "tests/support/MecabDictionaryFiles.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace {

void phonemizeThousandSentences(benchmark::State& state) {
    MachineLoad load(state);
    testsupport::TemporaryDirectory folder;
    testsupport::writeJapaneseDictionary(folder.path());
    testsupport::writeMecabFile(folder / "ja_words.txt", "本箱\n日本語\n切って\n");
    sonavox::JapaneseG2P g2p(folder.path());
    const std::vector<std::string> pool{
        "東京の本箱にコーヒーを2〜3杯こぼしてしまいました。",
        "「日本語」は、きゃっきゃとさんぽするねこのようです！",
        "ヴァイオリンとピアノで1,234曲をえんそうしました。",
        "切ってください、abcの箱は（本）だけです。",
        "ｶﾀｶﾅもﾊﾟｿｺﾝでかんたんにかけますか？",
    };
    std::vector<std::string> sentences;
    for (int index = 0; index < 1000; ++index) sentences.push_back(pool[static_cast<std::size_t>(index) % pool.size()]);
    for (auto _ : state) {
        for (const auto& sentence : sentences) {
            benchmark::DoNotOptimize(g2p.phonemize(sonavox::JapaneseCutlet::foldingHalfWidthForms(sentence)));
        }
    }
}

}  // namespace

BENCHMARK(phonemizeThousandSentences)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
