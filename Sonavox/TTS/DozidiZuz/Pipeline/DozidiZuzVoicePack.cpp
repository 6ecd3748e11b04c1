/*
 * Turns a voice's style table, read from raw floats or from JSON, into one flat buffer and hands
 * out the row that suits an input's length. Both loaders check their own format first and then go
 * through the constructor, which enforces the element count. Slicing relies on that count and only
 * has to clamp the row. Rows lie one after another, so row r starts at r * cols.
 */
#include "Sonavox/TTS/DozidiZuz/Pipeline/DozidiZuzVoicePack.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <nlohmann/json.hpp>

#include "Sonavox/TTS/DozidiZuz/DozidiZuzConstants.hpp"
#include "Sonavox/TTS/DozidiZuz/DozidiZuzError.hpp"
#include "platform/Foundation/FileData.hpp"

namespace sonavox {
namespace {

constexpr int rows = DozidiZuzConstants::voicePackRows;
constexpr int cols = DozidiZuzConstants::voicePackCols;
constexpr std::size_t elementCount = static_cast<std::size_t>(rows) * cols;

static_assert(std::endian::native == std::endian::little, "voice packs are stored as little-endian floats");

}  // namespace

DozidiZuzVoicePack::DozidiZuzVoicePack(std::vector<float> storage) : storage_(std::move(storage)) {
    if (storage_.size() != elementCount) {
        throw DozidiZuzError::invalidVoicePack("expected " + std::to_string(elementCount) + " fp32 elements, got " +
                                               std::to_string(storage_.size()));
    }
}

DozidiZuzVoicePack DozidiZuzVoicePack::load(const std::filesystem::path& url) {
    std::error_code ignored;
    if (!std::filesystem::exists(url, ignored)) throw DozidiZuzError::voicePackMissing(url);
    const auto bytes = platform::foundation::readData(url);
    // Checked before the division below, which would silently drop a partial float at the end. A
    // whole number of floats in the wrong amount is left to the constructor.
    if (bytes.size() % sizeof(float) != 0) {
        throw DozidiZuzError::invalidVoicePack("file size " + std::to_string(bytes.size()) +
                                               " is not a multiple of sizeof(Float)=4");
    }
    std::vector<float> storage(bytes.size() / sizeof(float));
    if (!bytes.empty()) std::memcpy(storage.data(), bytes.data(), bytes.size());
    return DozidiZuzVoicePack(std::move(storage));
}

DozidiZuzVoicePack DozidiZuzVoicePack::loadFromJSON(std::string_view bytes) {
    const auto document = nlohmann::json::parse(bytes);
    if (!document.is_object()) throw DozidiZuzError::invalidVoicePack("JSON voice pack is not an object");
    std::vector<float> storage;
    storage.reserve(elementCount);
    for (int row = 1; row <= rows; ++row) {
        const auto member = document.find(std::to_string(row));
        // The terms run left to right, so the member is inspected only once it is known to exist
        // and to be an array.
        const bool valid = member != document.end() && member->is_array() && member->size() == cols &&
                           std::all_of(member->begin(), member->end(), [](const auto& v) { return v.is_number(); });
        if (!valid) {
            throw DozidiZuzError::invalidVoicePack("JSON voice pack row " + std::to_string(row) +
                                                   " missing or not 256 numbers");
        }
        for (const auto& value : *member) storage.push_back(value.template get<float>());
    }
    return DozidiZuzVoicePack(std::move(storage));
}

std::string DozidiZuzVoicePack::binaryData() const {
    std::string bytes(storage_.size() * sizeof(float), '\0');
    std::memcpy(bytes.data(), storage_.data(), bytes.size());
    return bytes;
}

DozidiZuzVoicePack::Slice DozidiZuzVoicePack::slice(int phonemeCount) const {
    // Row r serves r + 1 symbols, hence the minus one: 12 symbols use row 11, while 0 or less
    // falls to row 0 and 600 to row 509.
    const auto row = static_cast<std::size_t>(std::clamp(phonemeCount - 1, 0, rows - 1));
    const auto base = storage_.begin() + static_cast<std::ptrdiff_t>(row * cols);
    const auto half = cols / 2;
    // Slice declares the style half first although it lies second in the row: for row 11 styleS is
    // elements 2944 to 3071 and styleTimbre 2816 to 2943.
    return {std::vector<float>(base + half, base + cols), std::vector<float>(base, base + half)};
}

}  // namespace sonavox
