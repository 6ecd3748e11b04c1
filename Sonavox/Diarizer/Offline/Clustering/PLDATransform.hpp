#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "Sonavox/Shared/AppLogger.hpp"

namespace platform::coreml {
class MLModel;
}

namespace sonavox {

class ANEMemoryOptimizer;

// The PLDA projection of speaker embeddings (256 values) into rho features (128 values) through
// the "PldaRho" model, with the across-class variances `psi` that VBx reads. Copies share the
// model and the buffer pool.
class PLDATransform {
public:
    static constexpr std::int64_t embeddingDimension = 256;
    static constexpr std::int64_t rhoDimension = 128;
    static constexpr std::int64_t maxBatchSize = 32;

    // `psi` is kept as given, whatever its length.
    PLDATransform(std::shared_ptr<const platform::coreml::MLModel> pldaRhoModel, std::vector<double> psi);

    const std::vector<double>& phiParameters() const { return psi_; }

    // Cosine similarity of two rho features; 0 unless `a` has rhoDimension values, `b` as many,
    // and neither is zero.
    static double score(std::span<const double> a, std::span<const double> b);

private:
    std::shared_ptr<const platform::coreml::MLModel> pldaRhoModel_;
    std::vector<double> psi_;
    std::shared_ptr<ANEMemoryOptimizer> memoryOptimizer_;
    AppLogger logger_;
};

}  // namespace sonavox
