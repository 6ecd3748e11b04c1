/*
 * Names the two precisions and gives each a text form, for listing them and for log messages.
 */
#pragma once

#include <span>
#include <string_view>
#include <type_traits>

namespace sonavox {

// Which Paraformer encoder and decoder are required and loaded.
enum class ParaformerPrecision { fp16, int8 };

inline std::span<const ParaformerPrecision> caseList(std::type_identity<ParaformerPrecision>) {
    // Static storage keeps the array alive after the return; the span only points at it.
    static constexpr ParaformerPrecision cases[] = {ParaformerPrecision::fp16, ParaformerPrecision::int8};
    return cases;
}

constexpr std::string_view rawValue(ParaformerPrecision precision) {
    switch (precision) {
        case ParaformerPrecision::fp16: return "fp16";
        case ParaformerPrecision::int8: return "int8";
    }
    return {};
}

}  // namespace sonavox
