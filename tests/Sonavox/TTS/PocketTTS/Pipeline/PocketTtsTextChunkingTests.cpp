/*
 * Pins down how long text is cut into chunks that a cache of 512 positions can hold. The tests
 * climb from the small rules (token budget, normalisation, frame estimate, sentence and clause
 * splitting, word packing) to chunkTextWithMetadata, which combines them and flags the chunks that
 * continue a sentence. They share one small tokenizer whose counts can be worked out by hand, so
 * the budgets in the tables are plain sums of words, marks and spaces. A text under five words
 * costs eight tokens more at a sentence start, which explains many of the expected groups.
 */
#include "Sonavox/TTS/PocketTTS/Pipeline/PocketTtsTextChunking.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "Sonavox/TTS/PocketTTS/PocketTTSError.hpp"
#include "tests/support/SentencePieceModel.hpp"

namespace sonavox::PocketTtsSynthesizer {
namespace {

using Language = PocketTtsLanguage;

// Every piece scores the same, so a text's token count is its fewest pieces: each listed word
// after a space (lower-case or capitalised) is one token, as is each other letter, digit, mark and
// meta symbol.
const SentencePieceTokenizer& tokenizer() {
    // Built once, on the first call, and then shared by reference; C++ makes this initialisation
    // thread-safe, which matters to the test that chunks on several threads.
    static const SentencePieceTokenizer instance = [] {
        std::vector<std::pair<std::string, float>> pieces = {{"\u2581", -1}};
        for (const char* word : {"the", "a", "cat", "dog", "sat", "on", "mat", "and", "rug", "it", "was", "very", "happy",
                                 "hello", "world", "bonjour", "le", "monde"}) {
            // Normalising capitalises the start of a sentence, so both forms need a piece, or the
            // first word would fall apart into letters and upset the hand counts. The arithmetic
            // holds for lower-case ASCII: 'c' - 'a' + 'A' is 'C'.
            std::string capitalised = word;
            capitalised[0] = static_cast<char>(capitalised[0] - 'a' + 'A');
            pieces.emplace_back("\u2581" + std::string(word), -1);
            pieces.emplace_back("\u2581" + capitalised, -1);
        }
        // Without the meta symbol these match inside or after a word, like the period in "mat.".
        // The one capital serves "supercalifragilistic" once it is capitalised.
        for (const char* single : {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l", "m", "n", "o", "p", "q", "r",
                                   "s", "t", "u", "v", "w", "x", "y", "z", "S", "0", "1", "3", "5", ".", ",", ";", ":", "!",
                                   "?", "'", "\""}) {
            pieces.emplace_back(single, -1);
        }
        pieces.emplace_back("<0xC3>", -1);
        pieces.emplace_back("<0xA9>", -1);
        return SentencePieceTokenizer(testsupport::sentencepiece::model(pieces));
    }();
    return instance;
}

std::string repeated(const std::string& words, int times) {
    std::string text;
    for (int i = 0; i < times; ++i) text += (i ? " " : "") + words;
    return text;
}

TEST(PocketTtsTextChunking, ChunkBudgetFromTheVoicePosition) {
    // The budget is the smaller of the request and what the voice leaves, less one position: 512 -
    // 100 - 1 = 411. A request of 50 is below that and stands.
    EXPECT_EQ(effectiveMaxTokensPerChunk(1000, 100), 411);
    EXPECT_EQ(effectiveMaxTokensPerChunk(50, 100), 50);
    // 510 is the last position that works, as 512 - 510 - 1 leaves one token; at 511 nothing is
    // left and the call throws.
    EXPECT_EQ(effectiveMaxTokensPerChunk(1000, 510), 1);
    // The row with 0 and -1 breaks two rules and expects the text about maxTokensPerChunk, so the
    // request is checked before the position.
    const std::vector<std::tuple<std::int64_t, std::int64_t, std::string>> failures = {
        {1000, 511, "Processing failed: PocketTTS voice conditioning uses 511 of 512 cache positions, leaving too little room for generation"},
        {0, -1, "Processing failed: PocketTTS maxTokensPerChunk must be greater than zero"},
        {5, -1, "Processing failed: PocketTTS voice cache position cannot be negative"},
    };
    for (const auto& [requested, position, message] : failures) {
        try {
            effectiveMaxTokensPerChunk(requested, position);
            ADD_FAILURE() << requested << " " << position;
        } catch (const PocketTTSError& error) {
            EXPECT_EQ(error.errorDescription(), message);
        }
    }

    using Layer = PocketTtsVoiceCacheSnapshot::LayerCache;
    // A voice held as audio frames takes one position more than its frames, 125 + 1, but a voice
    // without frames takes none.
    EXPECT_EQ(voiceCachePosition({std::vector<float>(125 * 1024), 125, std::nullopt}), 126);
    EXPECT_EQ(voiceCachePosition({{}, 0, std::nullopt}), 0);
    EXPECT_EQ(voiceCachePosition({{}, 0, PocketTtsVoiceCacheSnapshot{{Layer{{}, 130}, Layer{{}, 131}, Layer{{}, 129}}, 131}}), 131);
    // Without layers there is no offset to read, so the position is the snapshot's sequence
    // length.
    EXPECT_EQ(voiceCachePosition({{}, 0, PocketTtsVoiceCacheSnapshot{{}, 77}}), 77);
}

TEST(PocketTtsTextChunking, NormalisesAChunkForItsPlaceInTheSentence) {
    const std::string prefix(8, ' ');
    // The number beside each expected text is 3 where the eight spaces are added and 1 elsewhere.
    // A sentence start loses its trailing commas, semicolons and colons, gets a capital, and gets
    // a period unless it already ends in a mark such as ? or !. A continuation keeps its case and
    // ending, though quotes and whitespace are still unified. A capital can lengthen the text, as
    // the sharp s becomes SS, and a text with nothing left gets the spaces but no period.
    const std::vector<std::tuple<std::string, bool, Language, NormalizedText>> cases = {
        {"hello world,;", false, Language::english, {prefix + "Hello world.", 3}},
        {"hello world,;", true, Language::english, {"hello world,;", 1}},
        {"the cat sat on the mat", false, Language::english, {"The cat sat on the mat.", 1}},
        {"is it?", false, Language::english, {prefix + "Is it?", 3}},
        {"wow!", false, Language::english, {prefix + "Wow!", 3}},
        {"she said \u201Cno\u201D", false, Language::english, {prefix + "She said \"no\".", 3}},
        {"it\u2019s \u2018so\u2019", true, Language::german, {"it's 'so'", 1}},
        {"\u00DF is it", false, Language::english, {prefix + "SS is it.", 3}},
        {"  a\t\tb\n\n c  ", true, Language::english, {"a b c", 1}},
        {" \n ", false, Language::english, {prefix, 3}},
        {",;:", false, Language::english, {prefix, 3}},
        {"\u00ABOui\u00BB dit-il", false, Language::french24L, {prefix + "\"Oui\" dit-il.", 3}},
        {"\u00ABOui\u00BB dit-il", false, Language::english, {prefix + "\u00ABOui\u00BB dit-il.", 3}},
        // ICU's \s takes the no-break spaces too, so they end as spaces in every language
        {"a\u00A0b\u202Fc", true, Language::english, {"a b c", 1}},
    };
    for (const auto& [text, isMidSentence, language, expected] : cases) {
        EXPECT_EQ(normalizeText(text, isMidSentence, language), expected) << text;
    }
}

TEST(PocketTtsTextChunking, EstimatesFramesFromTheWordCount) {
    // The values fit 25 frames plus 6.25 a word, rounded up: ten words give 87.5, so 88. Newlines,
    // the line separator and the no-break space divide words too, and repeated spaces add none.
    const std::vector<std::pair<std::string, std::int64_t>> cases = {
        {"", 25}, {"word", 32}, {repeated("w", 10), 88}, {"a\nb", 38}, {"  a \u2028 b\u00A0c ", 44}};
    for (const auto& [text, frames] : cases) EXPECT_EQ(estimateRequiredCacheFrames(text), frames) << text;
}

TEST(PocketTtsTextChunking, SplitsSentencesAndClauses) {
    using Strings = std::vector<std::string>;
    // A period does not end a sentence inside a number, after the single capital of "plan B." or
    // after an abbreviation of the given language. "av." is one in French but not in English, so
    // the same text splits differently. Further periods after "Wait." become pieces of their own.
    const std::vector<std::tuple<std::string, Language, Strings>> sentences = {
        {"Ask the dr. about 3.50 doses. Then rest!", Language::english, {"Ask the dr. about 3.50 doses.", "Then rest!"}},
        {"We chose plan B. It worked.", Language::english, {"We chose plan B. It worked."}},
        {"Wait... what", Language::english, {"Wait.", ".", ".", "what"}},
        {"Is it? Yes!  No", Language::english, {"Is it?", "Yes!", "No"}},
        {"Il habite av. Foch. Bien.", Language::french24L, {"Il habite av. Foch.", "Bien."}},
        {"Il habite av. Foch. Bien.", Language::english, {"Il habite av.", "Foch.", "Bien."}},
        {"See Mr. Smith. Ok.", Language::french24L, {"See Mr.", "Smith.", "Ok."}},
        {"", Language::english, {}},
    };
    for (const auto& [text, language, expected] : sentences) EXPECT_EQ(splitSentences(text, language), expected) << text;

    // A comma between two digits belongs to the number. Elsewhere no space is needed after it: in
    // "1,b" it ends a clause because a letter follows.
    EXPECT_EQ(splitAtClauseBoundaries("It cost 1,000 euros, sadly; yes: no"), (Strings{"It cost 1,000 euros,", "sadly;", "yes:", "no"}));
    EXPECT_EQ(splitAtClauseBoundaries(",a, 1,b 2,"), (Strings{",", "a,", "1,", "b 2,"}));
}

TEST(PocketTtsTextChunking, PacksWordsIntoGroupsThatFit) {
    using Strings = std::vector<std::string>;
    // With a budget of 12 tokens, one to three words fit (8 spaces, the words, a period), four do
    // not, and five to eleven do again (no spaces below five words).
    const std::vector<std::tuple<std::string, std::int64_t, Strings>> cases = {
        {"the cat sat on the mat", 12, {"the cat sat", "on the mat"}},
        {"the cat sat on the mat and", 12, {"the cat sat", "on the", "mat and"}},  // the lone tail takes a word
        {repeated("the", 13), 13, {repeated("the", 11), "the the"}},
        {"hello world", 5, {"hello", "world"}},                 // each word alone is above the budget
        {"supercalifragilistic", 5, {"supercalifragilistic"}},  // fewer than two words: unchanged
        {" the  ", 1, {" the  "}},
    };
    // Groups grow word by word and stop at the first that fails. Six words under 12 tokens become
    // two threes, since a fourth word makes 8 + 4 + 1 = 13, although all six would cost just 7.
    // With 13 tokens twelve words fit (12 + 1); the thirteenth would be alone, so it takes one
    // back, leaving eleven and two.
    for (const auto& [text, maxTokens, expected] : cases) {
        EXPECT_EQ(splitAtWordBoundaries(text, tokenizer(), maxTokens, std::nullopt, Language::english), expected) << text;
    }
    // Clauses join while they fit; a clause too long alone is split into words.
    EXPECT_EQ(splitOversizedSentence("the cat sat on the mat, and it was very happy; the dog sat on the rug and the mat and the cat sat on it",
                                     tokenizer(), 12, std::nullopt, Language::english),
              (Strings{"the cat sat on the mat,", "and it was very happy;", "the dog sat", "on the rug", "and the mat", "and the cat",
                       "sat on it"}));
    EXPECT_EQ(splitOversizedSentence("the cat, sat", tokenizer(), 512, std::nullopt, Language::english), (Strings{"the cat, sat"}));
    EXPECT_EQ(splitOversizedSentence(" ", tokenizer(), 512, std::nullopt, Language::english), (Strings{" "}));
}

TEST(PocketTtsTextChunking, ChunksAWholeTextIntoPiecesThatFit) {
    using Chunks = std::vector<TextChunk>;
    const auto chunks = [](const std::string& text, std::int64_t maxTokens, std::optional<std::int64_t> preferred,
                           std::optional<std::int64_t> position = std::nullopt) {
        return chunkTextWithMetadata(text, tokenizer(), maxTokens, preferred, position, Language::english);
    };
    // The text comes back trimmed and with straight quotes but without a capital or a period;
    // normalizeText adds those from the chunk's flag.
    EXPECT_EQ(chunks("  hello \u201Cworld\u201D\n", 512, 50), (Chunks{{"hello \"world\"", false}}));
    EXPECT_EQ(chunks("", 512, 50), (Chunks{{"", false}}));
    EXPECT_EQ(chunks(" \n\t", 512, 50), (Chunks{{"", false}}));
    // Twelve raw tokens exceed the preferred 10: sentences merge while the raw count stays within it.
    EXPECT_EQ(chunks("Hello world. The cat sat. It was very happy.", 512, 10),
              (Chunks{{"Hello world. The cat sat.", false}, {"It was very happy.", false}}));
    // The preferred budget bounds raw counts only: a sentence of 120 tokens stays whole.
    const auto longSentence = repeated("the", 119) + ".";
    EXPECT_EQ(chunks(longSentence, 512, 50), (Chunks{{longSentence, false}}));
    // An oversized sentence: its pieces after the first continue it, and merge only with each other.
    EXPECT_EQ(chunks("the cat sat on the mat, and the dog sat on the rug. Hello world.", 12, std::nullopt),
              (Chunks{{"the cat sat on the mat,", false}, {"and the dog sat on the rug.", true}, {"Hello world.", false}}));
    EXPECT_EQ(chunks("supercalifragilistic", 5, std::nullopt), (Chunks{{"supercalifragilistic", false}}));
}

TEST(PocketTtsTextChunking, ChunksShrinkNearTheEndOfTheCache) {
    using Chunks = std::vector<TextChunk>;
    const auto chunks = [](std::int64_t position) {
        // The position goes in twice: it lowers the token budget, to 41 at 470, and it limits
        // tokens and estimated frames together, which is the tighter bound here.
        return chunkTextWithMetadata("the cat sat. a dog.", tokenizer(), effectiveMaxTokensPerChunk(512, position), 50, position,
                                     Language::english);
    };
    // At 470 a sentence start holds one word (8 + 2 tokens and 32 frames); continuations, without
    // the 8 spaces, hold two (3 tokens and 38 frames).
    EXPECT_EQ(chunks(470), (Chunks{{"the", false}, {"cat sat.", true}, {"a", false}, {"dog.", true}}));
    // At 480 no word fits: each becomes a chunk of its own, and no text is lost.
    EXPECT_EQ(chunks(480), (Chunks{{"the", false}, {"cat", true}, {"sat.", true}, {"a", false}, {"dog.", true}}));
    // Checks the limit itself and not just the strings, on the normalised text. The first chunk
    // needs 10 + 32 and fills the 42 positions left exactly. The chunks at 480 are left out: one
    // word's 32 frames already take the 32 positions left, before any token.
    for (const auto& chunk : chunks(470)) {
        const auto normalized = normalizeText(chunk.text, chunk.isMidSentence, Language::english).text;
        EXPECT_LE(470 + static_cast<std::int64_t>(tokenizer().encode(normalized).size()) + estimateRequiredCacheFrames(normalized), 512)
            << chunk.text;
    }
}

TEST(PocketTtsTextChunking, ChunksOnManyThreadsAtOnce) {
    const std::string text = "Ask the dr. about it. " + repeated("the cat sat, on the mat;", 6) + " Il habite av. Foch.";
    const auto expected = chunkTextWithMetadata(text, tokenizer(), 20, 10, 300, Language::french24L);
    std::vector<std::thread> threads;
    // One counter per thread, so no two threads write the same element; they are read after the
    // joins.
    std::vector<int> mismatches(4, 0);
    for (std::size_t thread = 0; thread < 4; ++thread) {
        // The index is captured by copy because the loop changes it while earlier threads run. The
        // rest is by reference and outlives the threads, which are joined below.
        threads.emplace_back([&, thread] {
            for (int round = 0; round < 5; ++round) {
                if (chunkTextWithMetadata(text, tokenizer(), 20, 10, 300, Language::french24L) != expected) ++mismatches[thread];
                // Runs the English rules between the French calls, so that both can be in use at
                // once; the result is not compared.
                splitSentences("Mr. Smith. Ok.", Language::english);
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(mismatches, std::vector<int>(4, 0));
}

}  // namespace
}  // namespace sonavox::PocketTtsSynthesizer
