#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

// Writers of the Mandarin pronunciation files "pinyin_single.bin" and "pinyin_phrases.bin":
// records of a code point (4 bytes) or a key (2-byte length and UTF-8 bytes), a count byte and
// texts with one-byte lengths. Counts and lengths are written as given, so a test can write them
// wrong on purpose; a file can then be cut anywhere with `substr`.
struct PinyinSingleRecord {
    std::uint32_t codePoint;
    std::vector<std::string> readings;
};

struct PinyinPhraseRecord {
    std::string key;
    std::vector<std::string> syllables;
};

std::string pinyinSinglesFile(const std::vector<PinyinSingleRecord>& records);
std::string pinyinPhrasesFile(const std::vector<PinyinPhraseRecord>& records);

}  // namespace testsupport
