// The Japanese tokenizer over 10,000 characters of ordinary Japanese prose with Debian's compiled
// IPA dictionary (mecab-ipadic-utf8). Goal: under 50 ms on one core.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

#include "Sonavox/TTS/DozidiZuz/G2P/Japanese/JapaneseTokenizer.hpp"
#include "bench/MachineLoad.hpp"
#include "platform/Foundation/UnicodeScalars.hpp"

namespace {

const std::filesystem::path ipadic = "/var/lib/mecab/dic/ipadic-utf8";

// Sentences of about 40 characters each, 10,000 characters in all.
std::vector<std::string> sentences() {
    const std::vector<std::string> pool{
        "今日は朝から雨が降っていたので、駅までタクシーで行きました。",
        "彼女は毎週末に友達と公園でテニスをして、その後カフェでコーヒーを飲みます。",
        "新しいパソコンを買ったけれど、設定が難しくてまだ使えていません。",
        "東京都の人口は約千四百万人で、日本で最も人口の多い都市です。",
        "子供たちは夏休みに祖父母の家へ遊びに行くのを楽しみにしている。",
        "このレストランの料理はとても美味しいと評判で、いつも予約でいっぱいだ。",
    };
    std::vector<std::string> list;
    std::size_t characters = 0;
    for (std::size_t index = 0; characters < 10000; ++index) {
        const auto& sentence = pool[index % pool.size()];
        characters += platform::foundation::unicodeScalars(sentence).size();
        list.push_back(sentence);
    }
    return list;
}

// Every text comes back whole in its words, and the first sentence in the words MeCab with the same
// dictionary gives it.
bool wordsAreMeCabs(const sonavox::JapaneseTokenizer& tokenizer, const std::vector<std::string>& texts) {
    const std::vector<std::string> firstWords{"今日", "は", "朝", "から", "雨", "が", "降っ", "て", "い", "た",
                                              "ので", "、", "駅", "まで", "タクシー", "で", "行き", "まし", "た", "。"};
    for (const auto& text : texts) {
        std::vector<std::string> surfaces;
        std::string joined;
        for (const auto& word : tokenizer.tokenize(text)) surfaces.push_back(word.surface), joined += word.surface;
        if (joined != text || (&text == &texts.front() && surfaces != firstWords)) return false;
    }
    return true;
}

void tokenizeTenThousandCharacters(benchmark::State& state) {
    if (!std::filesystem::exists(ipadic / "sys.dic")) {
        state.SkipWithError("Debian's mecab-ipadic-utf8 is not installed");
        return;
    }
    MachineLoad load(state);
    const sonavox::JapaneseTokenizer tokenizer(std::make_shared<const sonavox::JapaneseMecabDictionary>(ipadic));
    const auto texts = sentences();
    if (!wordsAreMeCabs(tokenizer, texts)) {
        state.SkipWithError("the tokenizer's words are not MeCab's");
        return;
    }
    for (auto _ : state) {
        for (const auto& text : texts) benchmark::DoNotOptimize(tokenizer.tokenize(text));
    }
}

}  // namespace

BENCHMARK(tokenizeTenThousandCharacters)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
