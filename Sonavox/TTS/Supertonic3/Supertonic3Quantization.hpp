#pragma once

#include <span>
#include <string_view>
#include <type_traits>

namespace sonavox {

// The weight precision of a vector-estimator file.
enum class Supertonic3Quantization { int8, int6, int4 };

std::span<const Supertonic3Quantization> caseList(std::type_identity<Supertonic3Quantization>);
// "int8", "int6", "int4"; `fromRawValue` accepts exactly these.
std::string_view rawValue(Supertonic3Quantization quantization);

}  // namespace sonavox
