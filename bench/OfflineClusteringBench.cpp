// The offline clustering algorithms on the embeddings of about one hour of audio (5,000) and less:
// agglomerative clustering of 256-value embeddings, VBx on 128-value rho features from its warm
// start, and the speaker-count constraint forcing k-means with ten restarts. Four speakers, each
// embedding its speaker's direction plus noise. Goal: each under 5 s at 5,000 on one core (run
// with OPENBLAS_NUM_THREADS=1 under taskset).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <random>
#include <vector>

#include "Sonavox/Diarizer/Offline/Clustering/AHCClustering.hpp"
#include "Sonavox/Diarizer/Offline/Clustering/VBxClustering.hpp"
#include "bench/MachineLoad.hpp"

namespace {

using Rows = std::vector<std::vector<double>>;

// Embedding i is speaker i % 4's. Whether equal labels always go with equal speakers (no cluster
// mixes speakers) or, `bySpeaker`, each speaker's embeddings share one label.
bool consistent(const std::vector<std::int64_t>& labels, bool bySpeaker) {
    std::map<std::int64_t, std::int64_t> other;
    for (std::size_t i = 0; i < labels.size(); ++i) {
        const auto speaker = static_cast<std::int64_t>(i % 4);
        const auto [key, value] = bySpeaker ? std::pair(speaker, labels[i]) : std::pair(labels[i], speaker);
        if (other.try_emplace(key, value).first->second != value) return false;
    }
    return true;
}

Rows speakerEmbeddings(std::int64_t count, std::size_t dimension, unsigned seed, double noise = 0.5) {
    std::mt19937 random(seed);
    std::normal_distribution<double> normal;
    Rows speakers(4, std::vector<double>(dimension));
    for (auto& speaker : speakers) {
        for (double& value : speaker) value = normal(random);
    }
    Rows rows(static_cast<std::size_t>(count), std::vector<double>(dimension));
    for (std::size_t i = 0; i < rows.size(); ++i) {
        for (std::size_t d = 0; d < dimension; ++d) rows[i][d] = speakers[i % 4][d] + noise * normal(random);
    }
    return rows;
}

void agglomerative(benchmark::State& state) {
    const MachineLoad load(state);
    // Noise 0.5: a speaker's embeddings have cosine about 0.8 with each other; noise 1 leaves
    // most embeddings apart at the threshold, the linkage's slowest case.
    const auto rows = speakerEmbeddings(state.range(0), 256, 92, state.range(1) / 10.0);
    std::size_t clusters = 0;
    for (auto _ : state) {
        const auto labels = sonavox::AHCClustering().cluster(rows, 0.6);
        clusters = static_cast<std::size_t>(*std::max_element(labels.begin(), labels.end()) + 1);
        if (!consistent(labels, false) || (state.range(1) == 5 && clusters != 4)) {
            state.SkipWithError("speakers mixed or not found");
            break;
        }
    }
    state.counters["clusters"] = static_cast<double>(clusters);
}
BENCHMARK(agglomerative)->ArgsProduct({{1000, 2000, 5000}, {5, 10}})->Unit(benchmark::kMillisecond);

void vbxRefinement(benchmark::State& state) {
    const MachineLoad load(state);
    const auto rho = speakerEmbeddings(state.range(0), 128, 93);
    // A warm start of twelve clusters: each speaker split in three, as a low AHC threshold leaves it.
    std::vector<std::int64_t> warmStart(rho.size());
    for (std::size_t i = 0; i < rho.size(); ++i) warmStart[i] = static_cast<std::int64_t>(i % 12);
    std::vector<double> psi(128);
    for (std::size_t d = 0; d < psi.size(); ++d) psi[d] = 1.0 + static_cast<double>(d % 16);
    const sonavox::VBxClustering vbx(sonavox::OfflineDiarizerConfig::default_(),
                                     sonavox::PLDATransform(nullptr, psi));
    std::size_t iterations = 0;
    for (auto _ : state) {
        const auto output = vbx.refine(rho, warmStart);
        iterations = output.elbos.size();
        // Variational Bayes never lowers its bound; the twelve warm clusters settle on the four speakers.
        std::vector<std::int64_t> best;
        for (const auto& row : output.gamma) best.push_back(std::max_element(row.begin(), row.end()) - row.begin());
        if (std::adjacent_find(output.elbos.begin(), output.elbos.end(), [](double a, double b) { return b < a - 1e-9 * std::abs(a); }) != output.elbos.end() || output.assignedClusterCount() != 4 ||
            !consistent(best, true) || !consistent(best, false)) {
            state.SkipWithError("the bound fell or the speakers were not found");
            break;
        }
    }
    state.counters["iterations"] = static_cast<double>(iterations);
}
BENCHMARK(vbxRefinement)->Arg(1000)->Arg(2000)->Arg(5000)->Unit(benchmark::kMillisecond);

void speakerCountConstraint(benchmark::State& state) {
    const MachineLoad load(state);
    const auto embeddings = speakerEmbeddings(state.range(0), 256, 94);
    sonavox::VBxOutput fourSpeakers;
    fourSpeakers.numClusters = 4;
    fourSpeakers.pi = {0.25, 0.25, 0.25, 0.25};
    const auto constraints = sonavox::SpeakerCountConstraints::resolve(state.range(0), 3, std::nullopt, std::nullopt);
    for (auto _ : state) {
        const auto output = sonavox::VBxClustering::applyConstraints(fourSpeakers, embeddings, constraints);
        benchmark::DoNotOptimize(output.hardClusters);
        // Three clusters, two speakers sharing one.
        if (!output.wasAdjusted || output.numClusters != 3 || output.hardClusters.size() != 1 || !consistent(output.hardClusters[0], true)) {
            state.SkipWithError("not three clusters of whole speakers");
            break;
        }
    }
}
BENCHMARK(speakerCountConstraint)->Arg(1000)->Arg(2000)->Arg(5000)->Unit(benchmark::kMillisecond);

}  // namespace
