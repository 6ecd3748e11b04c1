/*
 * Assembles a tiny dictionary in memory and has the MeCab file helpers encode and write it. All
 * entries share context ID 1 and the 2 by 2 matrix is left at zero, so a path's cost is simply the
 * sum of its word costs.
 */
#include "tests/support/JapaneseAssetFolder.hpp"

#include <string>

#include "tests/support/MecabDictionaryFiles.hpp"

namespace testsupport {

void writeJapaneseDictionary(const std::filesystem::path& folder) {
    // The values serve as bit positions in the category masks and as indexes into the name list
    // given to `mecabCharFile`, so both orders must agree.
    enum { other, space, kanji, symbol, numeric, alpha, hiragana, katakana };
    const std::vector<MecabWord> words{
        {"東京", 1, 1, -1000, "名詞,トーキョー,とうきょう"}, {"本", 1, 1, -1000, "名詞,ホン,ほん"},
        {"箱", 1, 1, -1000, "名詞,バコ,ばこ"},               {"切っ", 1, 1, -1000, "動詞,キッ,きっ"},
        {"て", 1, 1, -1000, "助詞,テ,て"},                   {"猫", 1, 1, -1000, "名詞,*,ねこ"},
        {"ね", 1, 1, -1000, "助詞"},                         {"日本", 1, 1, -1000, "名詞,ニッポン,にっぽん"},
        {"語", 1, 1, -1000, "名詞,ゴ,ご"},
    };
    std::vector<MecabWord> unknown;
    for (const auto* name : {"DEFAULT", "SPACE", "KANJI", "SYMBOL", "NUMERIC", "ALPHA", "HIRAGANA", "KATAKANA"}) {
        unknown.push_back({name, 1, 1, 100, "unk,*,*"});
    }
    const auto info = [](int category, int length, bool group, bool invoke, std::uint32_t extraMask = 0) {
        // A character always belongs to its default category: kanji, number 2, gives the mask 4,
        // and `extraMask` adds further categories.
        return mecabCharInfo((1u << category) | extraMask, category, length, group, invoke);
    };
    std::map<char32_t, std::uint32_t> chars;
    for (const char32_t c : std::u32string(U" \t\u3000")) chars[c] = info(space, 0, false, false);
    for (char32_t c = 0x4E00; c <= 0x9FFF; ++c) chars[c] = info(kanji, 1, false, false);
    chars[U'々'] = info(kanji, 1, false, false);
    for (char32_t c = U'0'; c <= U'9'; ++c) chars[c] = info(numeric, 0, true, false);
    // Subtracting 0x20 turns a lower-case ASCII letter into its capital, 0x61 into 0x41, so both
    // cases share one entry.
    for (char32_t c = U'a'; c <= U'z'; ++c) chars[c] = chars[c - 0x20] = info(alpha, 0, true, true);
    for (char32_t c = 0x3041; c <= 0x309F; ++c) chars[c] = info(hiragana, 0, true, false);
    for (char32_t c = 0x30A1; c <= 0x30FE; ++c) chars[c] = info(katakana, 0, true, true);
    // This must follow the katakana range, which also covers "・" (U+30FB); the later assignment
    // makes it a symbol.
    for (const char32_t c : std::u32string(U"。、？！「」『』：；（）《》【】・，～〜—«»〃.,!?:;()[]\"'")) chars[c] = info(symbol, 1, false, false);
    // The long vowel mark (U+30FC) was set as katakana above. It now defaults to hiragana but
    // keeps both bits, 64 and 128, so it can join runs of either script.
    chars[U'ー'] = info(hiragana, 0, true, false, 1u << katakana);
    writeMecabDictionary(folder, mecabLexiconFile(words, 2, 2), mecabLexiconFile(unknown, 2, 2),
                         mecabCharFile({"DEFAULT", "SPACE", "KANJI", "SYMBOL", "NUMERIC", "ALPHA", "HIRAGANA", "KATAKANA"},
                                       chars, info(other, 0, true, false)),
                         mecabMatrixFile(2, 2));
}

}  // namespace testsupport
