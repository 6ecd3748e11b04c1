/*
 * Turns the timed embeddings of a prepared recording into speaker segments. cluster drives the
 * other functions in a fixed order: it picks finite embeddings for training, labels them, refines
 * the labels under the configured speaker counts, derives centroids, and then scores the whole set
 * of embeddings against these. From there on a cluster is known by its centroid index, which fills
 * a chunk by speaker-slot table for the reconstruction. The stages pass their results on as
 * parallel lists, matched by position, so a list must not be reordered or filtered on its own.
 */
#include "Sonavox/Diarizer/Offline/Core/OfflineClusteringStage.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <map>
#include <optional>

#include "Sonavox/Diarizer/ConstrainedClusterAssignment.hpp"
#include "Sonavox/Diarizer/Offline/Clustering/AHCClustering.hpp"
#include "Sonavox/Diarizer/Offline/Clustering/PLDATransform.hpp"
#include "Sonavox/Diarizer/Offline/Clustering/SpeakerCountConstraints.hpp"
#include "Sonavox/Diarizer/Offline/Clustering/VBxClustering.hpp"
#include "Sonavox/Diarizer/Offline/Core/OfflineDiarizationError.hpp"
#include "Sonavox/Diarizer/Offline/Extraction/OfflineEmbeddingExtractor.hpp"
#include "Sonavox/Diarizer/Offline/Utils/OfflineReconstruction.hpp"
#include "platform/Foundation/NumberDescription.hpp"

namespace sonavox::OfflineClusteringStage {

namespace {

using Clock = std::chrono::steady_clock;
using platform::foundation::description;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

Rows pick(const Rows& rows, const std::vector<std::size_t>& indices) {
    Rows picked;
    picked.reserve(indices.size());
    for (const auto i : indices) picked.push_back(rows[i]);
    return picked;
}

// rows[i] * weight added into sum, over the values both have.
void addScaled(std::vector<double>& sum, const std::vector<double>& row, double weight) {
    const auto n = std::min(sum.size(), row.size());
    for (std::size_t d = 0; d < n; ++d) sum[d] += weight * row[d];
}

void scale(std::vector<double>& row, double factor) {
    for (double& value : row) value *= factor;
}

// A zero row comes back unchanged instead of being divided by zero.
std::vector<double> unitLength(std::vector<double> row) {
    double squared = 0;
    for (const double value : row) squared += value * value;
    if (squared > 0) scale(row, 1.0 / std::sqrt(squared));
    return row;
}

// Warm start, then VBx under the constraints (when any count is configured).
VBxOutput clusterTraining(const Rows& trainingFeatures, const Rows& trainingRho,
                          const std::vector<std::int64_t>& labels, const OfflineDiarizerConfig& config,
                          const PLDATransform& plda) {
    // Without rows or labels there is nothing to refine. The labels pass through, and numClusters
    // is the highest label plus one: {0, 2, 1} gives 3. gamma and pi stay unset, so
    // computeCentroids goes on to plain label means.
    if (trainingRho.empty() || labels.empty()) {
        VBxOutput output;
        output.hardClusters = {labels};
        output.numClusters = labels.empty() ? 0 : *std::max_element(labels.begin(), labels.end()) + 1;
        return output;
    }
    const auto& counts = config.clustering;
    std::optional<SpeakerCountConstraints> constraints;
    if (counts.numSpeakers || counts.minSpeakers || counts.maxSpeakers) {
        // Capped by the number of training rows, so k-means is never asked for more clusters than
        // it has rows. With no count configured the optional stays empty and the VBx output passes
        // unchanged.
        constraints = SpeakerCountConstraints::resolve(static_cast<std::int64_t>(trainingRho.size()),
                                                       counts.numSpeakers, counts.minSpeakers, counts.maxSpeakers);
    }
    const auto refined = VBxClustering(config, plda).refine(trainingRho, labels);
    return VBxClustering::applyConstraints(refined, trainingFeatures, constraints);
}

std::vector<std::int64_t> assign(const Rows& embeddingFeatures, const Rows& centroids,
                                 const std::vector<TimedEmbedding>& timed, const OfflineDiarizerConfig& config,
                                 bool wasAdjusted) {
    // Plain nearest-centroid assignment takes over when the speaker count was enforced by k-means,
    // and when fewer than two centroids leave nothing to choose.
    if (!config.clustering.constrainedAssignment || wasAdjusted || centroids.size() < 2) {
        return assignEmbeddings(embeddingFeatures, centroids);
    }
    std::vector<int> chunkIndices;
    chunkIndices.reserve(timed.size());
    for (const auto& embedding : timed) chunkIndices.push_back(static_cast<int>(embedding.chunkIndex));
    const auto assigned = ConstrainedClusterAssignment::assign(centroidScores(embeddingFeatures, centroids), chunkIndices);
    return {assigned.begin(), assigned.end()};
}

std::string histogramText(const std::vector<std::int64_t>& assignments) {
    std::map<std::int64_t, std::int64_t> histogram;
    for (const auto a : assignments) ++histogram[a];
    std::string text = "[";
    for (const auto& [value, count] : histogram) {
        if (text.size() > 1) text += ", ";
        text += std::to_string(value) + ": " + std::to_string(count);
    }
    return text + "]";
}

// Embeds spans of the prepared recording; a failure (of the extractor's construction too) is no
// embedding, so the reconstruction keeps its tie-break.
OfflineReconstruction::SpanEmbedder spanEmbedder(const PreparedDiarization& prepared,
                                                 const OfflineDiarizerModels& models, const PLDATransform& plda,
                                                 const OfflineDiarizerConfig& config) {
    std::shared_ptr<const OfflineEmbeddingExtractor> extractor;
    try {
        extractor = std::make_shared<const OfflineEmbeddingExtractor>(models.fbankModel, models.embeddingModel, plda,
                                                                      config);
    } catch (const std::exception&) {
    }
    // Captures its own copies of the extractor and source handles, so it does not refer back to
    // prepared. When construction failed above, extractor is null and each call returns nullopt.
    return [extractor, source = prepared.audioSource](double start, double end) -> std::optional<std::vector<float>> {
        if (!extractor || !source) return std::nullopt;
        try {
            return extractor->embedSpan(*source, start, end);
        } catch (const std::exception&) {
            return std::nullopt;
        }
    };
}

}  // namespace

DiarizationResult cluster(const PreparedDiarization& prepared, const OfflineDiarizerConfig& config,
                          const OfflineDiarizerModels& models, const AppLogger& logger) {
    const auto callStart = Clock::now();
    const PLDATransform plda(models.pldaRhoModel, models.pldaPsi);
    const auto& timed = prepared.timedEmbeddings;
    // Past this check timed is not empty, which the steps below rely on: training then has at
    // least one index and the fallback mean at least one row.
    if (timed.empty()) throw OfflineDiarizationError::noSpeechDetected();
    Rows embeddingFeatures;
    Rows rhoFeatures;
    embeddingFeatures.reserve(timed.size());
    rhoFeatures.reserve(timed.size());
    for (const auto& embedding : timed) {
        embeddingFeatures.emplace_back(embedding.embedding256.begin(), embedding.embedding256.end());
        rhoFeatures.push_back(embedding.rho128);
    }

    const auto clusteringStart = Clock::now();
    const auto training = selectTrainingEmbeddings(timed);
    const auto trainingFeatures = pick(embeddingFeatures, training);
    const auto trainingRho = pick(rhoFeatures, training);
    logger.debug("Clustering will use " + std::to_string(training.size()) + "/" + std::to_string(timed.size()) +
                 " embeddings (NaN filtered)");
    std::vector<std::int64_t> labels;
    // Agglomeration needs two rows to merge; a lone row is cluster 0. The labels run parallel to
    // training, not to timed.
    if (training.size() >= 2) {
        labels = AHCClustering().cluster(trainingFeatures, config.clustering.threshold);
    } else if (training.size() == 1) {
        labels = {0};
    }
    const auto vbxOutput = clusterTraining(trainingFeatures, trainingRho, labels, config, plda);
    auto centroids = computeCentroids(trainingFeatures, vbxOutput, labels);
    // Empty when, for example, there are no labels; one overall mean then stands for a single
    // speaker.
    if (centroids.empty()) centroids = computeFallbackCentroids(embeddingFeatures);
    // Covers the full set, so embeddings left out of training for a non-finite value are scored as
    // well.
    const auto assignments = assign(embeddingFeatures, centroids, timed, config, vbxOutput.wasAdjusted);
    const auto chunkAssignments = buildChunkAssignments(prepared.segmentation, timed, assignments,
                                                        static_cast<std::int64_t>(centroids.size()));
    // Read before the reconstruction, whose time therefore counts as post-processing below.
    const double clusteringSeconds = secondsSince(clusteringStart);
    const std::string took = "Clustering completed in " + description(clusteringSeconds) + "s with ";
    if (assignments.empty()) {
        logger.debug(took + "no assignments");
    } else {
        logger.debug(took + std::to_string(centroids.size()) + " centroids (assignment histogram: " +
                     histogramText(assignments) + ")");
    }

    OfflineReconstruction::SpanEmbedder embedder;
    // Building the embedder constructs an extractor, so this is done just when re-embedding is
    // enabled and there are centroids to compare with.
    if (config.zeroVoteReembed.enabled && !centroids.empty()) embedder = spanEmbedder(prepared, models, plda, config);
    const OfflineReconstruction reconstruction(config);
    DiarizationResult result;
    result.segments = reconstruction.buildSegments(prepared.segmentation, chunkAssignments, centroids, embedder);
    result.speakerDatabase = OfflineReconstruction::buildSpeakerDatabase(result.segments);

    if (const auto& path = config.export_.embeddingsPath) {
        try {
            exportEmbeddings(timed, assignments, *path, logger);
        } catch (const std::exception& error) {
            logger.warning("Failed to export embeddings to " + *path + ": " + error.what());
        }
    }
    if (config.exposeChunkEmbeddings) result.chunkEmbeddings = buildPublicChunkEmbeddings(timed, assignments, logger);

    const double callSeconds = secondsSince(callStart);
    const double inference = prepared.segmentationSeconds + prepared.embeddingExtractionSeconds + clusteringSeconds;
    // What remains of the wall time after the measured stages. With 4.0 s of preparation, 2.0 s
    // here and stages of 1.5, 2.0 and 1.0 s, 6.0 - 4.5 leaves 1.5 s. Stage times that add up to
    // more than the wall time would go negative, hence the floor; the negated test also turns NaN
    // into 0.
    double postProcessing = prepared.prepareWallSeconds + callSeconds - inference;
    if (!(postProcessing >= 0)) postProcessing = 0;
    result.timings = PipelineTimings(models.compilationDuration, prepared.audioLoadingSeconds,
                                     prepared.segmentationSeconds, prepared.embeddingExtractionSeconds,
                                     clusteringSeconds, postProcessing);
    return result;
}

// Returns ascending positions in timed: with a NaN in the second of three embeddings, {0, 2}. An
// empty embedding counts as finite.
std::vector<std::size_t> selectTrainingEmbeddings(const std::vector<TimedEmbedding>& timed) {
    std::vector<std::size_t> indices;
    for (std::size_t i = 0; i < timed.size(); ++i) {
        const auto& values = timed[i].embedding256;
        if (std::all_of(values.begin(), values.end(), [](float value) { return std::isfinite(value); })) {
            indices.push_back(i);
        }
    }
    // If no embedding is finite, all are used, so that clustering still has input; the result is
    // empty just for an empty timed.
    if (indices.empty()) {
        indices.resize(timed.size());
        for (std::size_t i = 0; i < timed.size(); ++i) indices[i] = i;
    }
    return indices;
}

// Tries three sources in order: the k-means centroids of an adjusted output, means weighted by the
// VBx responsibilities, then plain means over the warm-start labels. The first must come first,
// because an adjusted output still carries the gamma and pi of the earlier run.
Rows computeCentroids(const Rows& trainingEmbeddings, const VBxOutput& vbxOutput,
                      const std::vector<std::int64_t>& initialClusters) {
    if (trainingEmbeddings.empty()) return {};
    if (vbxOutput.wasAdjusted && !vbxOutput.centroids.empty()) return vbxOutput.centroids;
    if (!vbxOutput.gamma.empty() && !vbxOutput.pi.empty()) {
        const auto dimension = trainingEmbeddings.front().size();
        const auto rows = std::min(trainingEmbeddings.size(), vbxOutput.gamma.size());
        Rows centroids;
        for (std::size_t k = 0; k < vbxOutput.pi.size(); ++k) {
            // Columns with a negligible weight get no centroid, and the remaining ones close up:
            // with columns 0 and 2 active, column 2 becomes centroid 1. A centroid index is
            // therefore not a VBx column. The negated test drops a NaN weight too.
            if (!(vbxOutput.pi[k] > VBxOutput::activeClusterEpsilon)) continue;
            std::vector<double> sum(dimension, 0.0);
            double weight = 0;
            for (std::size_t i = 0; i < rows; ++i) {
                const auto& responsibilities = vbxOutput.gamma[i];
                const double w = k < responsibilities.size() ? responsibilities[k] : 0.0;
                if (!(w > 0)) continue;
                addScaled(sum, trainingEmbeddings[i], w);
                weight += w;
            }
            // Weights 1 and 0.25 on the values 0.2 and 0.7 give 0.375 / 1.25 = 0.3. If no row has
            // a share, the zero vector is kept as the centroid.
            if (weight > 0) {
                for (double& value : sum) value /= weight;
            }
            centroids.push_back(std::move(sum));
        }
        if (!centroids.empty()) return centroids;
    }
    return computeCentroidsFromClusters(trainingEmbeddings, initialClusters);
}

Rows computeCentroidsFromClusters(const Rows& embeddings, const std::vector<std::int64_t>& clusters) {
    if (embeddings.empty() || embeddings.size() != clusters.size()) return {};
    const auto dimension = embeddings.front().size();
    std::map<std::int64_t, std::pair<std::vector<double>, std::int64_t>> sums;
    for (std::size_t i = 0; i < embeddings.size(); ++i) {
        auto& [sum, count] = sums.try_emplace(clusters[i], std::vector<double>(dimension, 0.0), 0).first->second;
        addScaled(sum, embeddings[i], 1.0);
        ++count;
    }
    Rows centroids;
    // The map is ordered by label, so gaps close: labels {5, 2, 5} give centroid 0 for label 2 and
    // centroid 1 for label 5.
    for (auto& [label, entry] : sums) {
        auto& [sum, count] = entry;
        for (double& value : sum) value /= static_cast<double>(count);
        centroids.push_back(std::move(sum));
    }
    return centroids;
}

// One centroid, the mean of the rows; assignEmbeddings then puts each embedding in cluster 0.
Rows computeFallbackCentroids(const Rows& embeddings) {
    if (embeddings.empty()) return {};
    std::vector<double> mean(embeddings.front().size(), 0.0);
    for (const auto& row : embeddings) addScaled(mean, row, 1.0);
    scale(mean, 1.0 / static_cast<double>(embeddings.size()));
    return {std::move(mean)};
}

// Cosine similarity, one row per embedding and one column per centroid: {3, 4} against {1, 0}
// scores 0.6. Both sides are scaled to unit length first, so the dot product is the cosine.
Rows centroidScores(const Rows& embeddingFeatures, const Rows& centroids) {
    Rows unitCentroids;
    unitCentroids.reserve(centroids.size());
    for (const auto& centroid : centroids) unitCentroids.push_back(unitLength(centroid));
    Rows scores;
    scores.reserve(embeddingFeatures.size());
    for (const auto& row : embeddingFeatures) {
        const auto embedding = unitLength(row);
        auto& rowScores = scores.emplace_back(centroids.size(), 0.0);
        if (embedding.empty()) continue;
        for (std::size_t k = 0; k < unitCentroids.size(); ++k) {
            const auto& centroid = unitCentroids[k];
            // Vectors of different lengths keep the initial 0, which still ranks above a negative
            // cosine.
            if (centroid.size() != embedding.size()) continue;
            double dot = 0;
            for (std::size_t d = 0; d < embedding.size(); ++d) dot += embedding[d] * centroid[d];
            rowScores[k] = dot;
        }
    }
    return scores;
}

std::vector<std::int64_t> assignEmbeddings(const Rows& embeddingFeatures, const Rows& centroids) {
    if (centroids.empty()) return std::vector<std::int64_t>(embeddingFeatures.size(), 0);
    std::vector<std::int64_t> assignments;
    assignments.reserve(embeddingFeatures.size());
    for (const auto& scores : centroidScores(embeddingFeatures, centroids)) {
        std::int64_t best = 0;
        double bestScore = -std::numeric_limits<double>::infinity();
        for (std::size_t k = 0; k < scores.size(); ++k) {
            // The strict test gives ties to the lowest index. NaN never passes it, so an embedding
            // with a non-finite value, whose scores come out as NaN, stays in cluster 0; starting
            // from minus infinity lets a negative score win.
            if (scores[k] > bestScore) {
                bestScore = scores[k];
                best = static_cast<std::int64_t>(k);
            }
        }
        assignments.push_back(best);
    }
    return assignments;
}

std::vector<std::vector<std::int64_t>> buildChunkAssignments(const SegmentationOutput& segmentation,
                                                             const std::vector<TimedEmbedding>& timedEmbeddings,
                                                             const std::vector<std::int64_t>& assignments,
                                                             std::int64_t clusterCount) {
    // Starts with noCluster throughout, so a slot without an embedding stays marked; negative
    // dimensions are taken as 0.
    std::vector<std::vector<std::int64_t>> table(
        static_cast<std::size_t>(std::max<std::int64_t>(0, segmentation.numChunks)),
        std::vector<std::int64_t>(static_cast<std::size_t>(std::max<std::int64_t>(0, segmentation.numSpeakers)),
                                  noCluster));
    const auto n = std::min(timedEmbeddings.size(), assignments.size());
    for (std::size_t i = 0; i < n; ++i) {
        const auto chunk = timedEmbeddings[i].chunkIndex;
        const auto slot = timedEmbeddings[i].speakerIndex;
        const auto a = assignments[i];
        // Entries outside the table and clusters outside [0, clusterCount) are skipped, leaving
        // the slot as it was.
        if (chunk < 0 || static_cast<std::size_t>(chunk) >= table.size()) continue;
        auto& row = table[static_cast<std::size_t>(chunk)];
        if (slot < 0 || static_cast<std::size_t>(slot) >= row.size() || a < 0 || a >= clusterCount) continue;
        // If two embeddings share a chunk and slot, the later one wins.
        row[static_cast<std::size_t>(slot)] = a;
    }
    return table;
}

std::vector<ChunkEmbedding> buildPublicChunkEmbeddings(const std::vector<TimedEmbedding>& timedEmbeddings,
                                                       const std::vector<std::int64_t>& assignments,
                                                       const AppLogger& logger) {
    // Labels are matched to embeddings by position, so lists of unequal length give no result at
    // all.
    if (timedEmbeddings.size() != assignments.size()) {
        logger.warning("buildPublicChunkEmbeddings: timedEmbeddings.count (" + std::to_string(timedEmbeddings.size()) +
                       ") != assignments.count (" + std::to_string(assignments.size()) +
                       "); chunkEmbeddings will be empty");
        return {};
    }
    std::vector<ChunkEmbedding> embeddings;
    embeddings.reserve(timedEmbeddings.size());
    for (std::size_t i = 0; i < timedEmbeddings.size(); ++i) {
        const auto& timed = timedEmbeddings[i];
        const auto a = assignments[i];
        // Public labels count from 1: cluster 0 becomes "S1". A negative assignment gets an empty
        // label.
        embeddings.push_back({a >= 0 ? "S" + std::to_string(a + 1) : std::string(), timed.chunkIndex,
                              timed.speakerIndex, timed.startTime, timed.endTime, timed.embedding256, timed.rho128});
    }
    return embeddings;
}

}  // namespace sonavox::OfflineClusteringStage
