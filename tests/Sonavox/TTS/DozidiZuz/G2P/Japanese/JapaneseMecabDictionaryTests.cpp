/*
 * Tests the reader of compiled MeCab dictionaries, from the raw bytes of sys.dic, unk.dic,
 * char.bin and matrix.bin up to word entries, features and connection costs. The files are built
 * by helpers, so a case can choose the exact trie values, offsets and sizes it needs. Correct
 * files are checked through the lookups, altered ones through the message of the error they raise.
 * Lookups follow a chain: a trie value names a range of tokens, and each token carries the offset
 * of its feature text.
 */
#include "Sonavox/TTS/DozidiZuz/G2P/Japanese/JapaneseMecabDictionary.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <system_error>

#include "Sonavox/TTS/DozidiZuz/DozidiZuzError.hpp"
#include "tests/support/MecabDictionaryFiles.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace sonavox {
namespace {

using namespace testsupport;
using Dictionary = JapaneseMecabDictionary;
using Matches = std::vector<Dictionary::Match>;

// Gives the message of a modelNotLoaded error, or "accepted" if nothing was thrown. A
// system_error, as for an absent file, is not caught here, so those cases use EXPECT_THROW.
std::string modelNotLoaded(const std::function<void()>& action) {
    try {
        action();
    } catch (const DozidiZuzError& error) {
        EXPECT_EQ(error.kind(), DozidiZuzError::Kind::modelNotLoaded);
        return error.what();
    }
    return "accepted";
}

// Wraps a reason in the fixed sentence of the error, so the cases compare the whole text and list
// only the part that differs.
std::string description(const std::string& message) {
    return "DozidiZuz model '" + message + "' not loaded. Call initialize() first.";
}

// The default context sizes 2 and 3 agree with mecabMatrixFile(2, 3), so these files can be opened
// together.
std::string smallLexicon(std::uint32_t left = 2, std::uint32_t right = 3) {
    return mecabLexiconFile({{"a", 0, 1, -5, "x,y,z"}}, left, right);
}

// The text moves into shared storage before the span is taken. The span then stays valid wherever
// the FileBytes goes, as long as the owner beside it is kept.
Dictionary::FileBytes inMemory(std::string contents) {
    const auto owner = std::make_shared<const std::string>(std::move(contents));
    return {std::as_bytes(std::span(owner->data(), owner->size())), owner};
}

std::string smallChars() { return mecabCharFile({"DEFAULT", "KANJI"}, {}); }

struct Folder {
    TemporaryDirectory directory;
    Folder(const std::string& sys, const std::string& unk, const std::string& chars, const std::string& matrix) {
        writeMecabDictionary(directory.path(), sys, unk, chars, matrix);
    }
};

TEST(JapaneseMecabDictionary, OpensTheFourFilesAndReadsThemInPlace) {
    // The arguments are category mask, default category, length, group and invoke. Some values
    // fill their field completely, 0x3FFFF the 18 mask bits, 255 the 8 bits of the default
    // category and 15 the 4 bits of the length, so a wrong shift or mask would spill into a
    // neighbour.
    const std::map<char32_t, std::uint32_t> chars{
        {0x0000, mecabCharInfo(0b101, 2, 15, true, false)},
        {U'漢', mecabCharInfo(0x3FFFF, 255, 3, false, true)},
        {0xFFFE, mecabCharInfo(0b10, 1, 0, false, false)},
    };
    std::string longName(40, 'N');
    Folder folder(mecabLexiconFile({{"東京", 1, 2, -300, "名詞,トーキョー,とうきょう"}, {"東", 2, 1, 7, "名詞"}}, 3, 2),
                  mecabLexiconFile({{"KANJI", 0, 0, 10, "u"}}, 3, 2),
                  mecabCharFile({"DEFAULT", "KAN\xFFJI", longName}, chars, mecabCharInfo(1, 0, 1, false, false)),
                  mecabMatrixFile(3, 2, {0, 1, 2, 3, 4, -32768}));
    const Dictionary dictionary(folder.directory.path());

    // A name occupies a field of 32 bytes, so the 40 letters are cut to 32 and no terminator is
    // needed. The invalid byte 0xFF is read as U+FFFD.
    EXPECT_EQ(dictionary.categoryNames(), (std::vector<std::string>{"DEFAULT", "KAN\uFFFDJI", std::string(32, 'N')}));
    // Four bytes of category count and three names of 32 bytes come first: 4 + 96 = 100.
    EXPECT_EQ(dictionary.charMapOffset(), 4U + 32 * 3);
    EXPECT_EQ(dictionary.leftSize(), 3);
    EXPECT_EQ(dictionary.rightSize(), 2);
    EXPECT_EQ(dictionary.system().dartsOffset, 72U);
    EXPECT_EQ(dictionary.system().tokenCount(), 2U);

    const auto info = dictionary.charInfo(U'漢');
    EXPECT_EQ(info.categoryMask(), 0x3FFFFU);
    EXPECT_EQ(info.defaultCategory(), 255);
    EXPECT_EQ(info.length(), 3);
    EXPECT_FALSE(info.group());
    EXPECT_TRUE(info.invoke());
    const auto zero = dictionary.charInfo(0);
    EXPECT_EQ(zero.categoryMask(), 0b101U);
    EXPECT_EQ(zero.defaultCategory(), 2);
    EXPECT_EQ(zero.length(), 15);
    EXPECT_TRUE(zero.group());
    EXPECT_FALSE(zero.invoke());
    EXPECT_EQ(dictionary.charInfo(0xFFFE).defaultCategory(), 1);
    // The character table ends at 0xFFFE, and code points above it share the information of code
    // point 0.
    for (const char32_t beyond : {char32_t{0xFFFF}, U'😀', char32_t{0x10FFFF}}) {
        EXPECT_EQ(dictionary.charInfo(beyond).raw, zero.raw);
    }
    // A character without a row of its own has the default that was given to mecabCharFile.
    EXPECT_EQ(dictionary.charInfo(U'a').raw, mecabCharInfo(1, 0, 1, false, false));

    // Right context r followed by left context l: the value at r + leftSize * l.
    EXPECT_EQ(dictionary.connectionCost(1, 0), 1);
    EXPECT_EQ(dictionary.connectionCost(0, 1), 3);
    // Index 2 + 3 × 1 = 5 is the last of the six costs, and holds the smallest 16-bit value.
    EXPECT_EQ(dictionary.connectionCost(2, 1), -32768);
    // Each context is checked against its own size. 3 + 3 × 0 = 3 would still lie inside the array
    // and yield the cost 3, but right context 3 is outside 0 to 2, so the result is 0.
    EXPECT_EQ(dictionary.connectionCost(3, 0), 0);
    EXPECT_EQ(dictionary.connectionCost(0, 2), 0);

    const auto entries = dictionary.system().entries("東京都", 0);
    ASSERT_EQ(entries.size(), 2U);
    EXPECT_EQ(entries[0], (Dictionary::Entry{3, 2, 1, 7, 0}));
    // The fields are byte length, left context, right context, cost and feature offset. The offset
    // is 7 because the feature of 東 comes first: 名詞 takes six bytes and its terminator one.
    EXPECT_EQ(entries[1], (Dictionary::Entry{6, 1, 2, -300, 7}));
    EXPECT_EQ(dictionary.system().feature(entries[1].featureOffset),
              (Dictionary::Feature{"名詞", "トーキョー", "とうきょう"}));
    // Fields that the feature text doesn't have are returned empty.
    EXPECT_EQ(dictionary.system().feature(entries[0].featureOffset), (Dictionary::Feature{"名詞", "", ""}));
    EXPECT_EQ(dictionary.unknown().entries("KANJI").size(), 1U);

    // The bytes are the file's own pages, not a copy.
    const auto address = reinterpret_cast<std::uintptr_t>(dictionary.system().data().data());
    // On Linux each line of this listing starts with the address range of one mapping, in
    // hexadecimal, and file mappings end with the path.
    std::ifstream maps("/proc/self/maps");
    bool mapped = false;
    for (std::string line; std::getline(maps, line);) {
        if (line.find((folder.directory / "sys.dic").string()) == std::string::npos) continue;
        const auto dash = line.find('-');
        const auto from = std::stoull(line.substr(0, dash), nullptr, 16);
        // stoull stops at the space after the end address, so the rest of the line needs no
        // trimming.
        const auto to = std::stoull(line.substr(dash + 1), nullptr, 16);
        // The end address is exclusive. A file can appear in several ranges, so one that contains
        // the data is enough.
        mapped = mapped || (address >= from && address < to);
    }
    EXPECT_TRUE(mapped);
}

TEST(JapaneseMecabDictionary, PrefixSearchFindsEveryKeyThatStartsTheBuffer) {
    // Token 0 to 5; "b" names three entries from index 4 on, of which only 4 and 5 exist.
    std::vector<MecabToken> tokens;
    // Token n has left context n, right context n + 1 and cost -n, so an entry reveals the token
    // it came from.
    for (int index = 0; index < 6; ++index) tokens.push_back({index, index + 1, -index, 0});
    // The low 8 bits of a value are the number of tokens and the bits above them the index of the
    // first. 0x202 names two tokens from index 2, and 0x7F0 names 240 from index 7, past the six
    // that exist. The empty key puts its value at the root of the trie.
    const auto darts = mecabDoubleArray({{"", 0x001}, {"ab", 0x101}, {"abc", 0x202}, {"b", 0x403}, {"\xE6\x9D", 0x7F0}});
    TemporaryDirectory directory;
    writeMecabFile(directory / "sys.dic", mecabLexiconFile(darts, mecabTokens(tokens), std::string(1, '\0'), 1, 1));
    const Dictionary::Lexicon lexicon(directory / "sys.dic");

    // A match is the value and the length of its key in bytes, shortest first. The root's empty
    // key matches with length 0 wherever the search begins.
    EXPECT_EQ(lexicon.commonPrefixSearch("abc", 0), (Matches{{0x001, 0}, {0x101, 2}, {0x202, 3}}));
    // Lengths count from the start position, not from the beginning of the buffer.
    EXPECT_EQ(lexicon.commonPrefixSearch("xxabcd", 2), (Matches{{0x001, 0}, {0x101, 2}, {0x202, 3}}));
    EXPECT_EQ(lexicon.commonPrefixSearch("zz", 0), (Matches{{0x001, 0}}));
    EXPECT_EQ(lexicon.commonPrefixSearch("ab", 2), (Matches{{0x001, 0}}));
    // The search works on bytes, not characters: 東 is E6 9D B1, and the key made of its first two
    // bytes matches.
    EXPECT_EQ(lexicon.commonPrefixSearch("東", 0), (Matches{{0x001, 0}, {0x7F0, 2}}));

    const auto b = lexicon.entries("b", 0);
    ASSERT_EQ(b.size(), 3U);  // the root's entry, then tokens 4 and 5
    EXPECT_EQ(b[0], (Dictionary::Entry{0, 0, 1, 0, 0}));
    EXPECT_EQ(b[1], (Dictionary::Entry{1, 4, 5, -4, 0}));
    EXPECT_EQ(b[2], (Dictionary::Entry{1, 5, 6, -5, 0}));
    EXPECT_EQ(lexicon.entries("\xE6\x9D", 0).size(), 1U);  // its entries lie beyond the tokens
    // Without a start position the whole text has to be a key, so neither the root's entry nor a
    // shorter prefix is returned, and abcd finds nothing.
    const auto exact = lexicon.entries(std::string_view("ab"));
    ASSERT_EQ(exact.size(), 1U);
    EXPECT_EQ(exact[0], (Dictionary::Entry{2, 1, 2, -1, 0}));
    EXPECT_EQ(lexicon.entries(std::string_view("abcd")).size(), 0U);

    // Without a value at the root, a buffer that leaves it at once finds nothing.
    writeMecabFile(directory / "b.dic", mecabLexiconFile(mecabDoubleArray({{"ab", 0x101}}), mecabTokens(tokens), "x", 1, 1));
    const Dictionary::Lexicon plain(directory / "b.dic");
    EXPECT_TRUE(plain.commonPrefixSearch("zz", 0).empty());
    EXPECT_TRUE(plain.commonPrefixSearch("", 0).empty());
    EXPECT_EQ(plain.commonPrefixSearch("ab", 0), (Matches{{0x101, 2}}));
}

TEST(JapaneseMecabDictionary, FeatureTextsKeepOnlyTheStarAsEmpty) {
    // The explicit lengths keep the NUL that ends each text. The texts therefore start at 0, 6, 13
    // and 26, and the last one runs to the end of the section without a terminator.
    const std::string features = std::string("a,*,*\0", 6) + std::string("single\0", 7) + std::string("*x,**,\xFF,rest\0", 13) +
                                 "p,q,r,s,t,unterminated";
    TemporaryDirectory directory;
    writeMecabFile(directory / "sys.dic", mecabLexiconFile(mecabDoubleArray({{"a", 1}}), mecabTokens({{0, 0, 0, 0}}), features, 1, 1));
    const Dictionary::Lexicon lexicon(directory / "sys.dic");
    // Offset 8 points into the middle of "single" and reads "ngle" from there. Only the first
    // three fields are kept, so "rest" is dropped, and a lone star counts as empty while *x and **
    // stay. An offset equal to the section's size, or far beyond it, gives an empty feature.
    const struct {
        std::uint32_t offset;
        Dictionary::Feature feature;
    } cases[] = {
        {0, {"a", "", ""}},
        {6, {"single", "", ""}},
        {8, {"ngle", "", ""}},
        {13, {"*x", "**", "\uFFFD"}},
        {26, {"p", "q", "r"}},
        {static_cast<std::uint32_t>(features.size() - 1), {"d", "", ""}},
        {static_cast<std::uint32_t>(features.size()), {}},
        {0xFFFFFFFF, {}},
    };
    for (const auto& [offset, feature] : cases) EXPECT_EQ(lexicon.feature(offset), feature) << offset;
}

TEST(JapaneseMecabDictionary, GarbledTriesAndEntriesStayInsideTheFile) {
    const auto file = mecabLexiconFile({{"東京", 1, 2, -300, "名詞,トーキョー,とうきょう"}, {"東", 2, 1, 7, "名詞"},
                                        {"京都", 1, 1, 30, "a"}, {"の", 2, 2, 5, "b,c"}, {"ab", 0, 0, 1, "d"}},
                                       3, 3);
    // The damage starts behind the 72-byte header, so the sizes still agree and the lexicon opens.
    // What changes is the trie, the tokens or the feature texts.
    for (std::size_t offset = 72; offset < file.size(); ++offset) {
        for (const char value : {'\xFF', '\x80', '\x01'}) {
            auto garbled = file;
            garbled[offset] = value;
            const Dictionary::Lexicon lexicon(inMemory(garbled), "sys.dic");
            const std::string text = "東京都のab";
            // The starts include the middle of multi-byte characters and the end of the text,
            // where no bytes are left to match.
            for (std::size_t start = 0; start <= text.size(); ++start) {
                for (const auto& entry : lexicon.entries(text, start)) {
                    // A damaged trie may produce wrong entries, but none may reach past the text.
                    ASSERT_LE(start + entry.byteLength, text.size());
                    // The result is not compared, since a garbled offset may point anywhere; the
                    // call just has to return.
                    lexicon.feature(entry.featureOffset);
                }
            }
        }
    }
    // Every cut of the file is refused by its size.
    for (std::size_t length = 0; length < file.size(); ++length) {
        EXPECT_NE(modelNotLoaded([&] { Dictionary::Lexicon lexicon(inMemory(file.substr(0, length)), "sys.dic"); }), "accepted")
            << length;
    }
}

TEST(JapaneseMecabDictionary, RejectsMalformedFilesInCheckOrder) {
    TemporaryDirectory directory;
    const auto good = smallLexicon();
    const auto withWord = [&](std::size_t offset, std::uint32_t value) {
        auto file = good;
        putLittleEndian32(file, offset, value);
        return file;
    };
    // Dropping the last 6 bytes, "x,y,z" and its terminator, makes the file as long as the altered
    // header says. The size check would then pass, and the empty feature section is what gets
    // reported.
    auto noFeatures = withWord(32, 0);
    noFeatures.resize(good.size() - 6);  // the size the header then implies
    // The double array grows by 4 bytes in both header and file, so the total agrees but the
    // section no longer consists of whole 8-byte units.
    auto oddDarts = withWord(24, static_cast<std::uint32_t>(mecabDoubleArray({{"a", 1}}).size() + 4));
    oddDarts += "1234";
    // Three section sizes near the 32-bit limit plus the 72-byte header add up to 12884901935. The
    // sum has to be made in 64 bits; in 32 bits it would wrap to a far smaller number.
    auto huge = withWord(24, 0xFFFFFFF8);
    putLittleEndian32(huge, 28, 0xFFFFFFF0);
    putLittleEndian32(huge, 32, 0xFFFFFFFF);
    // This is the exact length for a count of zero, 4 + 65535 × 4 = 262144, so the file is refused
    // for its missing categories and not for its size.
    std::string emptyChars(262144, '\0');
    // Two categories need 4 + 64 + 262140 = 262208 bytes, and this text is one byte shorter.
    std::string oneCategoryShort = smallChars().substr(0, 32 * 2 + 262143);
    // The sizes read as 0 and 3, and 4 bytes are just right for a table without costs, so the zero
    // itself must be refused.
    const std::string matrixZero = std::string("\0\0\3\0", 4);

    // Where a file has two defects, the message shows which check runs first. The 71-byte file
    // with version 101 is called truncated, and a token section of 24 bytes is reported as an
    // empty section although it also upsets the total size.
    const struct {
        std::string name;
        std::string contents;
        std::string message;
    } cases[] = {
        {"sys.dic", good.substr(0, 71), "MeCab dictionary sys.dic is truncated"},
        {"unk.dic", withWord(4, 101).substr(0, 71), "MeCab dictionary unk.dic is truncated"},
        {"unk.dic", withWord(4, 101), "MeCab dictionary unk.dic has version 101, expected 102"},
        {"sys.dic", noFeatures, "MeCab dictionary sys.dic has an empty section"},
        {"sys.dic", withWord(12, 0), "MeCab dictionary sys.dic has an empty section"},
        {"sys.dic", withWord(16, 0), "MeCab dictionary sys.dic has an empty section"},
        {"sys.dic", withWord(20, 0), "MeCab dictionary sys.dic has an empty section"},
        {"sys.dic", oddDarts, "MeCab dictionary sys.dic has an empty section"},
        {"sys.dic", withWord(28, 24), "MeCab dictionary sys.dic has an empty section"},
        {"sys.dic", good + "x", "MeCab dictionary sys.dic is " + std::to_string(good.size() + 1) + " bytes, header implies " +
                                    std::to_string(good.size())},
        {"sys.dic", huge, "MeCab dictionary sys.dic is " + std::to_string(good.size()) + " bytes, header implies 12884901935"},
        {"char.bin", "abc", "MeCab char.bin is truncated"},
        {"char.bin", emptyChars, "MeCab char.bin is 262144 bytes with 0 categories"},
        {"char.bin", oneCategoryShort, "MeCab char.bin is 262207 bytes with 2 categories"},
        {"char.bin", std::string("\xFF\xFF\xFF\xFF", 4) + emptyChars, "MeCab char.bin is 262148 bytes with 4294967295 categories"},
        {"matrix.bin", "abc", "MeCab matrix.bin is truncated"},
        {"matrix.bin", matrixZero, "MeCab matrix.bin is 4 bytes for 0\u00D73 contexts"},
        {"matrix.bin", mecabMatrixFile(2, 3) + "x", "MeCab matrix.bin is 17 bytes for 2\u00D73 contexts"},
        {"matrix.bin", mecabMatrixFile(0xFFFF, 1).substr(0, 4), "MeCab matrix.bin is 4 bytes for 65535\u00D71 contexts"},
        {"ja_words.txt", "", "Japanese G2P asset ja_words.txt is empty"},
    };
    for (const auto& [name, contents, message] : cases) {
        // The file on disk has one fixed name; the name passed to validateAsset selects the checks
        // and appears in the message.
        writeMecabFile(directory / "asset", contents);
        EXPECT_EQ(modelNotLoaded([&] { Dictionary::validateAsset(name, directory / "asset"); }), description(message)) << message;
    }

    // A name without a format of its own, such as ja_words.txt, only needs a file that isn't
    // empty, so a single byte passes.
    const struct {
        std::string name;
        std::string contents;
    } valid[] = {{"sys.dic", good}, {"char.bin", smallChars()}, {"matrix.bin", mecabMatrixFile(2, 3)}, {"ja_words.txt", "x"}};
    for (const auto& [name, contents] : valid) {
        writeMecabFile(directory / "asset", contents);
        EXPECT_EQ(modelNotLoaded([&] { Dictionary::validateAsset(name, directory / "asset"); }), "accepted") << name;
    }
    EXPECT_THROW(Dictionary::validateAsset("sys.dic", directory / "missing"), std::system_error);
}

TEST(JapaneseMecabDictionary, OpeningChecksTheFilesInOrderAndTheirContexts) {
    // The lambda copies the path but doesn't keep the folder. That suffices below because the
    // temporary Folder lives until the end of the full expression, in which modelNotLoaded already
    // runs the action.
    const auto open = [](const Folder& folder) {
        return [path = folder.directory.path()] { Dictionary dictionary(path); };
    };
    // Three bytes are too few for any of the four files, so the file named in the message is the
    // first one checked.
    const auto broken = std::string("\0\0\0", 3);
    EXPECT_EQ(modelNotLoaded(open(Folder(broken, broken, broken, broken))), description("MeCab dictionary sys.dic is truncated"));
    EXPECT_EQ(modelNotLoaded(open(Folder(smallLexicon(), broken, broken, broken))), description("MeCab dictionary unk.dic is truncated"));
    EXPECT_EQ(modelNotLoaded(open(Folder(smallLexicon(), smallLexicon(), broken, broken))), description("MeCab char.bin is truncated"));
    EXPECT_EQ(modelNotLoaded(open(Folder(smallLexicon(), smallLexicon(), smallChars(), broken))),
              description("MeCab matrix.bin is truncated"));
    // Both shapes hold six costs, so the matrix file has a correct size by itself. Only comparing
    // each dimension finds the mismatch.
    EXPECT_EQ(modelNotLoaded(open(Folder(smallLexicon(2, 3), smallLexicon(2, 3), smallChars(), mecabMatrixFile(3, 2)))),
              description("MeCab dictionary contexts 2\u00D73 do not match matrix.bin 3\u00D72"));
    // sys.dic agrees with the matrix here and unk.dic doesn't, so the contexts of both have to be
    // compared.
    EXPECT_EQ(modelNotLoaded(open(Folder(smallLexicon(2, 3), smallLexicon(2, 4), smallChars(), mecabMatrixFile(2, 3)))),
              description("MeCab dictionary contexts 2\u00D74 do not match matrix.bin 2\u00D73"));
    EXPECT_EQ(modelNotLoaded(open(Folder(smallLexicon(), smallLexicon(), smallChars(), mecabMatrixFile(2, 3)))), "accepted");

    TemporaryDirectory empty;
    EXPECT_THROW(Dictionary dictionary(empty.path()), std::system_error);
}

}  // namespace
}  // namespace sonavox
