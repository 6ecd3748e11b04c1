/*
 * Assembles safetensors files in memory from tensors whose bytes are already encoded, and writes
 * them to disk. The header and the data section are built separately and agree only when both get
 * the same tensors in the same order. The byte helpers encode values for single tensors, and the
 * voice tensors are built from them.
 */
#include "tests/support/SafetensorsFile.hpp"

#include <cstring>
#include <fstream>

#include "platform/Accelerate/Float16.hpp"

namespace testsupport::safetensors {

nlohmann::json header(const std::vector<Tensor>& tensors) {
    auto document = nlohmann::json::object();
    std::size_t offset = 0;
    for (const auto& tensor : tensors) {
        // Offsets count from the start of the data section, not of the file: tensors of 8 and 4
        // bytes get [0, 8] and [8, 12].
        document[tensor.name] = {{"dtype", tensor.dtype}, {"shape", tensor.shape}, {"data_offsets", {offset, offset + tensor.bytes.size()}}};
        offset += tensor.bytes.size();
    }
    return document;
}

std::string dataSection(const std::vector<Tensor>& tensors) {
    std::string data;
    for (const auto& tensor : tensors) data += tensor.bytes;
    return data;
}

std::string file(std::string_view headerText, std::string_view data) {
    std::string bytes;
    // A header of 300 bytes gives 2C 01 and six zero bytes.
    for (int i = 0; i < 8; ++i) bytes += static_cast<char>((static_cast<std::uint64_t>(headerText.size()) >> (8 * i)) & 0xFF);
    return bytes + std::string(headerText) + std::string(data);
}

std::string file(const std::vector<Tensor>& tensors) { return file(header(tensors).dump(), dataSection(tensors)); }

std::string floatBytes(const std::vector<float>& values) {
    std::string bytes(values.size() * sizeof(float), '\0');
    // An empty vector may have a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (!values.empty()) std::memcpy(bytes.data(), values.data(), bytes.size());
    return bytes;
}

std::string float16Bytes(const std::vector<float>& values) {
    std::string bytes;
    bytes.reserve(2 * values.size());
    for (const float value : values) {
        const auto half = platform::accelerate::float16FromFloat(value);
        // Low byte first: 1.0 is 0x3C00 and is stored as 00 3C.
        bytes += static_cast<char>(half & 0xFF);
        bytes += static_cast<char>(half >> 8);
    }
    return bytes;
}

std::string int32Bytes(const std::vector<std::int32_t>& values) {
    std::string bytes(values.size() * 4, '\0');
    if (!values.empty()) std::memcpy(bytes.data(), values.data(), bytes.size());
    return bytes;
}

void writeFile(const std::filesystem::path& path, std::string_view bytes) {
    // A bare file name has no parent, so there is no folder to make.
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string int64Bytes(std::int64_t value) {
    std::string bytes(8, '\0');
    std::memcpy(bytes.data(), &value, 8);
    return bytes;
}

// Layer 3 at k = 2 gives 67. Below 32 layers every value is unique, and its remainder by 32 names
// the layer.
float codedCacheValue(std::size_t layer, std::size_t k) { return static_cast<float>(layer + 32 * k); }

std::vector<Tensor> voiceTensors(std::int64_t sequenceLength, const std::vector<std::int64_t>& offsets) {
    std::vector<Tensor> tensors;
    // Has to equal the product of the cache's shape: 3 positions give 6,144 values. The coded
    // values stay exact up to 128 positions.
    const auto count = static_cast<std::size_t>(2 * sequenceLength * 16 * 64);
    for (std::size_t layer = 0; layer < offsets.size(); ++layer) {
        std::vector<float> cache(count);
        for (std::size_t k = 0; k < count; ++k) cache[k] = codedCacheValue(layer, k);
        const auto prefix = "transformer.layers." + std::to_string(layer) + ".self_attn/";
        tensors.push_back({prefix + "cache", "F32", {2, 1, sequenceLength, 16, 64}, floatBytes(cache)});
        tensors.push_back({prefix + "offset", "I64", {1}, int64Bytes(offsets[layer])});
    }
    return tensors;
}

std::filesystem::path writeConstantsFile(const std::filesystem::path& root, const std::string& name, std::string_view bytes) {
    const auto path = root / "constants_bin" / name;
    // Made from the full path, so a name that contains subfolders works too.
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path;
}

}  // namespace testsupport::safetensors
