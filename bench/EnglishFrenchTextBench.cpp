// The English number and enumerator normaliser over 10,000 words of mixed English, and the
// French front end over 10,000 French words with a warm fallback cache. Goal: each under 50 ms
// on one core, with the patterns compiled once.
#include <benchmark/benchmark.h>

#include <string>
#include <utility>
#include <vector>

#include "Sonavox/TTS/DozidiZuz/G2P/French/FrenchG2P.hpp"
#include "Sonavox/TTS/Shared/EnglishTextNormalizer.hpp"
#include "bench/MachineLoad.hpp"

namespace {

// 10,000 words in paragraphs of about 100.
std::vector<std::string> paragraphs(const std::vector<std::string>& words) {
    // The word list repeats until 10,000 words are used, so it must not be empty. With the 30
    // English words, the second paragraph starts at index 100, which is word 10, "7:05"; the
    // paragraphs therefore do not all begin alike.
    std::vector<std::string> list;
    std::string paragraph;
    for (int index = 0; index < 10000; ++index) {
        paragraph += (paragraph.empty() ? "" : " ") + words[static_cast<std::size_t>(index) % words.size()];
        // The exchange hands over the paragraph and leaves an empty one, so the next word gets no
        // leading space. 10,000 is a multiple of 100; with another total, the words after the last
        // full hundred would be dropped.
        if (index % 100 == 99) list.push_back(std::exchange(paragraph, ""));
    }
    return list;
}

void normalizeEnglish(benchmark::State& state) {
    MachineLoad load(state);
    const auto texts = paragraphs({"In", "the", "1980s,", "about", "3.5", "million", "people", "saw", "(iv)", "at",
                                   "7:05", "pm", "on", "the", "21st", "of", "May", "1984;", "007", "paid", "$12",
                                   "for", "2", "tickets", "and", "waited", "until", "2005.", "ii)", "Then"});
    for (auto _ : state) {
        for (const auto& text : texts) benchmark::DoNotOptimize(sonavox::EnglishTextNormalizer::normalize(text));
    }
    // The first paragraph has 100 words and so holds the whole list three times. Checking it alone
    // covers each kind of number, and 1984 must be read as a year.
    const auto normalized = sonavox::EnglishTextNormalizer::normalize(texts.front());
    if (normalized.find_first_of("0123456789") != std::string::npos || normalized.find("nineteen eighty four") == std::string::npos) {
        state.SkipWithError("numbers left unspoken");
    }
}

void phonemizeFrench(benchmark::State& state) {
    MachineLoad load(state);
    sonavox::DozidiZuzLexicon lexicon;
    lexicon.lower = {{"le", "lə"}, {"chat", "ʃa"}, {"et", "e"}, {"les", "le"}, {"amis", "ami"}, {"mangent", "mɑ̃ʒ"},
                     {"dans", "dɑ̃"}, {"la", "la"}, {"maison", "mɛzɔ̃"}, {"avec", "avɛk"}, {"plaisir", "plɛziʁ"}};
    sonavox::FrenchG2P g2p(lexicon, [](const std::string& word) -> std::optional<std::string> {
        // Of the words missing from the lexicon, only "jardin" gets an answer here. For the others
        // the phonemizer has to manage without the fallback, as with "SNCF", which is spelled out.
        return word == "jardin" ? std::optional<std::string>("ʒaʁdɛ̃") : std::nullopt;
    });
    const auto texts = paragraphs({"Le", "chat", "et", "les", "amis", "mangent", "dans", "la", "maison", "avec",
                                   "plaisir,", "qu'il", "vis-à-vis", "du", "jardin", "SNCF", "tout", "le", "monde."});
    // One untimed pass lets the fallback's answers be cached before the clock starts.
    for (const auto& text : texts) g2p.phonemize(text);
    for (auto _ : state) {
        for (const auto& text : texts) benchmark::DoNotOptimize(g2p.phonemize(text));
    }
    // Words from the lexicon, from the fallback and spelled out.
    const auto phonemes = g2p.phonemize(texts.front());
    // The lexicon has "ʃa" for "chat" but "ʃˈa" is expected, so the check covers the placing of
    // the stress as well as the lookup.
    for (const char* expected : {"ʃˈa", "ʒaʁdˈɛ̃", "ˌɛsˌɛnsˌeˈɛf"}) {
        if (phonemes.find(expected) == std::string::npos) state.SkipWithError("a word missing from the phonemes");
    }
}

}  // namespace

// CPU time is taken for the whole process, so work on other threads would show up as CPU time
// above the wall time.
BENCHMARK(normalizeEnglish)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(phonemizeFrench)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
