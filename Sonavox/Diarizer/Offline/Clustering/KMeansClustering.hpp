#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace sonavox {

// Lloyd's k-means on unit-length rows under squared Euclidean distance, started from rows drawn by
// a seeded generator of its own, so that every run is reproducible.
struct KMeansClustering {
    // A 64-bit linear congruential generator.
    struct SeededRNG {
        std::uint64_t state = 0;

        std::uint64_t next();
        // Uniform in [0, bound), by multiply-and-reject; bound > 0.
        std::uint64_t next(std::uint64_t bound);
        template <typename T>
        void shuffle(std::vector<T>& values) {
            for (std::size_t i = 0; i + 1 < values.size(); ++i) {
                const auto r = static_cast<std::size_t>(next(values.size() - i));
                std::swap(values[i], values[i + r]);
            }
        }
    };

    struct Result {
        std::vector<std::int64_t> clusters;  // one label per row
        std::vector<std::vector<double>> centroids;
    };

    // Every row must be as long as the first: std::invalid_argument otherwise (rows are model
    // output). k >= n returns each row as its own cluster, k <= 0 or empty rows all labels 0.
    static Result clusterWithCentroids(const std::vector<std::vector<double>>& embeddings, std::int64_t numClusters,
                                       std::int64_t maxIterations, std::optional<std::uint64_t> seed);
    // The run of lowest inertia over seeds baseSeed ... baseSeed + nInit - 1 (earliest on ties).
    static Result clusterWithCentroidsNInit(const std::vector<std::vector<double>>& embeddings,
                                            std::int64_t numClusters, std::int64_t maxIterations, std::int64_t nInit,
                                            std::uint64_t baseSeed);
};

}  // namespace sonavox
