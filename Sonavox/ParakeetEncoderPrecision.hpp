/*
 * Names the three encoder choices and maps each to its hub variant and its model bundle. A new
 * enumerator needs an entry in the case list and in both switches.
 */
#pragma once

#include <span>
#include <string_view>
#include <type_traits>

namespace sonavox {

// The encoder bundle of a Parakeet v3 model set; the raw value is the hub variant.
enum class ParakeetEncoderPrecision { int8, int8V2, int4 };

inline std::span<const ParakeetEncoderPrecision> caseList(std::type_identity<ParakeetEncoderPrecision>) {
    // Static storage keeps the returned span valid after the call.
    static constexpr ParakeetEncoderPrecision cases[] = {ParakeetEncoderPrecision::int8,
                                                         ParakeetEncoderPrecision::int8V2,
                                                         ParakeetEncoderPrecision::int4};
    return cases;
}

constexpr std::string_view rawValue(ParakeetEncoderPrecision precision) {
    switch (precision) {
        case ParakeetEncoderPrecision::int8: return "int8";
        case ParakeetEncoderPrecision::int8V2: return "int8-v2";
        case ParakeetEncoderPrecision::int4: return "int4";
    }
    // Reached only when the argument holds a value outside the three enumerators, such as one cast
    // from an integer; the result is then an empty view.
    return {};
}

constexpr std::string_view encoderFileName(ParakeetEncoderPrecision precision) {
    switch (precision) {
        case ParakeetEncoderPrecision::int8: return "Encoder.mlmodelc";
        case ParakeetEncoderPrecision::int8V2: return "Encoder_v2.mlmodelc";
        case ParakeetEncoderPrecision::int4: return "EncoderInt4.mlmodelc";
    }
    // As in `rawValue`, an empty view stands for a value that is no enumerator.
    return {};
}

}  // namespace sonavox
