#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace testsupport {

// Writers of the four files of a compiled MeCab dictionary (format version 102), little-endian,
// so a test can build every lookup exactly and damage any field on purpose.

// A key of the double-array trie and the value stored for it.
struct MecabTrieKey {
    std::string key;
    std::uint32_t value;
};

// Units of 8 bytes (signed base, unsigned check) in the classic double-array layout: the child of
// a state with base b on byte c is unit b + c + 1 with check b; a key ends in the state whose unit
// b has check b and base -value - 1. Bases are found by a greedy first-fit search.
std::string mecabDoubleArray(const std::vector<MecabTrieKey>& keys);

// A token entry as the file stores it (16 bytes).
struct MecabToken {
    int leftID;
    int rightID;
    int cost;
    std::uint32_t featureOffset;
};
std::string mecabTokens(const std::vector<MecabToken>& tokens);

// A lexicon file of the given sections with a header that describes them (version 102, one
// lexicon entry per token).
std::string mecabLexiconFile(const std::string& darts, const std::string& tokens, const std::string& features,
                             std::uint32_t leftSize, std::uint32_t rightSize);

// A word of a lexicon file built by key: words with equal keys become consecutive token entries,
// and their key's value points at them.
struct MecabWord {
    std::string key;
    int leftID;
    int rightID;
    int cost;
    std::string feature;
};
std::string mecabLexiconFile(const std::vector<MecabWord>& words, std::uint32_t leftSize, std::uint32_t rightSize);

// A character map entry from its bit fields.
std::uint32_t mecabCharInfo(std::uint32_t categoryMask, int defaultCategory, int length, bool group, bool invoke);
// "char.bin": the category names and the map, where characters not listed get `fallback`.
std::string mecabCharFile(const std::vector<std::string>& names, const std::map<char32_t, std::uint32_t>& entries,
                          std::uint32_t fallback = 0);
// "matrix.bin"; `costs` holds the cost of right context r followed by left context l at
// r + leftSize * l, and is zero-filled to its size.
std::string mecabMatrixFile(std::uint16_t leftSize, std::uint16_t rightSize, std::vector<int> costs = {});

// Overwrites the 4 bytes at `offset` with a little-endian value.
void putLittleEndian32(std::string& file, std::size_t offset, std::uint32_t value);

void writeMecabFile(const std::filesystem::path& path, const std::string& contents);
void writeMecabDictionary(const std::filesystem::path& folder, const std::string& sys, const std::string& unk,
                          const std::string& chars, const std::string& matrix);

}  // namespace testsupport
