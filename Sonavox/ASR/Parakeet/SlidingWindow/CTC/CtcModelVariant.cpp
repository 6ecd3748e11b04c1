/*
 * Maps each model variant to its identifier, its display name and its repository through two-way
 * choices, and turns an identifier back into a variant. Identifier matching is exact and
 * case-sensitive, so "CTC110M" gives an empty result.
 */
#include "Sonavox/ASR/Parakeet/SlidingWindow/CTC/CtcModelVariant.hpp"

namespace sonavox {

std::string_view rawValue(CtcModelVariant variant) {
    return variant == CtcModelVariant::ctc110m ? "ctc110m" : "ctc06b";
}

std::optional<CtcModelVariant> ctcModelVariant(std::string_view rawValue) {
    if (rawValue == "ctc110m") return CtcModelVariant::ctc110m;
    if (rawValue == "ctc06b") return CtcModelVariant::ctc06b;
    return std::nullopt;
}

std::string_view displayName(CtcModelVariant variant) {
    return variant == CtcModelVariant::ctc110m ? "Parakeet CTC 110M (hybrid)" : "Parakeet CTC 0.6B (pure)";
}

Repo repo(CtcModelVariant variant) {
    return variant == CtcModelVariant::ctc110m ? Repo::parakeetCtc110m : Repo::parakeetCtc06b;
}

}  // namespace sonavox
