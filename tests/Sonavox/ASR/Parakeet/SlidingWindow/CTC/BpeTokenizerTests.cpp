/*
 * Checks how BpeTokenizer turns text into ids and how it reads tokenizer.json, good or bad. The
 * tests write that file into the fixture's temporary folder, either through a helper that builds a
 * valid one or as raw text, then load the folder and compare ids, merges or errors. Each write
 * replaces the one before, so a tokenizer has to be loaded before the next file is written. The
 * last test damages a valid file at random and accepts the two expected families of exceptions.
 */
#include "Sonavox/ASR/Parakeet/SlidingWindow/CTC/BpeTokenizer.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include <nlohmann/json.hpp>

#include "tests/support/BpeTokenizerFixture.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace sonavox {
namespace {

using Ids = std::vector<std::int64_t>;
const std::string boundary = "\u2581";

class BpeTokenizerTest : public ::testing::Test {
protected:
    // A piece gets its position in the list as its id, while added tokens bring their own ids.
    BpeTokenizer make(const std::vector<std::string>& pieces, const std::vector<std::pair<std::string, std::string>>& merges,
                      const std::vector<std::pair<std::string, std::int64_t>>& added = {}) {
        testsupport::writeBpeTokenizer(folder.path(), pieces, merges, added);
        return BpeTokenizer::load(folder.path());
    }

    void writeRaw(const std::string& contents) { std::ofstream(folder / "tokenizer.json") << contents; }

    // Compares both the case and the exact message. An exception of another type is not caught
    // here and fails the whole test.
    void expectError(const std::string& contents, BpeTokenizer::Error::Case errorCase, const std::string& message) {
        writeRaw(contents);
        try {
            BpeTokenizer::load(folder.path());
            ADD_FAILURE() << contents;
        } catch (const BpeTokenizer::Error& error) {
            EXPECT_EQ(error.errorCase(), errorCase) << contents;
            EXPECT_STREQ(error.what(), message.c_str());
        }
    }

    testsupport::TemporaryDirectory folder;
};

TEST_F(BpeTokenizerTest, MergesByRankWithLeftmostTiesAndAllOccurrencesAtOnce) {
    //                           0        1         2    3    4    5     6      7       8
    const auto tokenizer = make({"<unk>", boundary, "a", "b", "c", "aa", "ab", "bc", boundary + "ab"},
                                {{"b", "c"}, {"a", "b"}, {"a", "a"}, {boundary, "ab"}, {"b", "c"}});
    const std::pair<std::string, Ids> cases[] = {
        {"aaa", {5, 2}},     // all non-overlapping pairs of the chosen rule, left to right
        {"aaaa", {5, 5}},
        {"abc", {2, 7}},     // "b c" ranks before "a b"
        {"ABC", {2, 7}},     // lower-cased first
        {"\xEF\xBD\x81\xEF\xBD\x82", {6}},  // full-width letters fold under NFKC
        {"a b", {2, 1, 3}},  // a space becomes the boundary marker
        {"", {}},
        {"zz", {0, 0}},
    };
    for (const auto& [text, ids] : cases) EXPECT_EQ(tokenizer.encode(text), ids) << text;
    // The last argument puts a boundary marker in front: marker, "a", "b" becomes marker, "ab",
    // and then the single piece 8.
    EXPECT_EQ(tokenizer.encode("ab", false, true), (Ids{8}));
    // The added marker and the one made from the space are both kept. The second joins "ab" to
    // form 8, and the first stays alone as 1.
    EXPECT_EQ(tokenizer.encode(" ab", false, true), (Ids{1, 8}));  // nothing is trimmed
    EXPECT_EQ(tokenizer.encode("", true, true), (Ids{1}));
    EXPECT_EQ(tokenizer.merges().size(), 5u);
}

TEST_F(BpeTokenizerTest, UnknownSymbolsFallBackThroughAddedTokensVocabularyThenZero) {
    // "a" is in the vocabulary as 1 and among the added tokens as 40, and the added token wins.
    // "b" is in neither, so it takes the id of the added "<unk>".
    EXPECT_EQ(make({"x", "a"}, {}, {{"a", 40}, {"<unk>", 41}}).encode("ab"), (Ids{40, 41}));
    EXPECT_EQ(make({"x", "<unk>", "a"}, {}).encode("ab"), (Ids{2, 1}));
    // With no "<unk>" anywhere the id is 0, even though 0 belongs to "x" here.
    EXPECT_EQ(make({"x", "a"}, {}).encode("ab"), (Ids{1, 0}));
    // Added tokens are never split out of the text first.
    EXPECT_EQ(make({"<unk>", "a", "b"}, {}, {{"ab", 9}}).encode("ab"), (Ids{1, 2}));
}

TEST_F(BpeTokenizerTest, MalformedFilesFailWithTheirErrors) {
    using Case = BpeTokenizer::Error::Case;
    expectError("{}", Case::missingField, "Missing required field: model");
    expectError("[1]", Case::invalidJSON, "Invalid JSON: Root is not a dictionary");
    // A field of the wrong type is reported as missing, here and for the vocabulary and merges
    // below.
    expectError(R"({"model": []})", Case::missingField, "Missing required field: model");
    expectError(R"({"model": {"vocab": {}}})", Case::missingField, "Missing required field: model.type");
    expectError(R"({"model": {"type": "Unigram", "vocab": {}}})", Case::unsupportedTokenizerType,
                "Unsupported tokenizer type: Unigram. Only 'BPE' is supported.");
    // The type is compared with its case and before the other fields are looked at: this model has
    // neither vocabulary nor merges, yet the type is what gets reported.
    expectError(R"({"model": {"type": "bpe"}})", Case::unsupportedTokenizerType,
                "Unsupported tokenizer type: bpe. Only 'BPE' is supported.");
    expectError(R"({"model": {"type": "BPE", "vocab": {"a": "1"}, "merges": []}})", Case::missingField,
                "Missing required field: model.vocab");
    // Merges written as pairs in arrays are refused; the accepted form is one string with a space,
    // such as "a b".
    expectError(R"({"model": {"type": "BPE", "vocab": {"a": 1}, "merges": [["a", "b"]]}})", Case::missingField,
                "Missing required field: model.merges");
    expectError(R"({"model": {"type": "BPE", "vocab": {"a": 1}}})", Case::missingField,
                "Missing required field: model.merges");

    // Text that is not JSON at all keeps the JSON library's own exception, unlike a valid document
    // of the wrong shape.
    writeRaw("{not json");
    EXPECT_THROW(BpeTokenizer::load(folder.path()), nlohmann::json::parse_error);
    try {
        BpeTokenizer::load(folder / "nowhere");
        ADD_FAILURE();
    } catch (const BpeTokenizer::Error& error) {
        EXPECT_EQ(error.errorCase(), BpeTokenizer::Error::Case::fileNotFound);
        EXPECT_EQ(std::string(error.what()), "tokenizer.json not found at " + (folder / "nowhere" / "tokenizer.json").string());
    }
}

TEST_F(BpeTokenizerTest, LenientPartsOfTheFile) {
    writeRaw(R"({"model": {"type": "BPE", "vocab": {"a": 1, "b": 2, "ab": 3},
                 "merges": ["a b c", " a", "a  b", "", "a b", "a b"]},
                 "added_tokens": [{"content": "q", "id": 7}, {"content": "q", "id": 8}, {"id": 3}]})");
    const auto tokenizer = BpeTokenizer::load(folder.path());
    // "a b c" splits once into "a" and "b c"; " a" and "" give one piece; "a  b" gives "a" and " b".
    const std::vector<std::pair<std::string, std::string>> merges = {{"a", "b c"}, {"a", " b"}, {"a", "b"}, {"a", "b"}};
    EXPECT_EQ(tokenizer.merges(), merges);
    // "a b" merges into 3. "q" was added twice, and the later id, 8, replaces 7; the entry without
    // content is passed over.
    EXPECT_EQ(tokenizer.encode("abq"), (Ids{3, 8}));

    // One element that is not an object discards the whole list, including the valid entry before
    // it.
    writeRaw(R"({"model": {"type": "BPE", "vocab": {"a": 1}, "merges": []}, "added_tokens": [{"content": "a", "id": 5}, 3]})");
    EXPECT_TRUE(BpeTokenizer::load(folder.path()).addedTokens().empty());
}

TEST_F(BpeTokenizerTest, DamagedTokenizerFilesNeverCrash) {
    // The seed file fills the vocabulary, the merges and the added tokens, so damage can land in
    // each of them.
    testsupport::writeBpeTokenizer(folder.path(), {"<unk>", boundary, "a", "b", "ab"}, {{"a", "b"}}, {{"<pad>", 5}});
    std::ifstream stream(folder / "tokenizer.json");
    const std::string seed((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
    // A fixed seed repeats the same damage on each run, so a failure can be reproduced.
    std::mt19937 random(106);
    for (int round = 0; round < 300; ++round) {
        auto bytes = seed;
        // One to four edits per round, each either overwriting a byte or erasing up to four. The
        // check for empty bytes keeps the modulo below from dividing by zero.
        for (int edit = 0, edits = 1 + static_cast<int>(random() % 4); edit < edits && !bytes.empty(); ++edit) {
            const size_t at = random() % bytes.size();
            if (random() % 2) bytes[at] = static_cast<char>(random() % 256);
            else bytes.erase(at, 1 + random() % 4);
        }
        writeRaw(bytes);
        try {
            // Damage that still parses goes on to encoding, where the accented letter is missing
            // from the seed vocabulary and takes the unknown path.
            BpeTokenizer::load(folder.path()).encode("ab ba \xC3\xA9", false, true);
        } catch (const BpeTokenizer::Error&) {
        } catch (const nlohmann::json::exception&) {
        }
    }
}

}  // namespace
}  // namespace sonavox
