/*
 * Opens the four MeCab files, checks their sizes against their headers and answers lookups by
 * reading numbers straight out of the file bytes. A word lookup walks the trie, unpacks each match
 * into a range of token records, and each record carries an offset into the feature text. The raw
 * reads do no bounds checks, so validation has to come before them. Both lexicons must also have
 * the context counts of the connection matrix, because their context ids index it.
 */
#include "Sonavox/TTS/DozidiZuz/G2P/Japanese/JapaneseMecabDictionary.hpp"

#include <bit>
#include <cstring>

#include "Sonavox/TTS/DozidiZuz/DozidiZuzError.hpp"
#include "platform/Foundation/UnicodeScalars.hpp"

namespace sonavox {
namespace {

static_assert(std::endian::native == std::endian::little, "the dictionary files are read in place as little-endian");

// The trie starts right after the header, so this must stay equal to Lexicon::dartsOffset.
constexpr std::size_t lexiconHeaderSize = 72;
constexpr std::uint64_t charFileFixedSize = 4 + 65535 * 4;  // the count and the map: 262,144 bytes
constexpr const char* times = "\u00D7";

// Copies with memcpy because a pointer cast would need an aligned address, which a caller's buffer
// need not give. Nothing is checked here: offset + sizeof(T) must lie within the bytes.
template <typename T>
T read(std::span<const std::byte> bytes, std::size_t offset) {
    T value;
    std::memcpy(&value, bytes.data() + offset, sizeof(T));
    return value;
}

std::string_view text(std::span<const std::byte> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

[[noreturn]] void fail(const std::string& message) {
    throw DozidiZuzError::modelNotLoaded(message);
}

// Accepts a lexicon only if the header plus its three section sizes gives the exact file length.
// Section sizes of 80, 32 and 40 bytes, for example, need a file of 72 + 80 + 32 + 40 = 224 bytes.
void validateLexicon(std::span<const std::byte> data, const std::string& name) {
    if (data.size() < lexiconHeaderSize) fail("MeCab dictionary " + name + " is truncated");
    const auto version = read<std::uint32_t>(data, 4);
    if (version != 102) {
        fail("MeCab dictionary " + name + " has version " + std::to_string(version) + ", expected 102");
    }
    // Rejects a zero in any of the six fields from byte 12 to byte 32, among them the context
    // counts at 16 and 20 and the section sizes at 24, 28 and 32.
    for (std::size_t offset = 12; offset <= 32; offset += 4) {
        if (read<std::uint32_t>(data, offset) == 0) fail("MeCab dictionary " + name + " has an empty section");
    }
    // Held in 64 bits so that the sum below cannot wrap around and match a small file.
    const std::uint64_t dartsSize = read<std::uint32_t>(data, 24);
    const std::uint64_t tokensSize = read<std::uint32_t>(data, 28);
    const std::uint64_t featuresSize = read<std::uint32_t>(data, 32);
    // Trie units take 8 bytes and tokens 16, so the constructor's divisions leave no remainder.
    if (dartsSize % 8 != 0 || tokensSize % 16 != 0) fail("MeCab dictionary " + name + " has an empty section");
    const std::uint64_t expected = lexiconHeaderSize + dartsSize + tokensSize + featuresSize;
    if (data.size() != expected) {
        fail("MeCab dictionary " + name + " is " + std::to_string(data.size()) + " bytes, header implies " +
             std::to_string(expected));
    }
}

void validateCharCategories(std::span<const std::byte> data) {
    if (data.size() < 4) fail("MeCab char.bin is truncated");
    const std::uint64_t count = read<std::uint32_t>(data, 0);
    // Each category name fills 32 bytes, so a file with 2 categories must have 64 + 262,144 =
    // 262,208 bytes.
    if (count == 0 || data.size() != 32 * count + charFileFixedSize) {
        fail("MeCab char.bin is " + std::to_string(data.size()) + " bytes with " + std::to_string(count) + " categories");
    }
}

void validateConnectionMatrix(std::span<const std::byte> data) {
    if (data.size() < 4) fail("MeCab matrix.bin is truncated");
    const std::uint64_t left = read<std::uint16_t>(data, 0);
    const std::uint64_t right = read<std::uint16_t>(data, 2);
    // One 16-bit cost per pair of contexts follows the two counts: 3 by 5 contexts need 4 + 2 * 15
    // = 34 bytes.
    if (left == 0 || right == 0 || data.size() != 4 + 2 * left * right) {
        fail("MeCab matrix.bin is " + std::to_string(data.size()) + " bytes for " + std::to_string(left) + times +
             std::to_string(right) + " contexts");
    }
}

}  // namespace

JapaneseMecabDictionary::FileBytes JapaneseMecabDictionary::FileBytes::map(const std::filesystem::path& url) {
    auto file = MappedFileData::map(url);
    const auto bytes = file->bytes();
    // The owner travels with the span, so the mapping lives as long as some copy of this FileBytes
    // does.
    return {bytes, std::move(file)};
}

JapaneseMecabDictionary::Lexicon::Lexicon(const std::filesystem::path& url)
    : Lexicon(FileBytes::map(url), url.filename().string()) {}

JapaneseMecabDictionary::Lexicon::Lexicon(FileBytes file, const std::string& name) : file_(std::move(file)) {
    const auto bytes = file_.bytes;
    // Has to pass before the fields below are read, since they become offsets for unchecked reads.
    validateLexicon(bytes, name);
    const auto dartsSize = read<std::uint32_t>(bytes, 24);
    const auto tokensSize = read<std::uint32_t>(bytes, 28);
    dartsUnits_ = dartsSize / 8;
    // The sections lie back to back: a trie of 80 bytes puts the tokens at 152, and 32 bytes of
    // tokens put the features at 184.
    tokensOffset_ = dartsOffset + dartsSize;
    tokenCount_ = tokensSize / 16;
    featuresOffset_ = tokensOffset_ + tokensSize;
    featuresLength_ = read<std::uint32_t>(bytes, 32);
    leftSize_ = read<std::uint32_t>(bytes, 16);
    rightSize_ = read<std::uint32_t>(bytes, 20);
}

// Each trie unit is a pair of base and check. From a node, byte b leads to unit node + b + 1,
// which continues the path only if its check equals the node; its base is then the next node. From
// node 5 the letter "a" (97) tests unit 103.
std::vector<JapaneseMecabDictionary::Match> JapaneseMecabDictionary::Lexicon::commonPrefixSearch(std::string_view bytes,
                                                                                                 std::size_t start) const {
    std::vector<Match> found;
    if (dartsUnits_ < 1) return found;
    const auto data = file_.bytes;
    const auto base = [&](std::int64_t unit) { return read<std::int32_t>(data, dartsOffset + 8 * unit); };
    const auto check = [&](std::int64_t unit) { return read<std::uint32_t>(data, dartsOffset + 8 * unit + 4); };
    // A key ends at a node whose own unit has that node as its check and a negative base. The base
    // stores the value as -value - 1, so -771 yields 770.
    const auto valueTest = [&](std::int64_t node, std::size_t end) {
        if (node >= 0 && node < dartsUnits_ && check(node) == node && base(node) < 0) {
            found.push_back({-static_cast<std::int64_t>(base(node)) - 1, static_cast<int>(end - start)});
        }
    };
    std::int64_t node = base(0);
    for (std::size_t i = start; i < bytes.size(); ++i) {
        // Tested before byte i is consumed, so the length excludes that byte and shorter keys are
        // found first.
        valueTest(node, i);
        const std::int64_t next = node + static_cast<std::uint8_t>(bytes[i]) + 1;
        // The range tests must precede check(next), which reads the file at that unit.
        if (node < 0 || next < 0 || next >= dartsUnits_ || check(next) != node) return found;
        node = base(next);
    }
    // The loop tests a node only when another byte follows, so a key reaching the end of the text
    // is found here.
    valueTest(node, bytes.size());
    return found;
}

std::vector<JapaneseMecabDictionary::Entry> JapaneseMecabDictionary::Lexicon::entries(std::string_view bytes,
                                                                                      std::size_t start) const {
    std::vector<Entry> result;
    const auto data = file_.bytes;
    for (const auto& match : commonPrefixSearch(bytes, start)) {
        // The low 8 bits hold the number of tokens and the rest the index of the first: 770 = 3 *
        // 256 + 2 means tokens 3 and 4.
        const std::int64_t first = match.value >> 8;
        for (std::int64_t k = 0; k < (match.value & 255); ++k) {
            const std::int64_t index = first + k;
            // A range running past the token section is cut off here rather than read from the
            // features.
            if (index >= tokenCount_) continue;
            const std::size_t at = tokensOffset_ + 16 * static_cast<std::size_t>(index);
            result.push_back({match.length, read<std::uint16_t>(data, at), read<std::uint16_t>(data, at + 2),
                              read<std::int16_t>(data, at + 6), read<std::uint32_t>(data, at + 8)});
        }
    }
    return result;
}

std::vector<JapaneseMecabDictionary::Entry> JapaneseMecabDictionary::Lexicon::entries(std::string_view exactKey) const {
    auto found = entries(exactKey, 0);
    // The prefix search also returns shorter keys, so only entries that span the whole key are
    // kept.
    std::erase_if(found, [&](const Entry& entry) { return static_cast<std::size_t>(entry.byteLength) != exactKey.size(); });
    return found;
}

JapaneseMecabDictionary::Feature JapaneseMecabDictionary::Lexicon::feature(std::uint32_t offset) const {
    if (offset >= featuresLength_) return {};
    const auto section = text(file_.bytes.subspan(featuresOffset_, featuresLength_));
    auto rest = section.substr(offset);
    // The text ends at the first NUL, or at the end of the section if there is none.
    rest = rest.substr(0, rest.find('\0'));
    const auto decoded = platform::foundation::repairedUTF8(rest);
    std::string fields[3];
    std::string_view remaining = decoded;
    for (int index = 0; index < 3; ++index) {
        const auto comma = remaining.find(',');
        const auto field = remaining.substr(0, comma);
        if (field != "*") fields[index] = std::string(field);
        // With fewer than three fields the remaining ones stay empty.
        if (comma == std::string_view::npos) break;
        remaining.remove_prefix(comma + 1);
    }
    return {std::move(fields[0]), std::move(fields[1]), std::move(fields[2])};
}

JapaneseMecabDictionary::JapaneseMecabDictionary(const std::filesystem::path& directory)
    : system_(directory / "sys.dic"), unknown_(directory / "unk.dic") {
    auto chars = FileBytes::map(directory / "char.bin");
    validateCharCategories(chars.bytes);
    // The matrix is mapped only after "char.bin" has passed, so a bad "char.bin" is reported even
    // when "matrix.bin" is missing.
    readCategoriesAndMatrix(std::move(chars), FileBytes::map(directory / "matrix.bin"));
}

JapaneseMecabDictionary::JapaneseMecabDictionary(FileBytes sys, FileBytes unk, FileBytes chars, FileBytes matrix)
    : system_(std::move(sys), "sys.dic"), unknown_(std::move(unk), "unk.dic") {
    validateCharCategories(chars.bytes);
    readCategoriesAndMatrix(std::move(chars), std::move(matrix));
}

// Expects the caller to have validated the character file; the matrix is validated here, before
// its counts are used.
void JapaneseMecabDictionary::readCategoriesAndMatrix(FileBytes chars, FileBytes matrix) {
    charData_ = std::move(chars);
    const auto bytes = charData_.bytes;
    const auto count = read<std::uint32_t>(bytes, 0);
    for (std::size_t index = 0; index < count; ++index) {
        auto name = text(bytes.subspan(4 + 32 * index, 32));
        name = name.substr(0, name.find('\0'));
        categoryNames_.push_back(platform::foundation::repairedUTF8(name));
    }
    // The character map follows the names: with 2 categories it starts at byte 68.
    charMapOffset_ = 4 + 32 * static_cast<std::size_t>(count);

    matrix_ = std::move(matrix);
    validateConnectionMatrix(matrix_.bytes);
    leftSize_ = read<std::uint16_t>(matrix_.bytes, 0);
    rightSize_ = read<std::uint16_t>(matrix_.bytes, 2);

    for (const Lexicon* lexicon : {&system_, &unknown_}) {
        if (lexicon->leftSize() != static_cast<std::uint32_t>(leftSize_) ||
            lexicon->rightSize() != static_cast<std::uint32_t>(rightSize_)) {
            fail("MeCab dictionary contexts " + std::to_string(lexicon->leftSize()) + times +
                 std::to_string(lexicon->rightSize()) + " do not match matrix.bin " + std::to_string(leftSize_) + times +
                 std::to_string(rightSize_));
        }
    }
}

void JapaneseMecabDictionary::validateAsset(const std::string& name, const std::filesystem::path& url) {
    const auto file = FileBytes::map(url);
    const auto bytes = file.bytes;
    if (name == "sys.dic" || name == "unk.dic") {
        validateLexicon(bytes, name);
    } else if (name == "char.bin") {
        validateCharCategories(bytes);
    } else if (name == "matrix.bin") {
        validateConnectionMatrix(bytes);
    } else if (bytes.empty()) {
        fail("Japanese G2P asset " + name + " is empty");
    }
}

JapaneseMecabDictionary::CharInfo JapaneseMecabDictionary::charInfo(char32_t scalar) const {
    // The map has 65,535 entries, so 0xFFFE is the last scalar with one of its own.
    const std::size_t index = scalar < 0xFFFF ? scalar : 0;
    return {read<std::uint32_t>(charData_.bytes, charMapOffset_ + 4 * index)};
}

int JapaneseMecabDictionary::connectionCost(int rightID, int leftID) const {
    // The matrix's first count, leftSize_, bounds the right context of the earlier word, and the
    // second bounds the left context of the later one.
    if (rightID < 0 || rightID >= leftSize_ || leftID < 0 || leftID >= rightSize_) return 0;
    // The right context varies fastest. In a 3 by 5 matrix, rightID 2 and leftID 4 give cell 2 + 3
    // * 4 = 14, at byte 32.
    return read<std::int16_t>(matrix_.bytes, 4 + 2 * (static_cast<std::size_t>(rightID) +
                                                          static_cast<std::size_t>(leftSize_) * leftID));
}

}  // namespace sonavox
