// Preparing 100,000 characters of mixed English, Korean and Japanese prose for the Supertonic-3
// text encoder: chunking (at 70 characters for English, 57 for Korean and Japanese), then
// normalising and encoding every chunk.
// Goal on one core: under 100 ms for the whole text.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "Sonavox/TTS/Supertonic3/Pipeline/Preprocess/Supertonic3TextChunker.hpp"
#include "Sonavox/TTS/Supertonic3/Pipeline/Preprocess/Supertonic3UnicodeProcessor.hpp"
#include "Sonavox/TTS/Supertonic3/Supertonic3Constants.hpp"
#include "bench/MachineLoad.hpp"
#include "platform/Foundation/Graphemes.hpp"

namespace {

using namespace sonavox;

struct Paragraph {
    std::string text;
    std::string language;
};

// Sentences of random words from each language's syllables, with commas, until the paragraphs
// hold `characters` characters in all. Korean syllables without a final consonant and plain kana
// keep every chunk within the encoder's 128 scalars.
std::vector<Paragraph> prose(std::size_t characters) {
    struct Language {
        const char* code;
        std::vector<std::string> syllables;
        // Whole words; otherwise words of two to four syllables.
        bool wholeWords;
    };
    const Language languages[] = {
        {"en",
         {"the", "quick", "brown", "fox", "jumps", "over", "lazy", "dog", "while", "Dr.", "Smith", "reads", "a", "long",
          "report", "\u201Cquietly\u201D"},
         true},
        {"ko", {"\uAC00", "\uB098", "\uB2E4", "\uB77C", "\uB9C8", "\uBC14", "\uC0AC", "\uC544"}, false},
        {"ja", {"\u3042", "\u3044", "\u3046", "\u3048", "\u304A", "\u304B", "\u306A", "\u307E"}, false},
    };
    std::mt19937 random(5);
    std::vector<Paragraph> paragraphs;
    std::size_t total = 0;
    for (int index = 0; total < characters; ++index) {
        const auto& language = languages[index % 3];
        std::string text;
        for (int sentence = 0; sentence < 6; ++sentence) {
            for (int word = 0; word < 12; ++word) {
                if (word) text += (random() % 7 == 0) ? ", " : " ";
                const auto parts = language.wholeWords ? 1 : 2 + random() % 3;
                for (unsigned part = 0; part < parts; ++part) {
                    text += language.syllables[random() % language.syllables.size()];
                }
            }
            text += sentence % 2 ? "? " : ". ";
        }
        total += platform::foundation::graphemeCount(text);
        paragraphs.push_back({text, language.code});
    }
    return paragraphs;
}

std::string withoutSpacesOrCommas(std::string text) {
    std::erase_if(text, [](char c) { return c == ' ' || c == ','; });
    return text;
}

// Whether `ids` from `at` on are the scalars of the ASCII `tag` (the indexer is the identity).
bool spells(const std::vector<std::int64_t>& ids, std::size_t at, const std::string& tag) {
    return at + tag.size() <= ids.size() && std::equal(tag.begin(), tag.end(), ids.begin() + static_cast<std::ptrdiff_t>(at));
}

// The paragraph's chunks, within its length, hold all its text but the spaces between them and the
// commas of clauses split apart, and each is encoded framed by the language's tags, its mask
// covering the frame.
bool chunkedAndEncoded(const Paragraph& paragraph, std::int64_t maxLen, const std::vector<std::string>& chunks,
                       const std::vector<Supertonic3UnicodeProcessor::Encoded>& encoded) {
    const std::string open = "<" + paragraph.language + ">", close = "</" + paragraph.language + ">";
    std::string joined;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        if (static_cast<std::int64_t>(platform::foundation::graphemeCount(chunks[i])) > maxLen) return false;
        joined += chunks[i];
        const auto& ids = encoded[i].ids.at(0);
        const auto& mask = encoded[i].mask.at(0).at(0);
        const auto length = static_cast<std::size_t>(std::count(mask.begin(), mask.end(), 1.0f));
        if (length <= open.size() + close.size() || !spells(ids, 0, open) || !spells(ids, length - close.size(), close)) return false;
    }
    return withoutSpacesOrCommas(joined) == withoutSpacesOrCommas(paragraph.text);
}

void chunkAndEncode(benchmark::State& state) {
    MachineLoad load(state);
    const auto paragraphs = prose(100'000);
    std::vector<std::int64_t> indexer(0x10000);
    std::iota(indexer.begin(), indexer.end(), 0);
    const Supertonic3UnicodeProcessor processor{indexer};
    std::size_t chunks = 0;
    // The last pass's chunks and encodings, by paragraph.
    std::vector<std::vector<std::string>> pieces(paragraphs.size());
    std::vector<std::vector<Supertonic3UnicodeProcessor::Encoded>> encodings(paragraphs.size());
    for (auto _ : state) {
        chunks = 0;
        for (std::size_t p = 0; p < paragraphs.size(); ++p) {
            const auto& paragraph = paragraphs[p];
            const auto maxLen = Supertonic3Constants::cjkLanguages.contains(paragraph.language)
                                    ? Supertonic3Constants::maxChunkLengthCJK
                                    : Supertonic3Constants::maxChunkLengthLatin;
            pieces[p] = Supertonic3TextChunker::chunk(paragraph.text, maxLen);
            encodings[p].clear();
            for (const auto& chunk : pieces[p]) {
                benchmark::DoNotOptimize(encodings[p].emplace_back(processor.encode({chunk}, {paragraph.language})));
                ++chunks;
            }
        }
    }
    for (std::size_t p = 0; p < paragraphs.size(); ++p) {
        const auto maxLen = Supertonic3Constants::cjkLanguages.contains(paragraphs[p].language)
                                ? Supertonic3Constants::maxChunkLengthCJK
                                : Supertonic3Constants::maxChunkLengthLatin;
        if (!chunkedAndEncoded(paragraphs[p], maxLen, pieces[p], encodings[p])) {
            state.SkipWithError("a chunk is too long, lost text or is not framed by its language");
            break;
        }
    }
    state.counters["chunks"] = static_cast<double>(chunks);
}

}  // namespace

BENCHMARK(chunkAndEncode)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
