/*
 * Checks that a JSON file becomes a map from single characters to integer ids, and that phoneme
 * text is encoded through this map. Each test writes JSON to a temporary folder, loads it and then
 * encodes text or inspects the map. Expected errors go through a helper that returns the kind and
 * keeps the message for the next check.
 */
#include "Sonavox/TTS/DozidiZuz/Assets/DozidiZuzVocab.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "Sonavox/TTS/DozidiZuz/DozidiZuzError.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace sonavox {
namespace {

using Kind = DozidiZuzError::Kind;

class DozidiZuzVocabTest : public ::testing::Test {
protected:
    // Each call overwrites the same file, so a path returned earlier then leads to the newest
    // text. The unnamed stream is destroyed at the end of its statement, which flushes and closes
    // the file before load() opens it.
    std::filesystem::path write(const std::string& json) {
        const auto file = folder / "vocab.json";
        std::ofstream(file, std::ios::binary) << json;
        return file;
    }

    // Runs body and returns the kind of its DozidiZuzError, with the text left in lastError. If
    // body throws nothing, the test fails and lastError keeps its former value.
    template <typename Body>
    DozidiZuzError::Kind failure(Body&& body) {
        try {
            body();
        } catch (const DozidiZuzError& error) {
            lastError = error.what();
            return error.kind();
        }
        ADD_FAILURE() << "no error";
        return Kind::modelNotLoaded;
    }

    testsupport::TemporaryDirectory folder;
    std::string lastError;
};

// "e" + U+0301 composed is "é" (U+00E9); U+212B (Angstrom sign) is "Å" (U+00C5) in NFC.
const std::string fixture = R"({"a": 43, "b": 44, "ə": 83, "ˈ": 156, " ": 16, "é": 90, "\u0301": 91, "Å": 12,
    "ab": 1, "": 2, "c": 1.0, "d": "5", "f": true, "g": null, "h": [1], "i": -7, "e\u0301x": 3})";

TEST_F(DozidiZuzVocabTest, LoadsOneCharacterIntegerMembersInNFC) {
    const auto vocab = DozidiZuzVocab::load(write(fixture));
    // Kept are a, b, ə, ˈ, the space, é, the lone accent, Å and i. Empty or longer keys and the
    // values 1.0, "5", true, null and [1] are left out without an error.
    EXPECT_EQ(vocab.map.size(), 9U);
    EXPECT_EQ(vocab.map.at("ə"), 83);
    EXPECT_EQ(vocab.map.at("i"), -7);
    EXPECT_EQ(vocab.map.at("\u00e9"), 90);
    EXPECT_EQ(vocab.map.count("ab") + vocab.map.count("c") + vocab.map.count("d") + vocab.map.count("f"), 0U);
}

TEST_F(DozidiZuzVocabTest, EncodesScalarByScalarBetweenFramingIds) {
    const auto vocab = DozidiZuzVocab::load(write(fixture));
    // Each result starts and ends with 0, even for empty text. Characters without a key are
    // skipped: "a?b" gives 0, 43, 44, 0. U+212B is normalized to Å before the lookup and so finds
    // 12.
    const struct {
        std::string phonemes;
        std::vector<std::int32_t> ids;
    } table[] = {
        {"", {0, 0}},
        {"a?b", {0, 43, 44, 0}},
        {"ˈab ə", {0, 156, 43, 44, 16, 83, 0}},
        // The decomposed "é" is two scalars: "e" is unknown, the accent has a key of its own.
        {"e\u0301", {0, 91, 0}},
        {"\u00e9", {0, 90, 0}},
        {"\u212b", {0, 12, 0}},
    };
    for (const auto& row : table) EXPECT_EQ(vocab.encode(row.phonemes), row.ids) << row.phonemes;

    // The limit of 510 doesn't count the two framing ids, hence 512 for the longest text that
    // passes.
    EXPECT_EQ(vocab.encode(std::string(510, 'a')).size(), 512U);
    EXPECT_EQ(failure([&] { vocab.encode(std::string(511, 'a')); }), Kind::phonemeSequenceTooLong);
    EXPECT_EQ(lastError, "DozidiZuz phoneme sequence has 511 characters (max 510).");
    // Scalars, not bytes: 510 two-byte scalars pass.
    std::string schwas;
    for (int i = 0; i < 510; ++i) schwas += "ə";
    EXPECT_EQ(DozidiZuzVocab::phonemeLength(schwas), 510);
    EXPECT_EQ(vocab.encode(schwas).size(), 512U);
}

TEST_F(DozidiZuzVocabTest, RejectsWhatIsNoVocabulary) {
    EXPECT_EQ(failure([&] { DozidiZuzVocab::load(folder / "missing.json"); }), Kind::vocabMissing);
    const auto array = write("[1, 2]");
    EXPECT_EQ(failure([&] { DozidiZuzVocab::load(array); }), Kind::vocabParseFailed);
    EXPECT_EQ(lastError, "DozidiZuz vocab.json at " + array.string() + " is malformed: expected top-level JSON object");
    // An integer outside the signed 32-bit range fails the whole load, unlike a value of another
    // type, which is just left out. One step past either end is refused; the end values themselves
    // load.
    EXPECT_EQ(failure([&] { DozidiZuzVocab::load(write(R"({"a": 2147483648})")); }), Kind::vocabParseFailed);
    EXPECT_EQ(failure([&] { DozidiZuzVocab::load(write(R"({"a": -2147483649})")); }), Kind::vocabParseFailed);
    EXPECT_EQ(DozidiZuzVocab::load(write(R"({"a": 2147483647, "b": -2147483648})")).map.size(), 2U);
    // Broken JSON surfaces as the parser's own exception, so catching DozidiZuzError alone doesn't
    // cover every load failure.
    EXPECT_THROW(DozidiZuzVocab::load(write(R"({"a": 1)")), nlohmann::json::parse_error);
}

}  // namespace
}  // namespace sonavox
