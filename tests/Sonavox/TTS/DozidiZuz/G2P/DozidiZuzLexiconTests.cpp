/*
 * Writes small lexicon files to a temporary folder, loads them through
 * DozidiZuzLexicon::contentsOf and checks either the resulting maps or the error text. The write
 * helper yields the path that is loaded, and the failure helper turns the expected exception into
 * its message.
 */
#include "Sonavox/TTS/DozidiZuz/G2P/DozidiZuzLexicon.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "Sonavox/TTS/DozidiZuz/DozidiZuzError.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace sonavox {
namespace {

class DozidiZuzLexiconTest : public ::testing::Test {
protected:
    std::filesystem::path write(const std::string& contents, const std::string& name = "fr_lexicon_cache.json") {
        const auto file = folder_ / name;
        // The stream is a temporary, closed at the end of this statement, so the contents are on
        // disk before the path is returned. Binary mode keeps the bytes as given.
        std::ofstream(file, std::ios::binary) << contents;
        return file;
    }

    // Checks the error kind for every caller, so the tests compare only the text. Another
    // exception type escapes and fails the test.
    std::string failure(const std::filesystem::path& file) {
        try {
            DozidiZuzLexicon::contentsOf(file);
        } catch (const DozidiZuzError& error) {
            EXPECT_EQ(error.kind(), DozidiZuzError::Kind::inputProcessingFailed);
            return error.what();
        }
        ADD_FAILURE() << "loaded";
        return {};
    }

    testsupport::TemporaryDirectory folder_;
};

TEST_F(DozidiZuzLexiconTest, JoinsTokensAndReadsTheOptionalKeys) {
    // Covers the lenient side too: an empty token list stays as an entry with an empty string, and
    // an unknown key such as "comment" is ignored whatever its value.
    const auto lexicon = DozidiZuzLexicon::contentsOf(write(R"({
        "lower": {"bonjour": ["b", "ɔ̃", "ʒ", "u", "ʁ"], "vide": []},
        "caseSensitive": {"Paris": ["p", "a", "ʁ", "i"]},
        "hAspire": ["héros", "haricot"],
        "comment": 3})"));
    EXPECT_EQ(lexicon.lower, (std::unordered_map<std::string, std::string>{{"bonjour", "bɔ̃ʒuʁ"}, {"vide", ""}}));
    EXPECT_EQ(lexicon.caseSensitive, (std::unordered_map<std::string, std::string>{{"Paris", "paʁi"}}));
    EXPECT_EQ(lexicon.hAspireWords, (std::unordered_set<std::string>{"héros", "haricot"}));

    // Only "lower" has to be present; the other parts come out empty.
    const auto lowerOnly = DozidiZuzLexicon::contentsOf(write(R"({"lower": {"a": ["a"]}})"));
    EXPECT_TRUE(lowerOnly.caseSensitive.empty());
    EXPECT_TRUE(lowerOnly.hAspireWords.empty());
    EXPECT_TRUE(DozidiZuzLexicon::empty().lower.empty());
}

TEST_F(DozidiZuzLexiconTest, KeysAreHeldInComposedForm) {
    // "é" decomposed (e + U+0301) in the file, found under its composed form.
    const auto lexicon = DozidiZuzLexicon::contentsOf(
        write("{\"lower\": {\"caf\x65\xCC\x81\": [\"k\"]}, \"hAspire\": [\"h\x65\xCC\x81ros\"]}"));
    // Map keys compare byte by byte, so the file's 65 CC 81 would never match C3 A9 unless loading
    // composes it.
    EXPECT_EQ(lexicon.lower.count("caf\xC3\xA9"), 1U);
    EXPECT_EQ(lexicon.hAspireWords.count("h\xC3\xA9ros"), 1U);
}

// The rows break one thing at a time: a value's type, a token's type, an optional part's type, the
// missing "lower", the top-level type, or the JSON itself. A good "lower" does not rescue a file
// with a bad optional part.
TEST_F(DozidiZuzLexiconTest, AnyMalformedPartFailsTheWholeFileNamingIt) {
    const std::string prefix = "DozidiZuz input processing failed: Failed to load lexicon cache es_lexicon_cache.json: ";
    for (const std::string contents : {
             R"({"lower": {"casa": "kasa"}})",
             R"({"lower": {"casa": ["k", 1]}})",
             R"({"lower": {}, "caseSensitive": ["x"]})",
             R"({"lower": {}, "hAspire": "h"})",
             R"({"caseSensitive": {}})",
             R"([])",
             R"({"lower": )",
             "",
         }) {
        const auto text = failure(write(contents, "es_lexicon_cache.json"));
        EXPECT_EQ(text.rfind(prefix, 0), 0U) << contents << " -> " << text;
        // The cause's wording is left open; it just may not be empty.
        EXPECT_GT(text.size(), prefix.size()) << "the cause follows";
    }
    // An absent file fails in the same form, and the different file name shows that the message
    // takes it from the path.
    const auto missing = failure(folder_ / "fr_lexicon_cache.json");
    EXPECT_EQ(missing.rfind("DozidiZuz input processing failed: Failed to load lexicon cache fr_lexicon_cache.json: ", 0), 0U)
        << missing;
}

}  // namespace
}  // namespace sonavox
