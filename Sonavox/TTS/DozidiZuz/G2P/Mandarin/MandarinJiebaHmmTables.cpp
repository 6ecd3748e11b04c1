/*
 * Converts the segmenter's probability tables between three binary blobs and in-memory arrays.
 * `load` reads the files and passes their bytes to the parsing constructor, which checks sizes and
 * code points before storing values; `encoded` writes the same layout back. Values are 32-bit
 * floats in the files and doubles in memory. The emission map is keyed by the character's UTF-8
 * text, while its file record holds the bare code point, so both directions convert between the
 * two.
 */
#include "Sonavox/TTS/DozidiZuz/G2P/Mandarin/MandarinJiebaHmmTables.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/Foundation/FileData.hpp"
#include "platform/Foundation/UnicodeScalars.hpp"

namespace sonavox {
namespace {

static_assert(std::endian::native == std::endian::little, "the table files are read in place as little-endian");

// Four bytes of code point followed by four floats of four bytes: 4 + 4 * 4 = 20.
constexpr std::size_t recordSize = 20;

// Copies the bytes rather than casting the pointer, as the data need not be aligned for a float.
// There is no bounds check here: callers verify the blob's size first.
double floatAt(std::string_view data, std::size_t offset) {
    float value;
    std::memcpy(&value, data.data() + offset, 4);
    return value;
}

// A value that was read from a table file narrows back to exactly the same four bytes, since
// widening a float to double loses nothing.
void appendFloat(std::string& out, double value) {
    const auto narrowed = static_cast<float>(value);
    out.append(reinterpret_cast<const char*>(&narrowed), 4);
}

// Digits come out lowest first, hence the insertion at the front; the do-while makes zero give "0"
// instead of an empty text. 0xD800 gives "d800", without padding.
std::string hex(std::uint32_t value) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    do {
        text.insert(text.begin(), digits[value % 16]);
        value /= 16;
    } while (value > 0);
    return text;
}

}  // namespace

// The range is checked before the cast, because casting another number would produce a state that
// has no enumerator.
std::optional<JiebaHmmState> jiebaHmmStateFromRawValue(int rawValue) {
    if (rawValue < 0 || rawValue > 3) return std::nullopt;
    return static_cast<JiebaHmmState>(rawValue);
}

MandarinJiebaHmmTables::LoadError MandarinJiebaHmmTables::LoadError::truncated(const std::string& name) {
    return LoadError("Jieba HMM table " + name + " is truncated");
}

MandarinJiebaHmmTables::LoadError MandarinJiebaHmmTables::LoadError::wrongSize(const std::string& name, std::size_t expected,
                                                                               std::size_t actual) {
    return LoadError("Jieba HMM table " + name + " has size " + std::to_string(actual) + " bytes, expected " +
                     std::to_string(expected));
}

MandarinJiebaHmmTables::MandarinJiebaHmmTables(std::array<double, 4> start, std::array<Row, 4> trans,
                                               std::unordered_map<std::string, std::vector<double>> emit)
    : start_(start), trans_(trans) {
    emit_.reserve(emit.size());
    for (auto& [character, values] : emit) {
        // The rows arrive as vectors of free length, so the size must be confirmed before the four
        // elements are indexed.
        if (values.size() != 4) throw std::invalid_argument("Jieba HMM emission rows hold 4 values");
        emit_.emplace(character, Row{values[0], values[1], values[2], values[3]});
    }
}

MandarinJiebaHmmTables::MandarinJiebaHmmTables(std::string_view startData, std::string_view transData,
                                               std::string_view emitData) {
    if (startData.size() != 16) throw LoadError::wrongSize("start", 16, startData.size());
    for (std::size_t state = 0; state < 4; ++state) start_[state] = floatAt(startData, 4 * state);
    if (transData.size() != 64) throw LoadError::wrongSize("trans", 64, transData.size());
    for (std::size_t from = 0; from < 4; ++from) {
        // Rows are the state left, columns the state entered, 16 bytes to a row: the transition
        // from end (2) to single (3) lies at 16 * 2 + 4 * 3 = 44.
        for (std::size_t to = 0; to < 4; ++to) trans_[from][to] = floatAt(transData, 16 * from + 4 * to);
    }
    // This keeps the reads in the loop below within the data: 50 bytes leave a remainder of 10 and
    // are refused. Empty data passes and gives an empty table, so that every character then counts
    // as unknown.
    if (emitData.size() % recordSize != 0) {
        throw LoadError::truncated("emit (size not a multiple of " + std::to_string(recordSize) + ")");
    }
    emit_.reserve(emitData.size() / recordSize);
    for (std::size_t offset = 0; offset < emitData.size(); offset += recordSize) {
        std::uint32_t codePoint;
        std::memcpy(&codePoint, emitData.data() + offset, 4);
        // Surrogates and numbers above U+10FFFF are not Unicode scalars and have no valid UTF-8
        // form to serve as a key.
        if (codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) {
            throw LoadError::truncated("emit codepoint U+" + hex(codePoint));
        }
        const Row row{floatAt(emitData, offset + 4), floatAt(emitData, offset + 8), floatAt(emitData, offset + 12),
                      floatAt(emitData, offset + 16)};
        // When a code point occurs twice, the later record replaces the earlier one.
        emit_.insert_or_assign(platform::foundation::utf8(std::u32string(1, static_cast<char32_t>(codePoint))), row);
    }
}

MandarinJiebaHmmTables MandarinJiebaHmmTables::load(const std::filesystem::path& directory) {
    const auto start = platform::foundation::readData(directory / "jieba_hmm_start.bin");
    const auto trans = platform::foundation::readData(directory / "jieba_hmm_trans.bin");
    const auto emit = platform::foundation::readData(directory / "jieba_hmm_emit.bin");
    return MandarinJiebaHmmTables(start, trans, emit);
}

MandarinJiebaHmmTables::Files MandarinJiebaHmmTables::encoded() const {
    Files files;
    for (const double value : start_) appendFloat(files.start, value);
    for (const auto& row : trans_) {
        for (const double value : row) appendFloat(files.trans, value);
    }
    // The records point at rows inside `emit_`, which stays unchanged during this const method, so
    // the pointers remain valid. An empty key is written as code point 0.
    std::vector<std::pair<char32_t, const Row*>> records;
    for (const auto& [character, row] : emit_) {
        const auto scalars = platform::foundation::unicodeScalars(character);
        records.emplace_back(scalars.empty() ? 0 : scalars.front(), &row);
    }
    // The map has no useful order of its own; sorting makes the output independent of hashing as
    // long as no two keys share a first scalar.
    std::stable_sort(records.begin(), records.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [scalar, row] : records) {
        const auto codePoint = static_cast<std::uint32_t>(scalar);
        files.emit.append(reinterpret_cast<const char*>(&codePoint), 4);
        for (const double value : *row) appendFloat(files.emit, value);
    }
    return files;
}

}  // namespace sonavox
