/*
 * Opens the complete Japanese converter from an asset folder and checks how it loads its word
 * list, trims its input and reports failures. The folder holds the MeCab dictionary files and
 * ja_words.txt, and the dictionary is opened before the list, which decides the error an
 * incomplete folder gives. Unusable input text raises a DozidiZuzError, while a missing or
 * unreadable word list raises a CocoaError.
 */
#include "Sonavox/TTS/DozidiZuz/G2P/Japanese/JapaneseG2P.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "Sonavox/TTS/DozidiZuz/DozidiZuzError.hpp"
#include "platform/Foundation/CocoaError.hpp"
#include "tests/support/JapaneseAssetFolder.hpp"
#include "tests/support/MecabDictionaryFiles.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace sonavox {
namespace {

using platform::foundation::CocoaError;

// Returns the error's message, or "accepted" when the action throws nothing, so one comparison
// covers both outcomes. Exceptions of another type pass through and fail the test.
std::string inputProcessingFailed(const std::function<void()>& action) {
    try {
        action();
    } catch (const DozidiZuzError& error) {
        EXPECT_EQ(error.kind(), DozidiZuzError::Kind::inputProcessingFailed);
        return error.what();
    }
    return "accepted";
}

TEST(JapaneseG2P, PhonemisesTheTrimmedTextWithTheWordList) {
    testsupport::TemporaryDirectory folder;
    testsupport::writeJapaneseDictionary(folder.path());
    // Entries are separated by more than \n: U+2028, U+0085, \v and \f end a line too. Surrounding
    // white space, U+3000 included, is trimmed, and blank lines add no entry.
    testsupport::writeMecabFile(folder / "ja_words.txt", "  本箱\u3000\n\n\r\n\t切って \r\u2028\u0085\v\f日本語\n");
    JapaneseG2P g2p(folder.path());

    EXPECT_TRUE(g2p.dictionaryWords().contains("本箱"));
    EXPECT_TRUE(g2p.dictionaryWords().contains("切って"));
    EXPECT_TRUE(g2p.dictionaryWords().contains("日本語"));
    EXPECT_FALSE(g2p.dictionaryWords().contains(""));
    // 切って and 日本語 have three characters of three UTF-8 bytes each, 本箱 only six bytes.
    EXPECT_EQ(g2p.dictionaryWords().longestByteCount(), 9U);

    // Since the list joins 日本語, its ん is read before ɡ and becomes ŋ.
    EXPECT_EQ(g2p.phonemize(" \n本箱「日本語」\u3000\n"), "hombako “ɲiʔpoŋɡo”");
    EXPECT_EQ(inputProcessingFailed([&] { g2p.phonemize(" \n\t\u3000\r\n"); }),
              "DozidiZuz input processing failed: Japanese G2P received empty text.");
    // The message quotes the text as it was passed in, with its space and newline, not the trimmed
    // form.
    EXPECT_EQ(inputProcessingFailed([&] { g2p.phonemize(" 漢\n"); }),
              "DozidiZuz input processing failed: Japanese G2P produced no phonemes for ' 漢\n'.");

    const auto words = g2p.tokens("本 箱");
    ASSERT_EQ(words.size(), 2U);
    EXPECT_EQ(words[1], (JapaneseTokenizer::Word{"箱", "バコ", "ばこ", 2, false}));
}

TEST(JapaneseG2P, WordListErrorsComeAfterTheDictionaryOpened) {
    testsupport::TemporaryDirectory folder;
    try {
        // Both the dictionary and the word list are missing here; the system_error shows that the
        // dictionary is tried first.
        JapaneseG2P g2p(folder.path());
        ADD_FAILURE() << "opened without a dictionary";
    } catch (const std::system_error&) {
    }

    testsupport::writeJapaneseDictionary(folder.path());
    try {
        JapaneseG2P g2p(folder.path());
        ADD_FAILURE() << "opened without a word list";
    } catch (const CocoaError& error) {
        EXPECT_EQ(error.code(), CocoaError::Code::fileReadNoSuchFile);
    }

    // The byte 0xFF cannot occur in UTF-8, so the whole list is refused, not just its second line.
    testsupport::writeMecabFile(folder / "ja_words.txt", "本箱\n\xFF\n");
    try {
        JapaneseG2P g2p(folder.path());
        ADD_FAILURE() << "opened a word list that is not UTF-8";
    } catch (const CocoaError& error) {
        EXPECT_EQ(error.code(), CocoaError::Code::fileReadInapplicableStringEncoding);
    }
}

}  // namespace
}  // namespace sonavox
