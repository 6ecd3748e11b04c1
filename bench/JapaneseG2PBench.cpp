// The Japanese front end over 1,000 sentences of mixed Japanese (kanji words, kana, katakana
// loanwords, numbers, letters, punctuation) with the small test dictionary. Goal: under 100 ms on
// one core.
#include <benchmark/benchmark.h>

#include <algorithm>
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
    // Every kana and kanji is read (none of their UTF-8 lead bytes E3 to E9 is left); the planted words as the tests read them.
    for (const auto& sentence : pool) {
        const auto ipa = g2p.phonemize(sonavox::JapaneseCutlet::foldingHalfWidthForms(sentence));
        const bool unread = std::any_of(ipa.begin(), ipa.end(), [](char c) { return (c & 0xFF) >= 0xE3 && (c & 0xFF) <= 0xE9; });
        if (ipa.empty() || unread || (&sentence == &pool[0] && ipa.find("hombako") == std::string::npos) ||
            (&sentence == &pool[1] && !ipa.starts_with("“ɲiʔpoŋɡo”"))) {
            state.SkipWithError(("wrong reading: " + ipa).c_str());
            return;
        }
    }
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
