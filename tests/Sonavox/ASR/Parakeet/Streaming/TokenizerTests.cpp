/*
 * Checks that Tokenizer loads a JSON object of id-to-piece entries, turns ids back into text and
 * rejects bad files. The tests write a small vocabulary through the fixture and build the
 * tokenizer from the returned path.
 */
#include "Sonavox/ASR/Parakeet/Streaming/Tokenizer.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "platform/Foundation/JSONDecoding.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace sonavox {
namespace {

using testsupport::TemporaryDirectory;

class TokenizerTest : public ::testing::Test {
protected:
    std::filesystem::path write(const std::string& contents) {
        const auto path = directory_ / "vocab.json";
        // The temporary stream closes at the end of this statement, so the contents are on disk
        // before the path is returned.
        std::ofstream(path) << contents;
        return path;
    }

    TemporaryDirectory directory_;
};

TEST_F(TokenizerTest, DecodesIdsToText) {
    // "x1" is no integer: vocabulary() leaves it out and holds 6 ids, while vocab() keeps it.
    const Tokenizer tokenizer(write(R"({"0":"▁hello","1":"▁world","2":"!","3":"▁","x1":"skip","-3":"minus","+4":"plus"})"));
    EXPECT_EQ(tokenizer.decode({0, 1, 2}), "hello world!");
    // Id 9 has no piece and is skipped; the leading space is trimmed.
    EXPECT_EQ(tokenizer.decode({1, 9}), "world");
    EXPECT_EQ(tokenizer.decode({}), "");
    EXPECT_EQ(tokenizer.decode({3, 3}), "");
    EXPECT_EQ(tokenizer.piece(-3), "minus");
    EXPECT_EQ(tokenizer.rawToken(4), "plus");
    EXPECT_FALSE(tokenizer.piece(9).has_value());
    EXPECT_EQ(tokenizer.vocabulary().size(), 6u);
    EXPECT_EQ(tokenizer.vocab().at("x1"), "skip");
}

TEST_F(TokenizerTest, FailsOnUnreadableOrMalformedFiles) {
    EXPECT_THROW(Tokenizer(directory_ / "missing.json"), std::filesystem::filesystem_error);
    EXPECT_THROW(Tokenizer(write("{\"0\": ")), nlohmann::json::parse_error);
    // Valid JSON of the wrong shape is a DecodingError, not a parse error.
    EXPECT_THROW(Tokenizer(write(R"(["a"])")), platform::foundation::DecodingError);
    EXPECT_THROW(Tokenizer(write(R"({"0": 5})")), platform::foundation::DecodingError);
}

}  // namespace
}  // namespace sonavox
