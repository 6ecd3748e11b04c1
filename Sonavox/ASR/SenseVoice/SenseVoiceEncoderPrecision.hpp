/*
 * Lists the encoder precisions and gives each a text form, which the model loader uses to pick
 * files.
 */
#pragma once

#include <span>
#include <string_view>
#include <type_traits>

namespace sonavox {

// Which SenseVoice encoder is downloaded and loaded.
enum class SenseVoiceEncoderPrecision { fp16, int8, fp32 };

// The argument carries no data and only selects this overload by type. The array is static so that
// the returned span stays valid.
inline std::span<const SenseVoiceEncoderPrecision> caseList(std::type_identity<SenseVoiceEncoderPrecision>) {
    static constexpr SenseVoiceEncoderPrecision cases[] = {SenseVoiceEncoderPrecision::fp16,
                                                           SenseVoiceEncoderPrecision::int8,
                                                           SenseVoiceEncoderPrecision::fp32};
    return cases;
}

constexpr std::string_view rawValue(SenseVoiceEncoderPrecision precision) {
    switch (precision) {
        case SenseVoiceEncoderPrecision::fp16: return "fp16";
        case SenseVoiceEncoderPrecision::int8: return "int8";
        case SenseVoiceEncoderPrecision::fp32: return "fp32";
    }
    // Reached only by a value outside the enumerators.
    return {};
}

}  // namespace sonavox
