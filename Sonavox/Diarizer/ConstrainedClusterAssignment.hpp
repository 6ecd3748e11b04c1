#pragma once

#include <vector>

namespace sonavox::ConstrainedClusterAssignment {

// One cluster per embedding such that embeddings of one segmentation chunk never share a cluster:
// within each chunk, the one-to-one assignment of its embeddings to clusters with the largest
// total score (`HungarianAssignment::maxScoreAssignment`); an embedding left over when a chunk has
// more embeddings than clusters gets -2. `scores` holds one row per embedding, one column per
// cluster; `chunkIndices` the chunk of each embedding. Both come from model output, so a length
// mismatch or a ragged row throws std::invalid_argument.
std::vector<int> assign(const std::vector<std::vector<double>>& scores, const std::vector<int>& chunkIndices);

}  // namespace sonavox::ConstrainedClusterAssignment
