#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <stop_token>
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

    // The rho features of `embeddings`, in order: a warm-up prediction (whose failure is only
    // logged), then batches of at most maxBatchSize, cancellation checked before each. Nothing is
    // predicted for an empty list. Every embedding must have embeddingDimension values
    // (OfflineDiarizationError::invalidConfiguration before any prediction); a model without a
    // "rho" output of batch x rhoDimension values fails with processingFailed; model errors pass
    // unchanged. Inputs and outputs are written and read by logical index, in any data type.
    std::vector<std::vector<double>> transform(const std::vector<std::vector<float>>& embeddings,
                                               std::stop_token stop = {}) const;
    std::vector<double> transform(const std::vector<float>& embedding, std::stop_token stop = {}) const;

    // Cosine similarity of two rho features; 0 unless `a` has rhoDimension values, `b` as many,
    // and neither is zero; NaN when a value is NaN.
    static double score(std::span<const double> a, std::span<const double> b);

private:
    void performWarmup() const;
    std::vector<std::vector<double>> transformBatch(std::span<const std::vector<float>> embeddings) const;

    std::shared_ptr<const platform::coreml::MLModel> pldaRhoModel_;
    std::vector<double> psi_;
    std::shared_ptr<ANEMemoryOptimizer> memoryOptimizer_;
    AppLogger logger_;
};

}  // namespace sonavox
