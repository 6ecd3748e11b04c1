/*
 * Gives the byte width of one array element, used for sizing and addressing storage, and the
 * type's name for messages.
 */
#include "platform/CoreML/MLMultiArrayDataType.hpp"

namespace platform::coreml {

std::size_t elementSize(MLMultiArrayDataType dataType) {
    switch (dataType) {
    case MLMultiArrayDataType::float16: return 2;
    case MLMultiArrayDataType::float64: return 8;
    case MLMultiArrayDataType::float32:
    case MLMultiArrayDataType::int32: return 4;
    }
    return 4;
}

std::string name(MLMultiArrayDataType dataType) {
    switch (dataType) {
    case MLMultiArrayDataType::float16: return "float16";
    case MLMultiArrayDataType::float32: return "float32";
    case MLMultiArrayDataType::float64: return "float64";
    case MLMultiArrayDataType::int32: return "int32";
    }
    // Reached only by a value outside the enumerators, which is shown as its raw number.
    return std::to_string(static_cast<std::int32_t>(dataType));
}

}  // namespace platform::coreml
