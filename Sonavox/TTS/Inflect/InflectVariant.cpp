/*
 * Maps each variant to its name, folder and repository; whatever is not micro is treated as nano.
 */
#include "Sonavox/TTS/Inflect/InflectVariant.hpp"

namespace sonavox {

std::span<const InflectVariant> caseList(std::type_identity<InflectVariant>) {
    // Static storage keeps the returned span valid after the call.
    static constexpr InflectVariant cases[] = {InflectVariant::micro, InflectVariant::nano};
    return cases;
}

std::string_view rawValue(InflectVariant variant) { return variant == InflectVariant::micro ? "micro" : "nano"; }

std::string_view subdirectory(InflectVariant variant) { return rawValue(variant); }

Repo repo(InflectVariant variant) { return variant == InflectVariant::micro ? Repo::inflectMicro : Repo::inflectNano; }

}  // namespace sonavox
