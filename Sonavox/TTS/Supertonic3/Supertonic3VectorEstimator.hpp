#pragma once

#include <optional>
#include <string>

#include "Sonavox/TTS/Supertonic3/Supertonic3Quantization.hpp"

namespace sonavox {

// Which vector-estimator model the engine runs.
class Supertonic3VectorEstimator {
public:
    enum class Kind {
        // One quantised model of flexible latent length.
        dynamic,
        // Quantised fixed-length models for the Neural Engine, one per bucket of 128, 256 and 512
        // latent positions.
        aneBucketed,
        // One float16 model of flexible latent length.
        fp16Dynamic,
    };

    static Supertonic3VectorEstimator dynamic(Supertonic3Quantization quantization);
    static Supertonic3VectorEstimator aneBucketed(Supertonic3Quantization quantization);
    static Supertonic3VectorEstimator fp16Dynamic();
    // `aneBucketed(int4)`.
    static Supertonic3VectorEstimator defaultEstimator();

    Kind kind() const { return kind_; }
    // The weight precision; none for `fp16Dynamic`.
    std::optional<Supertonic3Quantization> quantization() const { return quantization_; }
    // "dyn-" or "ane-" + the quantisation; none for `fp16Dynamic`.
    std::optional<std::string> downloadVariant() const;

    friend bool operator==(const Supertonic3VectorEstimator&, const Supertonic3VectorEstimator&) = default;

private:
    Supertonic3VectorEstimator(Kind kind, std::optional<Supertonic3Quantization> quantization)
        : kind_(kind), quantization_(quantization) {}

    Kind kind_;
    std::optional<Supertonic3Quantization> quantization_;
};

}  // namespace sonavox
