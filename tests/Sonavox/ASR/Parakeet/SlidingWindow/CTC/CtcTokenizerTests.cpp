/*
 * Checks how text becomes token ids and how a failed load is reported. The encoding tests write a
 * tiny tokenizer to disk, load it and compare ids that can be worked out by hand, while the
 * failure test loads from a folder without a usable file and inspects the thrown error.
 */
#include "Sonavox/ASR/Parakeet/SlidingWindow/CTC/CtcTokenizer.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/BpeTokenizerFixture.hpp"
#include "tests/support/SandboxedHome.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace sonavox {
namespace {

using Ids = std::vector<std::int64_t>;
const std::string boundary = "\u2581";

TEST(CtcTokenizer, EncodingsWithAndWithoutTheBoundary) {
    testsupport::TemporaryDirectory folder;
    // Ids are positions in this list, so the boundary is 1 and "ab" is 5. Merge order decides the
    // result: the boundary joins "a" first and leaves "b" alone, giving 4, 3; without a boundary
    // "a" and "b" merge into 5.
    testsupport::writeBpeTokenizer(folder.path(), {"<unk>", boundary, "a", "b", boundary + "a", "ab"},
                                   {{boundary, "a"}, {"a", "b"}});
    const auto tokenizer = CtcTokenizer::load(folder.path());
    EXPECT_EQ(tokenizer.encode("ab"), (Ids{4, 3}));
    EXPECT_EQ(tokenizer.encodeWithoutBoundary("ab"), (Ids{5}));
    EXPECT_EQ(tokenizer.encodeVariants("ab"), (std::vector<Ids>{{4, 3}, {5}}));
    // Empty text still yields a lone boundary token, and nothing once the boundary is left out.
    EXPECT_EQ(tokenizer.encodeVariants(""), (std::vector<Ids>{{1}, {}}));
    // A space is itself turned into the boundary symbol, hence two of them in the first variant.
    EXPECT_EQ(tokenizer.encodeVariants(" "), (std::vector<Ids>{{1, 1}, {1}}));
}

TEST(CtcTokenizer, LoadFailuresNameTheFolderOrWrapTheCause) {
    testsupport::TemporaryDirectory folder;
    try {
        CtcTokenizer::load(folder.path());
        // Reached only when load returns without throwing, which would otherwise pass unnoticed.
        ADD_FAILURE();
    } catch (const CtcTokenizer::Error& error) {
        EXPECT_EQ(error.errorCase(), CtcTokenizer::Error::Case::tokenizerNotFound);
        EXPECT_EQ(std::string(error.what()), "tokenizer.json not found at " + folder.path().string());
    }
    std::ofstream(folder / "tokenizer.json") << R"({"model": {"type": "WordPiece"}})";
    try {
        CtcTokenizer::load(folder.path());
        ADD_FAILURE();
    } catch (const CtcTokenizer::Error& error) {
        EXPECT_EQ(error.errorCase(), CtcTokenizer::Error::Case::initializationFailed);
        EXPECT_STREQ(error.what(), "Failed to initialize HuggingFace tokenizer: Unsupported tokenizer type: WordPiece. "
                                   "Only 'BPE' is supported.");
    }
    EXPECT_STREQ(CtcTokenizer::Error::missingFile("vocab.json", "/m").what(), "Missing required file 'vocab.json' in /m");
}

TEST(CtcTokenizer, DefaultFolderIsThe110MModelsFolder) {
    testsupport::SandboxedHome home;
    EXPECT_EQ(CtcTokenizer::getCtcModelDirectory(), home.dataHome() / "Sonavox" / "Models" / "parakeet-ctc-110m-coreml");
    testsupport::writeBpeTokenizer(CtcTokenizer::getCtcModelDirectory(), {"<unk>", boundary}, {});
    EXPECT_EQ(CtcTokenizer::load().encode(""), (Ids{1}));
}

}  // namespace
}  // namespace sonavox
