/*
 * Lists the quantisation cases and gives each its text form; a new case has to be added to the
 * enum, the list and the switch alike.
 */
#include "Sonavox/TTS/Supertonic3/Supertonic3Quantization.hpp"

namespace sonavox {

std::span<const Supertonic3Quantization> caseList(std::type_identity<Supertonic3Quantization>) {
    using enum Supertonic3Quantization;
    // Static, so the returned span stays valid after the call.
    static constexpr Supertonic3Quantization cases[] = {int8, int6, int4};
    return cases;
}

std::string_view rawValue(Supertonic3Quantization quantization) {
    switch (quantization) {
        case Supertonic3Quantization::int8: return "int8";
        case Supertonic3Quantization::int6: return "int6";
        case Supertonic3Quantization::int4: return "int4";
    }
    return {};
}

}  // namespace sonavox
