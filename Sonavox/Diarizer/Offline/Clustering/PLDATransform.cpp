/*
 * Projects speaker embeddings through a Core ML model and compares the resulting features by
 * cosine similarity. The list form checks every length, runs a warm-up prediction on zeros, then
 * copies the embeddings batch by batch into a float32 array and reads the model's output back as
 * one row of doubles per embedding. The single form goes through the same path with a list of one.
 * Output rows line up with the inputs because the batches run in sequence and are appended in
 * order.
 */
#include "Sonavox/Diarizer/Offline/Clustering/PLDATransform.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "Sonavox/Diarizer/Offline/Core/OfflineDiarizationError.hpp"
#include "Sonavox/Shared/ANEMemoryOptimizer.hpp"
#include "Sonavox/Shared/MLMultiArrayExtensions.hpp"
#include "Sonavox/Shared/ZeroCopyDiarizerFeatureProvider.hpp"
#include "platform/Concurrency/CancellationError.hpp"
#include "platform/CoreML/MLModel.hpp"

namespace sonavox {

PLDATransform::PLDATransform(std::shared_ptr<const platform::coreml::MLModel> pldaRhoModel, std::vector<double> psi)
    : pldaRhoModel_(std::move(pldaRhoModel)), psi_(std::move(psi)),
      memoryOptimizer_(std::make_shared<ANEMemoryOptimizer>()), logger_("OfflinePLDA") {}

std::vector<std::vector<double>> PLDATransform::transform(const std::vector<std::vector<float>>& embeddings,
                                                          std::stop_token stop) const {
    if (embeddings.empty()) return {};
    for (const auto& embedding : embeddings) {
        if (embedding.size() != static_cast<std::size_t>(embeddingDimension)) {
            throw OfflineDiarizationError::invalidConfiguration("Expected " + std::to_string(embeddingDimension) +
                                                                "-dim embeddings, got " + std::to_string(embedding.size()));
        }
    }
    std::vector<std::vector<double>> rows;
    rows.reserve(embeddings.size());
    // The warm-up is optional, so its failure does not end the call; a lasting model error shows
    // up again in the first real batch, where nothing catches it.
    try {
        performWarmup();
    } catch (const std::exception& error) {
        logger_.debug(std::string("PLDA warmup skipped due to error: ") + error.what());
    }
    const std::span<const std::vector<float>> all(embeddings);
    // 70 embeddings make batches starting at 0, 32 and 64, with 32, 32 and 6 rows; the min keeps
    // the last one inside the list.
    for (std::size_t start = 0; start < all.size(); start += static_cast<std::size_t>(maxBatchSize)) {
        // Looked at between batches only: a prediction already running is finished first, and the
        // warm-up has run before the first check.
        platform::concurrency::checkCancellation(stop);
        const std::size_t end = std::min(start + static_cast<std::size_t>(maxBatchSize), all.size());
        for (auto& row : transformBatch(all.subspan(start, end - start))) rows.push_back(std::move(row));
    }
    return rows;
}

std::vector<double> PLDATransform::transform(const std::vector<float>& embedding, std::stop_token stop) const {
    if (embedding.size() != static_cast<std::size_t>(embeddingDimension)) {
        throw OfflineDiarizationError::invalidConfiguration("Expected " + std::to_string(embeddingDimension) +
                                                            "-dim embedding, got " + std::to_string(embedding.size()));
    }
    // The list of one also triggers the warm-up, so projecting embeddings one at a time costs two
    // predictions each; pass a list where possible.
    auto rows = transform(std::vector<std::vector<float>>{embedding}, stop);
    return rows.empty() ? std::vector<double>{} : std::move(rows.front());
}

// Predicts once on a single all-zero embedding and drops the result. The buffer comes from the
// pool under a key that includes the dimension, while real batches get arrays of their own.
void PLDATransform::performWarmup() const {
    const auto buffer = memoryOptimizer_->getPooledBuffer(
        "offline_plda_warmup_embedding_" + std::to_string(embeddingDimension), {1, embeddingDimension},
        platform::coreml::MLMultiArrayDataType::float32);
    resetData(*buffer, 0);
    const ZeroCopyDiarizerFeatureProvider input({{"embedding", platform::coreml::MLFeatureValue(buffer)}});
    prefetchToNeuralEngine(*buffer);
    pldaRhoModel_->prediction(input);
}

std::vector<std::vector<double>> PLDATransform::transformBatch(std::span<const std::vector<float>> embeddings) const {
    const auto n = static_cast<std::int64_t>(embeddings.size());
    if (n == 0) return {};
    if (n > maxBatchSize) {
        throw OfflineDiarizationError::invalidBatchSize("PldaRho batch size must be <= " + std::to_string(maxBatchSize) +
                                                        ", got " + std::to_string(n));
    }
    const auto input = memoryOptimizer_->createAlignedArray({n, embeddingDimension},
                                                           platform::coreml::MLMultiArrayDataType::float32);
    for (std::int64_t row = 0; row < n; ++row) {
        // Rows lie one after the other, so row 2 starts at value 512. Taking the first
        // embeddingDimension values requires an embedding at least that long, which transform has
        // checked before batching.
        input->writeFloats(row * embeddingDimension,
                           std::span<const float>(embeddings[static_cast<std::size_t>(row)]).first(embeddingDimension));
    }
    const ZeroCopyDiarizerFeatureProvider features({{"embedding", platform::coreml::MLFeatureValue(input)}});
    prefetchToNeuralEngine(*input);
    const auto output = pldaRhoModel_->prediction(features);
    const auto rho = output ? output->multiArray("rho") : nullptr;
    // A missing prediction result and a missing "rho" array both end up as null and raise the same
    // error.
    if (!rho) throw OfflineDiarizationError::processingFailed("PldaRho model did not produce rho output");
    // Checked before reading, since the loop below runs up to value n * rhoDimension: 6 rows need
    // 768. A larger output is accepted and its surplus ignored.
    if (rho->count() < n * rhoDimension) {
        throw OfflineDiarizationError::processingFailed("PldaRho output holds " + std::to_string(rho->count()) +
                                                        " values, expected " + std::to_string(n * rhoDimension));
    }
    // One float buffer serves all rows: its size sets how many values each read takes, and
    // emplace_back copies them out as doubles before the next read overwrites it.
    std::vector<float> values(static_cast<std::size_t>(rhoDimension));
    std::vector<std::vector<double>> rows;
    rows.reserve(static_cast<std::size_t>(n));
    for (std::int64_t row = 0; row < n; ++row) {
        rho->readFloats(row * rhoDimension, values);
        rows.emplace_back(values.begin(), values.end());
    }
    return rows;
}

double PLDATransform::score(std::span<const double> a, std::span<const double> b) {
    // A wrong length yields 0, the same value as for perpendicular vectors, so callers cannot tell
    // the two apart.
    if (a.size() != static_cast<std::size_t>(rhoDimension) || b.size() != a.size()) return 0;
    double dot = 0;
    double aa = 0;
    double bb = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        dot += a[i] * b[i];
        aa += a[i] * a[i];
        bb += b[i] * b[i];
    }
    // Taking the roots separately avoids overflow or underflow in aa * bb. With aa = 4, bb = 9 and
    // dot = 3 the score is 3 / 6 = 0.5.
    const double norms = std::sqrt(aa) * std::sqrt(bb);
    // A NaN norm fails the <= test, so NaN reaches the caller instead of turning into 0.
    return norms <= 0 ? 0 : dot / norms;
}

}  // namespace sonavox
