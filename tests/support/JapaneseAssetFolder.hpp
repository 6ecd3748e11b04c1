#pragma once

#include <filesystem>

namespace testsupport {

// A small Japanese dictionary in the four MeCab files, with features laid out as the Japanese
// front end reads them (first field, pronunciation, kana). Categories are numbered as in MeCab's
// standard definitions (0 DEFAULT, 1 SPACE, 2 KANJI, 3 SYMBOL, 4 NUMERIC, 5 ALPHA, 6 HIRAGANA,
// 7 KATAKANA). Every run of hiragana, katakana or letters without a word is one unknown word;
// kanji without a word are unknown one by one, and so are symbols. The words (each cheaper than any
// unknown word): 東京 トーキョー, 本 ホン, 箱 バコ, 切っ キッ, て テ, 猫 (kana ねこ only), ね (no
// reading), 日本 ニッポン, 語 ゴ.
void writeJapaneseDictionary(const std::filesystem::path& folder);

}  // namespace testsupport
