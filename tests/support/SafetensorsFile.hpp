#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

// Writes safetensors files for tests: a header object as given (so that any field can be broken)
// and the data section after it, and PocketTTS voice files built from coded cache values.
namespace testsupport::safetensors {

struct Tensor {
    std::string name;
    std::string dtype;
    std::vector<std::int64_t> shape;
    std::string bytes;
};

// The header of the tensors laid out one after the other in the data section.
nlohmann::json header(const std::vector<Tensor>& tensors);
// The data section: the tensors' bytes in order.
std::string dataSection(const std::vector<Tensor>& tensors);
// A whole file: the header text's length as 8 little-endian bytes, the text, then the data.
std::string file(std::string_view headerText, std::string_view data);
std::string file(const std::vector<Tensor>& tensors);

std::string floatBytes(const std::vector<float>& values);
// Half precision, rounded to nearest even.
std::string float16Bytes(const std::vector<float>& values);
std::string int32Bytes(const std::vector<std::int32_t>& values);
std::string int64Bytes(std::int64_t value);

// Writes `bytes` to `path`, making its folder.
void writeFile(const std::filesystem::path& path, std::string_view bytes);

// The value a voice file written here holds at index k of layer `layer`'s cache: layer + 32 k
// (exact for caches of up to 262,144 values).
float codedCacheValue(std::size_t layer, std::size_t k);

// The cache and offset tensors of a voice of `offsets.size()` layers of S positions, cache values
// coded as above, offsets as given.
std::vector<Tensor> voiceTensors(std::int64_t sequenceLength, const std::vector<std::int64_t>& offsets);

// Writes root/"constants_bin"/name and returns its path.
std::filesystem::path writeConstantsFile(const std::filesystem::path& root, const std::string& name, std::string_view bytes);

}  // namespace testsupport::safetensors
