// 1,000 sentences per language resolved by the Kokoro manager's Mandarin, Japanese, Spanish and
// French text paths, with their pipelines warm: Mandarin over a small pinyin dictionary with jieba
// tables (no g2pW), Japanese over the test dictionary, Spanish and French over small lexicons with
// the coded multilingual model answering French words the lexicon lacks. Reports the time per
// sentence outside model predictions (the French fallback's calls are timed and taken out; warm,
// its answers are cached). Goal: under 1 ms per sentence on one core.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <fstream>

#include "Sonavox/TTS/DozidiZuz/DozidiZuzManager.hpp"
#include "Sonavox/TTS/DozidiZuz/G2P/Mandarin/MandarinJiebaHmmTables.hpp"
#include "Sonavox/TTS/DozidiZuz/Pipeline/DozidiZuzModelStore.hpp"
#include "Sonavox/TTS/G2P/G2PModel.hpp"
#include "bench/MachineLoad.hpp"
#include "bench/QuietLog.hpp"
#include "platform/Foundation/UnicodeScalars.hpp"
#include "tests/support/CodedG2P.hpp"
#include "tests/support/CodedKokoro.hpp"
#include "tests/support/JapaneseAssetFolder.hpp"
#include "tests/support/PinyinDictionaryFiles.hpp"
#include "tests/support/SandboxedHome.hpp"

namespace {

using namespace sonavox;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The multilingual model with the time spent in it summed up.
class TimedMultilingual : public MultilingualG2PModel {
public:
    using MultilingualG2PModel::MultilingualG2PModel;

    // Runs the base class's lookup unchanged and adds its wall time to the running sum. The sum is
    // never reset here; whoever measures must zero it first.
    std::optional<std::vector<std::string>> phonemize(const std::string& word, MultilingualG2PLanguage language) override {
        const auto start = Clock::now();
        auto tokens = MultilingualG2PModel::phonemize(word, language);
        seconds += std::chrono::duration<double>(Clock::now() - start).count();
        return tokens;
    }

    // Seconds spent in phonemize since the last reset. frontEnds zeroes it before each language's
    // pass and subtracts it afterwards.
    double seconds = 0;
};

// The parent folders come first because an ofstream does not create them. An existing file is
// replaced.
void writeFile(const fs::path& file, const std::string& contents) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << contents;
}

// Builds 1,000 repeatable sentences by stepping through the word list, 7 places per sentence and
// 13 per word, wrapping at its end. With the twelve French words, sentence 0 is "le chat est sur
// la, table maison jardin rouge petit garçon, mange 1900.". The word list must not be empty, as
// its size is the divisor.
std::vector<std::string> sentences(const std::vector<std::string>& words, const std::string& separator,
                                   const std::string& end, int wordsPerSentence) {
    std::vector<std::string> all;
    for (int s = 0; s < 1000; ++s) {
        std::string sentence;
        for (int w = 0; w < wordsPerSentence; ++w) {
            // No separator before the first word; a comma goes before the 6th, 12th, 18th and so
            // on. With an empty separator, as for Mandarin and Japanese, the words run together
            // and the comma stands alone.
            if (w) sentence += (w % 6 == 5) ? "," + separator : separator;
            sentence += words[static_cast<std::size_t>(s * 7 + w * 13) % words.size()];
        }
        // Every tenth sentence ends in a number, 1900, 1910 and so on up to 2890, so that number
        // reading is part of the measured work.
        if (s % 10 == 0) sentence += separator + std::to_string(1900 + s);
        all.push_back(sentence + end);
    }
    return all;
}

// Writes the Mandarin dictionaries and jieba tables under the repository. At least four characters
// are needed, since the two phrases are made of the first four, and each string should be a single
// character: only its first scalar is entered.
void writeMandarin(const fs::path& repository, const std::vector<std::string>& characters) {
    std::vector<testsupport::PinyinSingleRecord> singles;
    std::unordered_map<std::string, std::vector<double>> emit;
    const std::vector<std::string> syllables{"bā", "pí", "mǎ", "fù", "dé", "tā", "nǐ", "lè", "gē", "kǒu", "hǎo", "jiā"};
    for (std::size_t i = 0; i < characters.size(); ++i) {
        const auto scalar = platform::foundation::unicodeScalars(characters[i]).front();
        // The twelve syllables are dealt out in turn, so the 13th character gets "bā" again. The
        // readings need not be the real ones, as the warm-up check only looks for characters left
        // unread.
        singles.push_back({static_cast<std::uint32_t>(scalar), {syllables[i % syllables.size()]}});
        // One score for each of the four states; the first varies with the position (-1, -2, -3,
        // then -1 again), so the characters do not all score alike.
        emit[characters[i]] = {-1.0 - static_cast<double>(i % 3), -2, -1.5, -1};
    }
    // Numerals get a reading as well, for the numbers that end every tenth sentence once they are
    // spelled out in characters.
    for (const auto* digit : {"零", "一", "二", "三", "四", "五", "六", "七", "八", "九", "十", "百", "千", "万"}) {
        singles.push_back({static_cast<std::uint32_t>(platform::foundation::unicodeScalars(digit).front()), {"yī"}});
    }
    writeFile(repository / "g2p" / "pinyin_single.bin", testsupport::pinyinSinglesFile(singles));
    writeFile(repository / "g2p" / "pinyin_phrases.bin",
              testsupport::pinyinPhrasesFile({{characters[0] + characters[1], {"bā", "pí"}},
                                              {characters[2] + characters[3], {"mǎ", "fù"}}}));
    // States 0 and 1 lead cheaply (-0.5) to 1 or 2, and states 2 and 3 to 0 or 3; every other step
    // costs -5.
    const MandarinJiebaHmmTables tables({-1, -2, -3, -0.5}, {{{-5, -0.5, -0.5, -5}, {-5, -0.5, -0.5, -5}, {-0.5, -5, -5, -0.5}, {-0.5, -5, -5, -0.5}}},
                                        emit);
    const auto files = tables.encoded();
    writeFile(repository / "g2p" / "jieba_hmm_start.bin", files.start);
    writeFile(repository / "g2p" / "jieba_hmm_trans.bin", files.trans);
    writeFile(repository / "g2p" / "jieba_hmm_emit.bin", files.emit);
    writeFile(repository / "g2pw" / "g2pw.mlmodelc" / "coremldata.bin", "description");
}

void frontEnds(benchmark::State& state) {
    MachineLoad load(state);
    const QuietLog quiet;
    const testsupport::SandboxedHome home;
    const auto shared = home.cacheHome() / "sonavox" / "Models" / "kokoro";
    const auto models = home.temporary() / "Models";
    testsupport::CodedG2P::writeMultilingual(shared);
    // Six of the twelve French words are listed. The other six ("maison", "jardin", "rouge",
    // "petit", "garçon", "mange") are left to the multilingual model.
    writeFile(shared / "fr_lexicon_cache.json",
              R"({"lower": {"le": ["lə"], "chat": ["ʃa"], "est": ["ɛ"], "sur": ["syʁ"], "la": ["la"], "table": ["tabl"]}})");
    writeFile(shared / "es_lexicon_cache.json", R"({"lower": {"méxico": ["mˈexiko"]}})");
    const std::vector<std::string> hanzi{"八", "皮", "马", "父", "德", "他", "你", "乐", "哥", "口", "好", "家", "行", "人",
                                         "大", "小", "山", "水", "天", "地"};
    const auto mandarinRepository = testsupport::CodedKokoro().writeRepository(models, DozidiZuzVariant::mandarin);
    // Goes into the folder that writeRepository has just returned, so the stage set has to be
    // written first.
    writeMandarin(mandarinRepository, hanzi);
    const auto japaneseRepository = models / folderName(repo(DozidiZuzVariant::japanese));
    fs::create_directories(japaneseRepository / "g2p");
    testsupport::writeJapaneseDictionary(japaneseRepository / "g2p");
    writeFile(japaneseRepository / "g2p" / "ja_words.txt", "東京\n");

    // Both models are declared before the managers that are given them, so they are destroyed
    // after those managers.
    TimedMultilingual multilingual(shared);
    G2PModel english(shared);
    const struct {
        const char* name;
        DozidiZuzVariant variant;
        std::vector<std::string> texts;
    } languages[] = {
        {"mandarin", DozidiZuzVariant::mandarin, sentences(hanzi, "", "。", 24)},
        {"japanese", DozidiZuzVariant::japanese,
         sentences({"東京", "の", "本箱", "は", "日本語", "で", "ねこ", "が", "カタカナ", "切って"}, "", "。", 12)},
        {"spanish", DozidiZuzVariant::spanish,
         sentences({"la", "casa", "de", "México", "tiene", "un", "jardín", "muy", "grande", "y", "bonito", "con", "árboles"},
                   " ", ".", 12)},
        {"french", DozidiZuzVariant::french,
         sentences({"le", "chat", "est", "sur", "la", "table", "maison", "jardin", "rouge", "petit", "garçon", "mange"},
                   " ", ".", 12)},
    };
    // Kept in the order of the languages array: the timed loop and the counters use one index for
    // the managers, the languages and the sums.
    std::vector<std::unique_ptr<DozidiZuzManager>> managers;
    for (const auto& language : languages) {
        auto store = std::make_shared<DozidiZuzModelStore>(models, DozidiZuzComputeUnits::cpuOnly, language.variant,
                                                           DozidiZuzModelStore::ModelLoader{}, multilingual);
        managers.push_back(std::make_unique<DozidiZuzManager>(language.variant, std::nullopt, store, english));
        // Each text is resolved and checked once here, untimed, so the measured loop does nothing
        // but resolve.
        for (const auto& text : language.texts) {  // warm
            const auto resolution = managers.back()->resolveFrontend(text);
            // Every sentence read: no character of the Mandarin text left (its phonemes are bopomofo),
            // no kana or kanji in the Japanese ones (UTF-8 lead bytes E3 to E9), and the lexicons'
            // planted words as they spell them (stress marks aside, which the phrase moves).
            const auto& phonemes = resolution.phonemes;
            std::string unstressed;
            // Copies everything between stress marks. "ˈ" takes two bytes in UTF-8, hence the step
            // of 2: "mˈexiko" gives "m", then "exiko". The min turns "not found" into the end of
            // the string; npos + 2 would wrap round to 1 and the loop would start over.
            for (std::size_t at = 0, mark; at < phonemes.size(); at = mark + 2) {
                mark = std::min(phonemes.find("ˈ", at), phonemes.size());
                unstressed.append(phonemes, at, mark - at);
            }
            // Mandarin needs its own test because bopomofo letters also begin with byte E3 and
            // would be taken for kana. The mask makes the byte comparison work where char is
            // signed; IPA letters such as "ʃ" (CA 83) lie below the range.
            const bool unread =
                language.variant == DozidiZuzVariant::mandarin
                    ? std::any_of(hanzi.begin(), hanzi.end(), [&](const auto& h) { return phonemes.find(h) != std::string::npos; })
                    : std::any_of(phonemes.begin(), phonemes.end(), [](char c) { return (c & 0xFF) >= 0xE3 && (c & 0xFF) <= 0xE9; });
            // Holds trivially for a text without the word, so both plants can be tested on every
            // language's sentences.
            const auto plants = [&](const char* word, const char* ipa) {
                return text.find(word) == std::string::npos || unstressed.find(ipa) != std::string::npos;
            };
            if (!resolution.normalizedText || resolution.phonemes.empty() || unread || !plants("México", "mexiko") ||
                !plants(" chat", "ʃa")) {
                state.SkipWithError(("wrong phonemes for " + text + ": " + resolution.phonemes).c_str());
                return;
            }
        }
    }
    std::vector<double> outside(managers.size());
    for (auto _ : state) {
        for (std::size_t i = 0; i < managers.size(); ++i) {
            // Reset per language, so that the subtraction below removes only the model time spent
            // within this language's own pass.
            multilingual.seconds = 0;
            const auto start = Clock::now();
            for (const auto& text : languages[i].texts) benchmark::DoNotOptimize(managers[i]->resolveFrontend(text));
            outside[i] += std::chrono::duration<double>(Clock::now() - start).count() - multilingual.seconds;
        }
    }
    for (std::size_t i = 0; i < managers.size(); ++i) {
        // Seconds to microseconds, over all passes and sentences: 1.5 s outside the model in 3
        // passes of 1,000 sentences gives 500.
        state.counters[std::string(languages[i].name) + "_us_per_sentence"] =
            outside[i] * 1e6 / static_cast<double>(state.iterations() * languages[i].texts.size());
    }
}

}  // namespace

// A fixed count spares the trial runs that would repeat the whole setup and warm-up. The time
// printed covers all four languages with model calls included; the counters hold the figures per
// language.
BENCHMARK(frontEnds)->Unit(benchmark::kMillisecond)->Iterations(3);
