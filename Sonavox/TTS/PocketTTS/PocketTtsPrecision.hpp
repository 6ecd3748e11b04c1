#pragma once

#include <string_view>

namespace sonavox {

// Weight precision of the flow-LM step model; only the `gpu` placement distinguishes them.
enum class PocketTtsPrecision { fp16, int8 };

// The case's name, as log lines write it.
constexpr std::string_view caseName(PocketTtsPrecision precision) {
    return precision == PocketTtsPrecision::int8 ? "int8" : "fp16";
}

}  // namespace sonavox
