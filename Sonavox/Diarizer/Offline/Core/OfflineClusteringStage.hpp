#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Sonavox/Diarizer/Core/ChunkEmbedding.hpp"
#include "Sonavox/Diarizer/Core/DiarizationResult.hpp"
#include "Sonavox/Diarizer/Offline/Core/OfflineDiarizerConfig.hpp"
#include "Sonavox/Diarizer/Offline/Core/OfflineDiarizerModels.hpp"
#include "Sonavox/Diarizer/Offline/Core/PreparedDiarization.hpp"
#include "Sonavox/Diarizer/Offline/Core/SegmentationOutput.hpp"
#include "Sonavox/Diarizer/Offline/Core/TimedEmbedding.hpp"
#include "Sonavox/Diarizer/Offline/Core/VBxOutput.hpp"
#include "Sonavox/Shared/AppLogger.hpp"

namespace sonavox {

// The second phase of an offline diarization: which embeddings belong to one speaker (warm start,
// VBx under the speaker-count constraints, centroids, assignment), then the speaker segments.
// `OfflineDiarizerManager::cluster` runs it; its steps are here so that each can be checked alone.
namespace OfflineClusteringStage {

using Rows = std::vector<std::vector<double>>;

// Marks an embedding or a local speaker without a cluster.
constexpr std::int64_t noCluster = -2;

// The whole stage: PLDA, training selection, warm start, VBx, centroids, assignment, the window x
// local-speaker table, reconstruction, the optional export and the result with its timings.
// OfflineDiarizationError::noSpeechDetected without timed embeddings. A failed export is a warning
// only. Changes nothing: it can run again on the same preparation.
DiarizationResult cluster(const PreparedDiarization& prepared, const OfflineDiarizerConfig& config,
                          const OfflineDiarizerModels& models, const AppLogger& logger);

// Ascending indices of the embeddings whose values are all finite; all indices when none is.
std::vector<std::size_t> selectTrainingEmbeddings(const std::vector<TimedEmbedding>& timed);

// One centroid per speaker: the constrained clustering's own centroids when it adjusted the count,
// else the gamma-weighted means of the clusters with weight above VBxOutput::activeClusterEpsilon,
// else the means of the warm-start clusters. None without training rows.
Rows computeCentroids(const Rows& trainingEmbeddings, const VBxOutput& vbxOutput,
                      const std::vector<std::int64_t>& initialClusters);
// The mean of each label's rows, labels in ascending order; none when the counts differ.
Rows computeCentroidsFromClusters(const Rows& embeddings, const std::vector<std::int64_t>& clusters);
// The mean of all rows, as the only centroid.
Rows computeFallbackCentroids(const Rows& embeddings);

// Cosine similarity of every embedding to every centroid; 0 where the lengths differ.
Rows centroidScores(const Rows& embeddingFeatures, const Rows& centroids);
// The nearest centroid of each embedding (the first of equal scores; 0 without centroids).
std::vector<std::int64_t> assignEmbeddings(const Rows& embeddingFeatures, const Rows& centroids);

// numChunks rows of numSpeakers cluster indices; a slot no embedding gives a cluster in
// [0, clusterCount) stays noCluster.
std::vector<std::vector<std::int64_t>> buildChunkAssignments(const SegmentationOutput& segmentation,
                                                             const std::vector<TimedEmbedding>& timedEmbeddings,
                                                             const std::vector<std::int64_t>& assignments,
                                                             std::int64_t clusterCount);

// One entry per timed embedding, with the speaker id of its cluster; an embedding without a
// cluster has the empty speaker id. Empty, with a warning, when the lists differ in length.
std::vector<ChunkEmbedding> buildPublicChunkEmbeddings(const std::vector<TimedEmbedding>& timedEmbeddings,
                                                       const std::vector<std::int64_t>& assignments,
                                                       const AppLogger& logger);

// Writes every timed embedding with its cluster (-1 past the end of `assignments`) as a JSON array
// to `path`, replacing the file in one step (owner-only). Values that are not finite are written
// as null. Throws the file system's error.
void exportEmbeddings(const std::vector<TimedEmbedding>& embeddings, const std::vector<std::int64_t>& assignments,
                      const std::string& path, const AppLogger& logger);

}  // namespace OfflineClusteringStage

}  // namespace sonavox
