#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "Sonavox/Diarizer/Offline/Clustering/PLDATransform.hpp"
#include "Sonavox/Diarizer/Offline/Clustering/SpeakerCountConstraints.hpp"
#include "Sonavox/Diarizer/Offline/Core/OfflineDiarizerConfig.hpp"
#include "Sonavox/Diarizer/Offline/Core/VBxOutput.hpp"
#include "Sonavox/Shared/AppLogger.hpp"

namespace sonavox {

// Variational Bayes refinement of the agglomerative warm start under the PLDA model, without
// speaker-turn transitions: every rho feature is an independent draw from a mixture of speakers.
class VBxClustering {
public:
    VBxClustering(OfflineDiarizerConfig config, PLDATransform pldaTransform);

    // Never fails. `initialClusters` holds one label per row, or none (uniform start); a label is
    // clamped into [0, S - 1], S being the number of distinct labels. Rows of unequal lengths or
    // sizes beyond 32 bits keep the warm start with uniform weights and no ELBO, after an error line;
    // so does a label list of another length, with uniform rows for its warm start.
    VBxOutput refine(const std::vector<std::vector<double>>& rhoFeatures,
                     const std::vector<std::int64_t>& initialClusters) const;

    // Re-clusters the training embeddings with k-means when the observed speaker count lies
    // outside the constraints; otherwise, and without constraints, returns `output` unchanged (also,
    // after an error line, when the training embeddings are not all of one length).
    static VBxOutput applyConstraints(const VBxOutput& output,
                                      const std::vector<std::vector<double>>& trainingEmbeddings,
                                      const std::optional<SpeakerCountConstraints>& constraints);

private:
    OfflineDiarizerConfig config_;
    PLDATransform pldaTransform_;
    AppLogger logger_;
};

}  // namespace sonavox
