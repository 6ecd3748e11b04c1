#pragma once

#include <filesystem>
#include <mutex>
#include <span>
#include <stop_token>
#include <vector>

#include "Sonavox/Speaker/CampPlusModels.hpp"

namespace sonavox {

// Turns an utterance (16 kHz mono) into a unit-length CAM++ speaker embedding. One embedding is
// computed at a time per embedder; separate embedders run in parallel.
class CampPlusEmbedder {
public:
    static constexpr int embeddingDim = 192;

    explicit CampPlusEmbedder(CampPlusModels models) : models_(std::move(models)) {}
    // Fetches the models when missing, loads them and makes an embedder.
    static CampPlusEmbedder load(const DownloadProgressHandler& progressHandler = {}, std::stop_token stop = {});

    // The samples scaled by 32768 through the preprocessor and the network, divided by the
    // output's Euclidean norm (at least 1e-12); as many values as the network gives. Throws
    // ASRError::processingFailed when "features" or "embedding" is missing; prediction errors pass.
    std::vector<float> embed(std::span<const float> audio) const;
    // The file converted to 16 kHz mono first; converter errors pass.
    std::vector<float> embed(const std::filesystem::path& audioFile) const;

    // The dot product over the positions both have; 0 when either is empty.
    static float cosine(std::span<const float> a, std::span<const float> b);

private:
    CampPlusModels models_;
    mutable std::mutex lock_;
};

}  // namespace sonavox
