/*
 * Checks how the LuxTTS tokenizer turns a tab-separated token table into ids, and the exact texts
 * of the LuxTTS errors. A tokenizer test writes a table into a temporary folder, builds the
 * tokenizer from that path, then compares the ids, the pad id or the text of the exception thrown
 * while loading. The fixture swaps the platform log sink for one in memory while a test runs, so
 * warnings about skipped symbols can be read back word for word.
 */
#include "Sonavox/TTS/LuxTts/LuxTtsTokenizer.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>

#include "Sonavox/TTS/LuxTts/LuxTtsError.hpp"
#include "platform/Log/MemoryLogSink.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace sonavox {
namespace {

using Kind = LuxTtsError::Kind;
using Ids = std::vector<std::int64_t>;

TEST(LuxTtsError, EveryCaseHasItsExactText) {
    const struct {
        LuxTtsError error;
        Kind kind;
        std::string description;
    } table[] = {
        {LuxTtsError::downloadFailed("offline"), Kind::downloadFailed, "LuxTTS model download failed: offline"},
        {LuxTtsError::modelFileNotFound("tokens.txt"), Kind::modelFileNotFound,
         "LuxTTS model file not found: tokens.txt"},
        {LuxTtsError::corruptedModel("gpu/FmDecoder.mlmodelc", "bad header"), Kind::corruptedModel,
         "LuxTTS model gpu/FmDecoder.mlmodelc failed to load: bad header"},
        {LuxTtsError::tokenizerFailed("duplicate token: a"), Kind::tokenizerFailed,
         "LuxTTS tokenizer failure: duplicate token: a"},
        {LuxTtsError::invalidPromptAudio("empty"), Kind::invalidPromptAudio, "LuxTTS prompt audio invalid: empty"},
        {LuxTtsError::inputTooLong("300 tokens"), Kind::inputTooLong,
         "LuxTTS input exceeds the fixed CoreML shape bucket: 300 tokens"},
        {LuxTtsError::degenerateDuration(100, 150), Kind::degenerateDuration,
         "LuxTTS duration estimate is degenerate: features length 100 < token count 150 yields < 1 frame per "
         "token, which would collapse every frame onto the pad slot (prompt too short or too many tokens)"},
        {LuxTtsError::inferenceFailed("vocoder", "shape"), Kind::inferenceFailed,
         "LuxTTS inference failed at vocoder: shape"},
        {LuxTtsError::notInitialized(), Kind::notInitialized, "LuxTTS is not initialized. Call initialize() first."},
    };
    for (const auto& row : table) {
        // The description is streamed as a label, since a mismatch of kinds alone would not tell
        // which row failed.
        EXPECT_EQ(row.error.kind(), row.kind) << row.description;
        EXPECT_EQ(row.error.errorDescription(), row.description);
    }
}

// googletest builds a new fixture object for each test, so a test starts with its own folder and
// an empty log.
class LuxTtsTokenizerTest : public ::testing::Test {
protected:
    // setSink hands back the sink it replaces. TearDown must restore it, or later tests in the
    // same process would go on logging into this fixture's memory.
    void SetUp() override { previous_ = platform::log::setSink(log_); }
    void TearDown() override { platform::log::setSink(previous_); }

    std::filesystem::path write(const std::string& content) {
        const auto file = folder_ / "tokens.txt";
        // Binary mode keeps "\n" and "\r\n" as written on every platform. The stream is a
        // temporary that closes at the end of the statement, so the content is written out before
        // a tokenizer opens the path.
        std::ofstream(file, std::ios::binary) << content;
        return file;
    }

    // Returns the exception's text so that tables can compare it. "no error" matches no expected
    // message, so a file that loads by mistake fails the comparison.
    std::string loadFailure(const std::filesystem::path& file) {
        try {
            LuxTtsTokenizer tokenizer(file);
        } catch (const LuxTtsError& error) {
            EXPECT_EQ(error.kind(), Kind::tokenizerFailed);
            return error.what();
        }
        return "no error";
    }

    std::vector<std::string> warnings() const { return log_->messagesContaining("Skipped OOV phoneme tokens"); }

    testsupport::TemporaryDirectory folder_;
    std::shared_ptr<platform::log::MemoryLogSink> log_ = std::make_shared<platform::log::MemoryLogSink>();
    std::shared_ptr<platform::log::LogSink> previous_;
};

TEST_F(LuxTtsTokenizerTest, ReadsEntriesAndThePadId) {
    LuxTtsTokenizer three(write("_\t0\n \t1\na\t2\n"));
    EXPECT_EQ(three.vocabSize(), 3U);
    EXPECT_EQ(three.padId(), 0);
    // The space is an entry of its own here, with id 1, so "a a" gives three ids, not two.
    EXPECT_EQ(three.tokenIds("a a"), (Ids{2, 1, 2}));

    // Empty lines skipped, signed ids, an empty token and a token of several scalars; no end line feed.
    LuxTtsTokenizer tokenizer(write("\n\nab\t7\n\t-3\n\n_\t+9\nb\t2147483647\nc\t-2147483648"));
    EXPECT_EQ(tokenizer.padId(), 9);
    EXPECT_EQ(tokenizer.tokenToId(),
              (std::unordered_map<std::string, std::int64_t>{
                  {"ab", 7}, {"", -3}, {"_", 9}, {"b", 2147483647}, {"c", -2147483648LL}}));
    // Longer tokens only through the token list, whose unknown entries drop silently.
    EXPECT_EQ(tokenizer.tokenIds("ab"), (Ids{2147483647}));
    // Each string is looked up whole: "ab" gives 7 and the empty token -3, while "x" and "a" have
    // no entry and leave no placeholder behind.
    EXPECT_EQ(tokenizer.tokenIds(std::vector<std::string>{"ab", "x", "", "c", "a"}), (Ids{7, -3, -2147483648LL}));
}

TEST_F(LuxTtsTokenizerTest, RefusesBadFiles) {
    // A row that opens with a valid "_\t0" line puts its fault in a later line, so the message has
    // to quote that line and not the first.
    const struct {
        std::string content;
        std::string message;
    } table[] = {
        {"_\t0\na\t2 \n", "malformed tokens.txt line: a\t2 "},
        {"_\t0\na2\n", "malformed tokens.txt line: a2"},
        {"_\t0\na\t\n", "malformed tokens.txt line: a\t"},
        {"_\t0\na\t\t2\n", "malformed tokens.txt line: a\t\t2"},
        {"_\t0\na\t0x2\n", "malformed tokens.txt line: a\t0x2"},
        // A carriage return stays in its line.
        {"_\t0\r\na\t1\r\n", "malformed tokens.txt line: _\t0\r"},
        // Ids the model's 32-bit input cannot hold.
        {"_\t0\na\t2147483648\n", "malformed tokens.txt line: a\t2147483648"},
        {"_\t0\na\t-2147483649\n", "malformed tokens.txt line: a\t-2147483649"},
        {"_\t0\na\t99999999999999999999\n", "malformed tokens.txt line: a\t99999999999999999999"},
        {"_\t0\na\t1\na\t2\n", "duplicate token: a"},
        {"a\t1\n\n", "tokens.txt has no pad token '_'"},
        {"", "tokens.txt has no pad token '_'"},
    };
    for (const auto& row : table) {
        EXPECT_EQ(loadFailure(write(row.content)), "LuxTTS tokenizer failure: " + row.message) << row.content;
    }
    const auto missing = folder_ / "missing.txt";
    EXPECT_TRUE(loadFailure(missing).starts_with("LuxTTS tokenizer failure: cannot read " + missing.string() + ": "));
    // The byte 0xFF never occurs in UTF-8, so this file exists but is refused as unreadable, not
    // as a malformed line.
    EXPECT_TRUE(loadFailure(write("_\t0\n\xff\t1\n")).starts_with("LuxTTS tokenizer failure: cannot read "));
}

TEST_F(LuxTtsTokenizerTest, SkipsUnknownScalarsAndNamesThemOncePerCall) {
    LuxTtsTokenizer tokenizer(write("_\t0\na\t5\n\xC9\x99\t6\n"));
    EXPECT_EQ(tokenizer.tokenIds(""), Ids{});
    EXPECT_EQ(tokenizer.tokenIds("a\xC9\x99_"), (Ids{5, 6, 0}));
    EXPECT_TRUE(warnings().empty());

    EXPECT_EQ(tokenizer.tokenIds("ab"), Ids{5});
    EXPECT_EQ(warnings(), std::vector<std::string>{"Skipped OOV phoneme tokens: b"});
    // Without this the next comparison would also find the warning about "b".
    log_->clear();
    // Sorted by code point, each symbol once, a combining e + accent as two scalars.
    EXPECT_EQ(tokenizer.tokenIds("x\xC3\xA9xaxe\xCC\x81"), Ids{5});
    // The order is U+0065, U+0078, U+00E9, U+0301; x occurs three times in the input but is named
    // once.
    EXPECT_EQ(warnings(), std::vector<std::string>{"Skipped OOV phoneme tokens: e x \xC3\xA9 \xCC\x81"});
}

}  // namespace
}  // namespace sonavox
