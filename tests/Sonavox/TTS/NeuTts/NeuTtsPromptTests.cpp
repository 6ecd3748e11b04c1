/*
 * Checks how a NeuTTS prompt is assembled from special tokens, a speaker's transcript, the text
 * and the reference codes, and how codes are read back from generated ids. The fixture writes a
 * tokenizer in which each byte is its own id, so expected prompts can be spelled out by joining
 * byte values and marker ids. The remaining tests cover the order of the error checks, the size
 * limit of the prompt, and the reading and writing of speaker references as JSON.
 */
#include "Sonavox/TTS/NeuTts/NeuTtsPrompt.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "Sonavox/TTS/NeuTts/NeuTtsConstants.hpp"
#include "Sonavox/TTS/Shared/BytesToUnicode.hpp"
#include "platform/Foundation/JSONDecoding.hpp"
#include "tests/support/BpeTokenizerFixture.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace sonavox {
namespace {

using Ids = std::vector<std::int64_t>;
using NeuTtsPrompt::PromptError;
using NeuTtsPrompt::SpeakerReference;

// These ids lie above 255, so they cannot be mistaken for byte ids. Code n of the codebook has the
// id speech + n, which makes 2000 + 65535 = 67535 the last speech token.
constexpr std::int64_t start = 1000, end = 1001, generationStart = 1002, generationEnd = 1003, happy = 1004, speech = 2000;

// The order matters: one test below also adds these names to the vocabulary, where position i
// becomes id 256 + i.
const std::vector<std::pair<std::string, std::int64_t>> allSpecials = {
    {"<|TEXT_PROMPT_START|>", start},   {"<|TEXT_PROMPT_END|>", end}, {"<|SPEECH_GENERATION_START|>", generationStart},
    {"<|SPEECH_GENERATION_END|>", generationEnd}, {"<|HAPPY|>", happy},     {"<|speech_0|>", speech},
};

// The UTF-8 bytes of a text: the ids of the byte alphabet, which the tokenizers below hold at the
// bytes' own values and never merge.
Ids bytes(std::string_view text) {
    Ids ids;
    // Where char is signed, a byte above 127 would become a negative id without this cast.
    for (const char byte : text) ids.push_back(static_cast<unsigned char>(byte));
    return ids;
}

// The special tokens but those named.
std::vector<std::pair<std::string, std::int64_t>> without(const std::vector<std::string>& absent) {
    std::vector<std::pair<std::string, std::int64_t>> specials;
    for (const auto& special : allSpecials) {
        // Names that are not in the list have no effect, so asking to leave out "<|ANGRY|>"
        // returns the full list, which never held it.
        if (std::find(absent.begin(), absent.end(), special.first) == absent.end()) specials.push_back(special);
    }
    return specials;
}

Ids joined(std::initializer_list<Ids> parts) {
    Ids all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

class NeuTtsPromptTest : public testing::Test {
protected:
    // The byte alphabet, then the vocabulary's extra pieces; the special tokens as added tokens.
    NeuTtsBpeTokenizer tokenizer(const std::vector<std::pair<std::string, std::int64_t>>& specials = allSpecials,
                                 const std::vector<std::string>& extraPieces = {}, bool withoutAddedTokens = false) {
        // The 256 entries of the byte alphabet take ids 0 to 255 by position, so the first extra
        // piece gets id 256.
        std::vector<std::string> pieces(bytesToUnicode().begin(), bytesToUnicode().end());
        pieces.insert(pieces.end(), extraPieces.begin(), extraPieces.end());
        // Each call writes to the same folder, so a second tokenizer in one test replaces the file
        // of the first.
        testsupport::writeBpeTokenizer(folder_.path(), pieces, {}, specials, {.withoutAddedTokens = withoutAddedTokens});
        return NeuTtsBpeTokenizer(folder_ / "tokenizer.json");
    }

    testsupport::TemporaryDirectory folder_;
};

// The codes include both ends of the codebook, 0 and 65535.
const SpeakerReference reference{.codes = {0, 7, 65535}, .text = "Hi there"};
const Ids referenceSpeech = {speech, speech + 7, speech + 65535};

TEST_F(NeuTtsPromptTest, NeutralJoinsTranscriptAndTextOtherEmotionsPutTheirTokenBetween) {
    const auto neuTts = tokenizer();
    // Neutral encodes "Hi there Go now!" as one text of 16 bytes, with a space added between
    // transcript and text. With 3 markers and 3 codes that makes 22 ids.
    EXPECT_EQ(NeuTtsPrompt::buildIds(neuTts, "Go now!", reference, "neutral"),
              joined({{start}, bytes("Hi there Go now!"), {end, generationStart}, referenceSpeech}));
    // The emotion token takes the place of the joining space, so neither part gains one.
    EXPECT_EQ(NeuTtsPrompt::buildIds(neuTts, "Go now!", reference, "happy"),
              joined({{start}, bytes("Hi there"), {happy}, bytes("Go now!"), {end, generationStart}, referenceSpeech}));
    // An empty text still gives the markers, the transcript (and the space) and the reference.
    EXPECT_EQ(NeuTtsPrompt::buildIds(neuTts, "", reference, "neutral"),
              joined({{start}, bytes("Hi there "), {end, generationStart}, referenceSpeech}));
    EXPECT_EQ(NeuTtsPrompt::buildIds(neuTts, "", reference, "happy"),
              joined({{start}, bytes("Hi there"), {happy, end, generationStart}, referenceSpeech}));
}

TEST_F(NeuTtsPromptTest, TranscriptAndTextAreStraightenedAndCompatibilityComposed) {
    const auto neuTts = tokenizer();
    const SpeakerReference curly{.codes = {}, .text = "\u2018Hi\u2019 \u201Cthere\u201D"};
    // Compatibility composition turns the fullwidth letters into "ABC" and the ligature into "fi",
    // but leaves curly quotes alone, so those need their own replacement.
    EXPECT_EQ(NeuTtsPrompt::buildIds(neuTts, "\u201CIt\u2019s\u201D \uFF21\uFF22\uFF23 \uFB01", curly, "happy"),
              NeuTtsPrompt::buildIds(neuTts, "\"It's\" ABC fi", {.codes = {}, .text = "'Hi' \"there\""}, "happy"));
    // Compares with raw bytes, since the check above passes both sides through the same code. The
    // list adds "<|SAD|>" and leaves out the generation end marker, which building a prompt does
    // not need.
    EXPECT_EQ(NeuTtsPrompt::buildIds(tokenizer({{"<|TEXT_PROMPT_START|>", start}, {"<|TEXT_PROMPT_END|>", end},
                                                {"<|SPEECH_GENERATION_START|>", generationStart}, {"<|speech_0|>", speech}, {"<|SAD|>", 1005}}),
                                     "\uFF21", curly, "sad"),
              joined({{start}, bytes("'Hi' \"there\""), {1005}, bytes("A"), {end, generationStart}}));
}

TEST_F(NeuTtsPromptTest, TheEmotionIsCheckedFirstThenTheSpecialTokensInOrder) {
    try {
        // This tokenizer has no special tokens at all, yet the emotion is what gets reported, so
        // it is checked before any lookup. The capital H alone makes it unknown.
        NeuTtsPrompt::buildIds(tokenizer({}), "x", reference, "Happy");
        ADD_FAILURE();
    } catch (const PromptError& error) {
        EXPECT_EQ(error.errorCase(), PromptError::Case::unknownEmotion);
        EXPECT_STREQ(error.what(), "Unknown emotion 'Happy'. Available: angry, disgusted, fearful, happy, neutral, sad, surprised");
    }
    struct Row {
        std::vector<std::string> absent;
        std::string emotion;
        std::string reported;
    };
    // Where a row removes two tokens, the one looked up first must be reported. Together the rows
    // fix the order: emotion, speech_0, text start, text end, generation start.
    const std::vector<Row> rows = {
        {{"<|HAPPY|>", "<|speech_0|>"}, "happy", "<|HAPPY|>"},
        {{"<|speech_0|>", "<|TEXT_PROMPT_START|>"}, "happy", "<|speech_0|>"},
        {{"<|TEXT_PROMPT_START|>", "<|TEXT_PROMPT_END|>"}, "neutral", "<|TEXT_PROMPT_START|>"},
        {{"<|TEXT_PROMPT_END|>", "<|SPEECH_GENERATION_START|>"}, "neutral", "<|TEXT_PROMPT_END|>"},
        {{"<|SPEECH_GENERATION_START|>"}, "neutral", "<|SPEECH_GENERATION_START|>"},
        {{"<|ANGRY|>"}, "angry", "<|ANGRY|>"},
    };
    for (const auto& row : rows) {
        try {
            NeuTtsPrompt::buildIds(tokenizer(without(row.absent)), "x", reference, row.emotion);
            // ADD_FAILURE lets the loop go on to the remaining rows, whereas FAIL would leave the
            // test.
            ADD_FAILURE() << row.reported;
        } catch (const PromptError& error) {
            EXPECT_EQ(error.errorCase(), PromptError::Case::missingSpecialToken);
            EXPECT_EQ(std::string(error.what()), "Special token " + row.reported + " missing from tokenizer vocabulary");
        }
    }
    // A reference built in memory with a code outside the codebook has no speech token for it.
    for (const std::int64_t code : {65536LL, -1LL}) {
        try {
            // The valid code 3 comes first, so checking only the first code would not be enough.
            // Added to 2000, the bad codes would give 67536 and 1999, ordinary numbers that
            // nothing would flag without a range check.
            NeuTtsPrompt::buildIds(tokenizer(), "x", {.codes = {3, code}, .text = "Hi"}, "neutral");
            ADD_FAILURE() << code;
        } catch (const PromptError& error) {
            EXPECT_EQ(error.errorCase(), PromptError::Case::missingSpecialToken);
            EXPECT_EQ(error.name(), "<|speech_" + std::to_string(code) + "|>");
        }
    }
    // Neutral needs no emotion token at all.
    EXPECT_NO_THROW(NeuTtsPrompt::buildIds(tokenizer(without({"<|HAPPY|>"})), "x", {}, "neutral"));
}

TEST_F(NeuTtsPromptTest, SpecialTokensComeFromTheAddedTokensBeforeTheVocabulary) {
    // Without an added-token list the vocabulary has them at 256 on.
    std::vector<std::string> names;
    for (const auto& special : allSpecials) names.push_back(special.first);
    // By position the start marker is 256, the end 257, the generation start 258, happy 260 and
    // speech_0 261, so code 3 becomes 264. The empty transcript and text add no ids.
    EXPECT_EQ(NeuTtsPrompt::buildIds(tokenizer({}, names, true), "", {.codes = {3}, .text = ""}, "happy"), (Ids{256, 260, 257, 258, 261 + 3}));
    // Listed in both, the added token's id wins.
    EXPECT_EQ(NeuTtsPrompt::buildIds(tokenizer(allSpecials, names), "", {.codes = {3}, .text = ""}, "happy"),
              (Ids{start, happy, end, generationStart, speech + 3}));
}

TEST_F(NeuTtsPromptTest, APromptMayFillThePrefillWindowButNoMore) {
    const auto neuTts = tokenizer();
    // Three markers, "a" and the space, then the codes.
    const auto prompt = [&](std::size_t codes, std::size_t transcriptLetters) {
        // The parentheses in Ids(codes, 1) matter: they make that many copies of code 1, while
        // braces would make a list of two numbers.
        return NeuTtsPrompt::buildIds(neuTts, "", {.codes = Ids(codes, 1), .text = std::string(transcriptLetters, 'a')}, "neutral");
    };
    // 3 markers, 1 letter, 1 space and 763 codes are exactly 768 ids. The next line reaches the
    // same total with 764 letters and no codes, so both parts count towards the limit.
    EXPECT_EQ(prompt(763, 1).size(), 768u);
    EXPECT_EQ(prompt(0, 764).size(), 768u);
    // Each pair is one id over the limit, once through the codes and once through the transcript.
    for (const auto& [codes, letters] : {std::pair<std::size_t, std::size_t>{764, 1}, {0, 765}}) {
        try {
            prompt(codes, letters);
            ADD_FAILURE() << codes;
        } catch (const PromptError& error) {
            EXPECT_EQ(error.errorCase(), PromptError::Case::promptTooLong);
            EXPECT_STREQ(error.what(), "Prompt is 769 tokens; prefill window is 768. Use shorter text.");
        }
    }
}

TEST_F(NeuTtsPromptTest, ExtractCodesKeepsOnlySpeechTokens) {
    const auto neuTts = tokenizer();
    // The end marker in second place is skipped without ending the scan, and the order is kept.
    // speech + 65536 and speech - 1 lie just outside the range on either side.
    EXPECT_EQ(NeuTtsPrompt::extractCodes(neuTts, {speech + 5, generationEnd, speech + 65535, speech + 65536, speech - 1, 65, speech}),
              (Ids{5, 65535, 0}));
    EXPECT_EQ(NeuTtsPrompt::extractCodes(neuTts, {}), Ids{});
    // INT64_MIN - 2000 does not fit in 64 bits, so this input would overflow a check that simply
    // subtracts the id of speech_0.
    EXPECT_EQ(NeuTtsPrompt::extractCodes(neuTts, {INT64_MIN, INT64_MAX}), Ids{});
    try {
        // Even an empty list of ids throws, because speech_0 is looked up first.
        NeuTtsPrompt::extractCodes(tokenizer(without({"<|speech_0|>"})), {});
        ADD_FAILURE();
    } catch (const PromptError& error) {
        EXPECT_EQ(error.name(), "<|speech_0|>");
    }
}

TEST(NeuTtsSpeakerReference, DecodesCodesAndTextOnlyAndRefusesCodesOutsideTheCodebook) {
    // The "speaker" key is ignored and does not come back from toJSON; the order of the keys does
    // not matter.
    const auto decoded = SpeakerReference::fromJSON(nlohmann::json::parse(R"({"text": "Hi", "codes": [0, 65535], "speaker": "paul"})"));
    EXPECT_EQ(decoded, (SpeakerReference{.codes = {0, 65535}, .text = "Hi"}));
    EXPECT_EQ(decoded.toJSON(), nlohmann::json::parse(R"({"codes": [0, 65535], "text": "Hi"})"));
    EXPECT_EQ(SpeakerReference::fromJSON(decoded.toJSON()), decoded);

    using Kind = platform::foundation::DecodingError::Kind;
    struct Row {
        std::string json;
        Kind kind;
        std::string named;
    };
    // 4294967296 is 2^32, which would become a valid-looking 0 if it were cut to 32 bits before
    // the range check. The row with 1.5 is a type mismatch, not a code out of range.
    const std::vector<Row> rows = {
        {R"({"text": "Hi"})", Kind::keyNotFound, "codes"},
        {R"({"codes": []})", Kind::keyNotFound, "text"},
        {R"({"codes": [1, 65536], "text": "Hi"})", Kind::dataCorrupted, "65536"},
        {R"({"codes": [-1], "text": "Hi"})", Kind::dataCorrupted, "-1"},
        {R"({"codes": [4294967296], "text": "Hi"})", Kind::dataCorrupted, "4294967296"},
        {R"({"codes": [1.5], "text": "Hi"})", Kind::typeMismatch, ""},
        {R"({"codes": [1], "text": 5})", Kind::typeMismatch, ""},
        {R"([])", Kind::typeMismatch, ""},
    };
    for (const auto& row : rows) {
        try {
            SpeakerReference::fromJSON(nlohmann::json::parse(row.json));
            ADD_FAILURE() << row.json;
        } catch (const platform::foundation::DecodingError& error) {
            EXPECT_EQ(error.kind(), row.kind) << row.json;
            EXPECT_NE(std::string(error.what()).find(row.named), std::string::npos) << error.what();
        }
    }
}

TEST(NeuTtsPromptErrors, NameTheListsInTheirOrder) {
    EXPECT_STREQ(PromptError::unknownSpeaker("Emily").what(), "Unknown speaker 'Emily'. Available: emily, paul, sophie, steven");
    // Pins the product of the three sizes, so changing one of them alone fails here.
    EXPECT_EQ(NeuTtsConstants::kvHeads * NeuTtsConstants::maxContext * NeuTtsConstants::headDim, 1048576);
}

}  // namespace
}  // namespace sonavox
