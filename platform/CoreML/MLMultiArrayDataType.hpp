#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform::coreml {

// Raw values are the codes that appear in messages: the element width in bits, tagged by kind.
enum class MLMultiArrayDataType : std::int32_t {
    float16 = 65552,
    float32 = 65568,
    float64 = 65600,
    int32 = 131104,
};

std::size_t elementSize(MLMultiArrayDataType dataType);
std::string name(MLMultiArrayDataType dataType);

}  // namespace platform::coreml
