// The Spanish front end over 10,000 words of Spanish prose with numbers: the Romance number
// words, then the phonemiser with an empty lexicon. Goal: under 50 ms on one core.
#include <benchmark/benchmark.h>

#include <string>
#include <utility>
#include <vector>

#include "Sonavox/TTS/DozidiZuz/G2P/RomanceNumberNormalizer.hpp"
#include "Sonavox/TTS/DozidiZuz/G2P/Spanish/SpanishG2P.hpp"
#include "bench/MachineLoad.hpp"

namespace {

// Cycles through 45 words to make 100 paragraphs of 100 words. As 100 is no multiple of 45,
// paragraphs start at different words (the second at "ventana"), yet each is long enough to hold
// every word, numbers included.
std::vector<std::string> paragraphs() {
    const std::vector<std::string> words{
        "El",      "gato",    "de",       "la",      "casa",   "duerme",  "tranquilamente", "junto", "a",
        "la",      "ventana", "mientras", "llueve.", "En",     "1.984",   "había",          "3,5",   "millones",
        "de",      "personas", "en",      "Madrid,", "¿verdad?", "Compré", "un",            "CD",    "por",
        "20%",     "menos",   "y",        "Juan",    "dijo:",  "«¡qué",   "bien!»",         "Luego", "caminaron",
        "hacia",   "el",      "parque",   "con",     "sus",    "amigos",  "pingüino",       "guerra", "ciudad."};
    std::vector<std::string> list;
    std::string paragraph;
    for (int index = 0; index < 10000; ++index) {
        paragraph += (paragraph.empty() ? "" : " ") + words[static_cast<std::size_t>(index) % words.size()];
        // Index 99 closes the first paragraph and 9999 the last, so no words are left over. The
        // exchange hands over the text and leaves an empty string for the next paragraph.
        if (index % 100 == 99) list.push_back(std::exchange(paragraph, ""));
    }
    return list;
}

// One iteration covers all 100 paragraphs, so the reported time is for the whole 10,000 words.
void normalizeAndPhonemize(benchmark::State& state) {
    MachineLoad load(state);
    const auto texts = paragraphs();
    const auto& lexicon = sonavox::DozidiZuzLexicon::empty();
    for (auto _ : state) {
        bool wrong = false;
        for (const auto& text : texts) {
            const auto spoken =
                sonavox::RomanceNumberNormalizer::normalize(text, sonavox::RomanceNumberNormalizer::Language::spanish);
            // A digit left in the text skips the phonemiser for that paragraph, but the loop still
            // goes on to the others. The check itself is part of the timed work.
            wrong |= spoken.find_first_of("0123456789") != std::string::npos || sonavox::SpanishG2P::phonemize(spoken, lexicon).empty();
        }
        if (wrong) {
            state.SkipWithError("digits left or no phonemes");
            break;
        }
    }
}

}  // namespace

BENCHMARK(normalizeAndPhonemize)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
