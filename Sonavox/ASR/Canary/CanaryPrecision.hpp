/*
 * Names the available precisions and gives each its text, which CanaryModels uses for the download
 * variant and its log lines.
 */
#pragma once

#include <span>
#include <string_view>
#include <type_traits>

namespace sonavox {

// Which Canary encoder and decoder bundles are downloaded and loaded.
enum class CanaryPrecision { int4, fp16, int8 };

// The tag argument carries only a type, which lets other enums overload the same name. The span
// views static storage, so it stays valid after the return.
inline std::span<const CanaryPrecision> caseList(std::type_identity<CanaryPrecision>) {
    static constexpr CanaryPrecision cases[] = {CanaryPrecision::int4, CanaryPrecision::fp16, CanaryPrecision::int8};
    return cases;
}

constexpr std::string_view rawValue(CanaryPrecision precision) {
    switch (precision) {
        case CanaryPrecision::int4: return "int4";
        case CanaryPrecision::fp16: return "fp16";
        case CanaryPrecision::int8: return "int8";
    }
    return {};
}

}  // namespace sonavox
