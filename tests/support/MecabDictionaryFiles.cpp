/*
 * Encodes words, character categories and connection costs as the binary files of a MeCab
 * dictionary. A word list is sorted, its keys go into a double-array trie, and each key's value
 * points at a run of tokens whose offsets lead to the feature strings. The pieces are then joined
 * behind a header holding their sizes. The encoders return byte strings, so contents can be
 * patched before anything is written to disk.
 */
#include "tests/support/MecabDictionaryFiles.hpp"

#include <algorithm>
#include <fstream>
#include <set>

namespace testsupport {
namespace {

// Bytes above `width` are dropped, which is also how negative costs are stored: -1000 in two bytes
// is 0xFC18, written as 18 FC.
void littleEndian(std::string& out, std::uint32_t value, int width) {
    for (int index = 0; index < width; ++index) out += static_cast<char>((value >> (8 * index)) & 0xFF);
}

// Builds a trie in two parallel arrays: from a state with base b, the child for code c sits at
// unit b + c, and that unit's check holds b. Keys must be distinct, since equal ones fall into one
// leaf that keeps a single value.
class DoubleArrayBuilder {
public:
    explicit DoubleArrayBuilder(std::vector<MecabTrieKey> keys) : keys_(std::move(keys)) {
        // Sorting puts keys with a common prefix side by side, which `place` relies on to split a
        // range into children in one pass. Strings compare by unsigned bytes, the same order as
        // the codes.
        std::sort(keys_.begin(), keys_.end(), [](const auto& a, const auto& b) { return a.key < b.key; });
        grow(1);
        used_[0] = true;
        // Unit 0 is the root and is marked as used beforehand, so no child can be placed on it.
        base_[0] = place(0, keys_.size(), 0);
    }

    std::string units() const {
        std::string out;
        for (std::size_t unit = 0; unit < base_.size(); ++unit) {
            littleEndian(out, static_cast<std::uint32_t>(base_[unit]), 4);
            littleEndian(out, check_[unit], 4);
        }
        return out;
    }

private:
    // Places the state of the keys [begin, end), which share their first `depth` bytes; returns its base.
    std::int32_t place(std::size_t begin, std::size_t end, std::size_t depth) {
        struct Child {
            int code;
            std::size_t begin;
            std::size_t end;
        };
        std::vector<Child> children;
        for (std::size_t index = begin; index < end; ++index) {
            const auto& key = keys_[index].key;
            // Codes are the byte plus one, which leaves 0 free to mark the end of a key: "a", byte
            // 97, becomes 98.
            const int code = key.size() == depth ? 0 : static_cast<unsigned char>(key[depth]) + 1;
            if (children.empty() || children.back().code != code) children.push_back({code, index, index});
            children.back().end = index + 1;
        }
        // Takes the lowest base that works, starting at 1, so a base is always positive.
        std::int32_t base = 1;
        while (!fits(base, children)) ++base;
        bases_.insert(base);
        // All children claim their units before any of them is descended into; otherwise a deeper
        // state could occupy a sibling's place.
        for (const auto& child : children) {
            grow(static_cast<std::size_t>(base + child.code) + 1);
            used_[base + child.code] = true;
            check_[base + child.code] = static_cast<std::uint32_t>(base);
        }
        for (const auto& child : children) {
            // A leaf stores its value as a negative number, 0 as -1 and 257 as -258, so it can't
            // be mistaken for a base. The recursion may enlarge `base_`; the assignment evaluates
            // its right side first, so the element is looked up only after that growth.
            base_[base + child.code] = child.code == 0 ? -static_cast<std::int32_t>(keys_[child.begin].value) - 1
                                                       : place(child.begin, child.end, depth + 1);
        }
        return base;
    }

    template <typename Children>
    bool fits(std::int32_t base, const Children& children) const {
        // No two states may share a base: a check value names its parent only by base, so each
        // would accept the other's children.
        if (bases_.count(base)) return false;
        return std::none_of(children.begin(), children.end(), [&](const auto& child) {
            const auto unit = static_cast<std::size_t>(base + child.code);
            // Units beyond the current end count as free, which guarantees that the search for a
            // base ends.
            return unit < used_.size() && used_[unit];
        });
    }

    void grow(std::size_t size) {
        if (size <= base_.size()) return;
        base_.resize(size, 0);
        check_.resize(size, 0);
        used_.resize(size, false);
    }

    std::vector<MecabTrieKey> keys_;
    std::vector<std::int32_t> base_;
    std::vector<std::uint32_t> check_;
    std::vector<bool> used_;
    std::set<std::int32_t> bases_;
};

}  // namespace

std::string mecabDoubleArray(const std::vector<MecabTrieKey>& keys) { return DoubleArrayBuilder(keys).units(); }

// Each token takes 16 bytes, the size by which `mecabLexiconFile` divides to get the number of
// tokens.
std::string mecabTokens(const std::vector<MecabToken>& tokens) {
    std::string out;
    for (const auto& token : tokens) {
        littleEndian(out, static_cast<std::uint32_t>(token.leftID), 2);
        littleEndian(out, static_cast<std::uint32_t>(token.rightID), 2);
        littleEndian(out, 0, 2);
        littleEndian(out, static_cast<std::uint32_t>(token.cost), 2);
        littleEndian(out, token.featureOffset, 4);
        littleEndian(out, 0, 4);
    }
    return out;
}

std::string mecabLexiconFile(const std::string& darts, const std::string& tokens, const std::string& features,
                             std::uint32_t leftSize, std::uint32_t rightSize) {
    std::string out;
    littleEndian(out, 0xEF718F77u, 4);
    littleEndian(out, 102, 4);
    littleEndian(out, 0, 4);
    littleEndian(out, static_cast<std::uint32_t>(tokens.size() / 16), 4);
    littleEndian(out, leftSize, 4);
    littleEndian(out, rightSize, 4);
    littleEndian(out, static_cast<std::uint32_t>(darts.size()), 4);
    littleEndian(out, static_cast<std::uint32_t>(tokens.size()), 4);
    littleEndian(out, static_cast<std::uint32_t>(features.size()), 4);
    // The nine fields fill 36 bytes; zeros extend the header to 72, where the trie begins. Tokens
    // and features follow without gaps, so their starts result from adding the sizes above.
    out.resize(72, '\0');
    return out + darts + tokens + features;
}

std::string mecabLexiconFile(const std::vector<MecabWord>& words, std::uint32_t leftSize, std::uint32_t rightSize) {
    std::vector<MecabWord> sorted = words;
    // Words with the same key must be neighbours to share one trie key, and the stable sort keeps
    // them in the order given.
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.key < b.key; });
    std::vector<MecabTrieKey> keys;
    std::vector<MecabToken> tokens;
    std::string features;
    for (std::size_t index = 0; index < sorted.size(); ++index) {
        const auto& word = sorted[index];
        // The value holds the index of the key's first token above the low byte and the number of
        // its tokens in that byte. Two words at indexes 2 and 3 with one key give 512, then 514. A
        // key can have at most 255 words before the count runs into the index.
        if (keys.empty() || sorted[index - 1].key != word.key) keys.push_back({word.key, static_cast<std::uint32_t>(index << 8)});
        ++keys.back().value;
        // The offset is the length of the features so far, hence where this word's string starts;
        // a zero byte ends each string.
        tokens.push_back({word.leftID, word.rightID, word.cost, static_cast<std::uint32_t>(features.size())});
        features += word.feature;
        features += '\0';
    }
    return mecabLexiconFile(mecabDoubleArray(keys), mecabTokens(tokens), features, leftSize, rightSize);
}

// Packs five values into 32 bits: the mask in bits 0 to 17, the default category from 18, the
// length from 26, then one bit each for group and invoke. The length must stay below 16 and the
// category below 256, or they spill into their neighbours. Mask 4, category 2 and length 1 give
// 0x04080004.
std::uint32_t mecabCharInfo(std::uint32_t categoryMask, int defaultCategory, int length, bool group, bool invoke) {
    return (categoryMask & 0x3FFFFu) | (static_cast<std::uint32_t>(defaultCategory) << 18) |
           (static_cast<std::uint32_t>(length) << 26) | (static_cast<std::uint32_t>(group) << 30) |
           (static_cast<std::uint32_t>(invoke) << 31);
}

std::string mecabCharFile(const std::vector<std::string>& names, const std::map<char32_t, std::uint32_t>& entries,
                          std::uint32_t fallback) {
    std::string out;
    littleEndian(out, static_cast<std::uint32_t>(names.size()), 4);
    for (const auto& name : names) {
        // Names take exactly 32 bytes, cut or filled with zeros, so the table's start depends only
        // on how many there are.
        std::string field = name.substr(0, 32);
        field.resize(32, '\0');
        out += field;
    }
    // The table covers 0 to 0xFFFE, and entries for higher characters are ignored. With eight
    // names the file has 4 + 256 + 262140 = 262400 bytes.
    for (char32_t scalar = 0; scalar < 0xFFFF; ++scalar) {
        const auto found = entries.find(scalar);
        littleEndian(out, found == entries.end() ? fallback : found->second, 4);
    }
    return out;
}

std::string mecabMatrixFile(std::uint16_t leftSize, std::uint16_t rightSize, std::vector<int> costs) {
    // Missing costs become zero and surplus ones are cut, so the length fits the dimensions: 2 by
    // 2 gives four costs and a file of 12 bytes.
    costs.resize(static_cast<std::size_t>(leftSize) * rightSize, 0);
    std::string out;
    littleEndian(out, leftSize, 2);
    littleEndian(out, rightSize, 2);
    for (const int cost : costs) littleEndian(out, static_cast<std::uint32_t>(cost), 2);
    return out;
}

void putLittleEndian32(std::string& file, std::size_t offset, std::uint32_t value) {
    std::string bytes;
    littleEndian(bytes, value, 4);
    // Overwrites four bytes in place, for example the trie size at offset 24 of a lexicon file.
    // The offset must leave four bytes to the end, or the file's length changes.
    file.replace(offset, 4, bytes);
}

void writeMecabFile(const std::filesystem::path& path, const std::string& contents) {
    // An existing file is replaced. The folder must already exist, since a stream doesn't create
    // directories.
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(contents.data(), static_cast<std::streamsize>(contents.size()));
}

void writeMecabDictionary(const std::filesystem::path& folder, const std::string& sys, const std::string& unk,
                          const std::string& chars, const std::string& matrix) {
    writeMecabFile(folder / "sys.dic", sys);
    writeMecabFile(folder / "unk.dic", unk);
    writeMecabFile(folder / "char.bin", chars);
    writeMecabFile(folder / "matrix.bin", matrix);
}

}  // namespace testsupport
