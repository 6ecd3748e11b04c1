/*
 * Builds pronunciation files in memory by appending each record to one string, with no file
 * header, record count or padding between records. Both writers end a record with the same list of
 * texts and differ only in how it begins.
 */
#include "tests/support/PinyinDictionaryFiles.hpp"

namespace testsupport {
namespace {

// Lowest byte first: 0x4E2D in width 4 becomes 2D 4E 00 00.
void littleEndian(std::string& out, std::uint32_t value, int width) {
    for (int index = 0; index < width; ++index) out += static_cast<char>((value >> (8 * index)) & 0xFF);
}

void texts(std::string& out, const std::vector<std::string>& list) {
    out += static_cast<char>(list.size());
    for (const auto& text : list) {
        out += static_cast<char>(text.size());
        out += text;
    }
}

}  // namespace

std::string pinyinSinglesFile(const std::vector<PinyinSingleRecord>& records) {
    std::string out;
    for (const auto& record : records) {
        littleEndian(out, record.codePoint, 4);
        texts(out, record.readings);
    }
    return out;
}

std::string pinyinPhrasesFile(const std::vector<PinyinPhraseRecord>& records) {
    std::string out;
    for (const auto& record : records) {
        // The length counts UTF-8 bytes, not characters: a key of two three-byte characters gives
        // 06 00.
        littleEndian(out, static_cast<std::uint32_t>(record.key.size()), 2);
        out += record.key;
        texts(out, record.syllables);
    }
    return out;
}

}  // namespace testsupport
