// The StyleTTS2 English front end over 10,000 words: phonemize (lexicon words, initialisms, words
// for the G2P model, which answers at once here, punctuation), chunk at 255 characters and encode
// each chunk. Goal: under 50 ms on one core.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "Sonavox/TTS/Shared/PhonemeChunker.hpp"
#include "Sonavox/TTS/StyleTTS2/Pipeline/Tokenizer/StyleTTS2Phonemizer.hpp"
#include "Sonavox/TTS/StyleTTS2/Pipeline/Tokenizer/StyleTTS2TextCleaner.hpp"
#include "Sonavox/TTS/StyleTTS2/StyleTTS2Constants.hpp"
#include "bench/MachineLoad.hpp"
#include "bench/QuietLog.hpp"
#include "platform/Foundation/Graphemes.hpp"

namespace {

using namespace sonavox;

// Matches are counted without overlap, since each search starts just past the previous match.
// `part` must not be empty: the search position would then stay where it is and the loop would
// never end.
std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
    return count;
}

// The 9,600 lexicon words, 200 initialisms and 200 words of the G2P model.
bool wordsCameBack(const std::string& phonemes) {
    // The spellings differ from the tables on purpose: the lexicon's "I" has to come out as "aɪ"
    // and the letter table's "A" as "eɪ", so the counts also cover that expansion.
    return occurrences(phonemes, "ðəkwaɪk") == 9600 && occurrences(phonemes, "ɛn eɪ ɛs eɪ") == 200 &&
           occurrences(phonemes, "zɪˈks") == 200;
}

// Chunks within 255 characters that hold all the phonemes but white space at their ends.
bool chunksHold(const std::string& phonemes, const std::vector<std::string>& chunks) {
    // Spaces are dropped from both sides because a cut may swallow the space at a chunk's edge.
    // Erasing single bytes is fine in UTF-8, where a space byte never occurs inside a longer
    // character.
    const auto withoutSpaces = [](std::string text) {
        std::erase(text, ' ');
        return text;
    };
    std::string joined;
    for (const auto& chunk : chunks) {
        // The limit is in graphemes; size() would count the several bytes of each IPA letter and
        // reject good chunks.
        if (platform::foundation::graphemeCount(chunk) > StyleTTS2Constants::maxPhonemeChunkChars) return false;
        joined += chunk;
    }
    return withoutSpaces(joined) == withoutSpaces(phonemes);
}

void tenThousandWords(benchmark::State& state) {
    MachineLoad load(state);
    const QuietLog quiet;
    StyleTTS2Phonemizer::WordMap lower;
    const char* known[] = {"the", "quick", "brown", "fox", "jumps", "over", "lazy", "dog", "and", "runs"};
    // All ten words share one pronunciation, so a single count covers every lexicon word.
    for (const char* word : known) lower[word] = {"ð", "ə", "k", "w", "I", "k"};
    StyleTTS2Phonemizer::WordMap exact{{"N", {"ɛ", "n"}}, {"A", {"A"}}, {"S", {"ɛ", "s"}}};
    const StyleTTS2Phonemizer phonemizer(std::move(lower), std::move(exact), [](const std::string&) {
        return std::optional<std::vector<std::string>>({"z", "ɪ", "ˈ", "k", "s"});
    });
    std::string text;
    for (int i = 0; i < 10000; ++i) {
        // Of 10,000 words, i = 49, 99, ... give 200 initialisms and i = 24, 74, ... give 200
        // unknown words, which leaves 9,600 from the lexicon. Changing the moduli means changing
        // the counts in wordsCameBack.
        if (i % 50 == 49) {
            text += "NASA, ";
        } else if (i % 25 == 24) {
            text += "zyxt ";
        } else {
            text += std::string(known[i % 10]) + (i % 12 == 11 ? ". " : " ");
        }
    }
    // Declared outside the loop so that the last pass's results can be checked after the timing
    // ends.
    std::size_t ids = 0;
    std::string phonemes;
    std::vector<std::string> chunks;
    for (auto _ : state) {
        phonemes = phonemizer.phonemize(text);
        chunks = PhonemeChunker::chunk(phonemes, static_cast<int>(StyleTTS2Constants::maxPhonemeChunkChars),
                                                  PhonemeChunker::defaultBoundaryPunctuation(), false);
        ids = 0;
        for (const auto& chunk : chunks) ids += StyleTTS2TextCleaner::encode(chunk, true).size();
    }
    if (!wordsCameBack(phonemes) || !chunksHold(phonemes, chunks)) state.SkipWithError("wrong phonemes or chunks");
    state.counters["ids"] = static_cast<double>(ids);
}

}  // namespace

BENCHMARK(tenThousandWords)->Unit(benchmark::kMillisecond);
