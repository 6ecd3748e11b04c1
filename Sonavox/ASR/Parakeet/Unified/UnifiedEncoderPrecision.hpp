/*
 * Names the encoder precisions and gives their list and text form.
 */
#pragma once

#include <span>
#include <string_view>
#include <type_traits>

namespace sonavox {

// Which encoder asset a unified Parakeet manager loads.
enum class UnifiedEncoderPrecision { int8, fp16 };

// The array is static, so the returned span stays valid after the call.
inline std::span<const UnifiedEncoderPrecision> caseList(std::type_identity<UnifiedEncoderPrecision>) {
    static constexpr UnifiedEncoderPrecision cases[] = {UnifiedEncoderPrecision::int8, UnifiedEncoderPrecision::fp16};
    return cases;
}

constexpr std::string_view rawValue(UnifiedEncoderPrecision precision) {
    switch (precision) {
        case UnifiedEncoderPrecision::int8: return "int8";
        case UnifiedEncoderPrecision::fp16: return "fp16";
    }
    // Reached only for a value outside the enumerators.
    return {};
}

}  // namespace sonavox
