/*
 * Builds the vector-estimator choices and derives the download variant's name from them; the
 * default, bucketed int4, gives "ane-int4".
 */
#include "Sonavox/TTS/Supertonic3/Supertonic3VectorEstimator.hpp"

namespace sonavox {

Supertonic3VectorEstimator Supertonic3VectorEstimator::dynamic(Supertonic3Quantization quantization) {
    return {Kind::dynamic, quantization};
}

Supertonic3VectorEstimator Supertonic3VectorEstimator::aneBucketed(Supertonic3Quantization quantization) {
    return {Kind::aneBucketed, quantization};
}

Supertonic3VectorEstimator Supertonic3VectorEstimator::fp16Dynamic() { return {Kind::fp16Dynamic, std::nullopt}; }

Supertonic3VectorEstimator Supertonic3VectorEstimator::defaultEstimator() {
    return aneBucketed(Supertonic3Quantization::int4);
}

// Dereferencing `quantization_` relies on the factories: the constructor is private, and the two
// that set a quantised kind also pass a precision. `fp16Dynamic` leaves it empty, and its case
// does not read it.
std::optional<std::string> Supertonic3VectorEstimator::downloadVariant() const {
    switch (kind_) {
        case Kind::dynamic: return "dyn-" + std::string(rawValue(*quantization_));
        case Kind::aneBucketed: return "ane-" + std::string(rawValue(*quantization_));
        case Kind::fp16Dynamic: return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace sonavox
