/*
 * Refines a first guess at which speaker owns which embedding, then bends the outcome to a
 * permitted speaker count. refine turns the labels into a T x S responsibility matrix, hands it to
 * runVBx with the flattened features, and reads hard labels off the matrix that comes back. runVBx
 * alternates between estimating speakers from responsibilities and responsibilities from speakers
 * until the ELBO settles. applyConstraints is static and works on a finished output: it replaces
 * labels and centroids with a k-means result when the count is out of range, leaving the matrix
 * and weights as they were.
 */
#include "Sonavox/Diarizer/Offline/Clustering/VBxClustering.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <stdexcept>
#include <string>

#include "Sonavox/ASR/Parakeet/ASRError.hpp"
#include "Sonavox/Diarizer/Offline/Clustering/KMeansClustering.hpp"
#include "platform/Accelerate/DoubleMatrixProducts.hpp"
#include "platform/Foundation/NumberDescription.hpp"

namespace sonavox {

namespace {

using platform::accelerate::multiplyMatrices;
using platform::accelerate::multiplyMatrixVector;
using platform::accelerate::Transpose;
using platform::foundation::description;

constexpr double logTwoPi = 1.8378770664093453;

const AppLogger& constraintLogger() {
    static const AppLogger instance("OfflineVBx");
    return instance;
}

// NaN fails the first comparison and infinity the second, so a sum that passes is a finite
// positive divisor.
bool usable(double value) { return value > 0 && std::isfinite(value); }

// Divides the row by its sum when that is usable, else makes it uniform.
void normalizeRow(double* row, std::size_t count) {
    double sum = 0;
    for (std::size_t s = 0; s < count; ++s) sum += row[s];
    if (usable(sum)) {
        for (std::size_t s = 0; s < count; ++s) row[s] /= sum;
    } else {
        std::fill(row, row + count, 1.0 / static_cast<double>(count));
    }
}

struct VBxRun {
    std::vector<double> gamma;  // T x S
    std::vector<double> pi;     // S
    std::vector<double> elbos;
};

struct VBxParameters {
    std::int64_t maxIterations;
    double epsilon;
    double Fa;
    double Fb;
    double initSmoothing;
};

// Rejects a size that a signed 32-bit integer cannot hold; refine catches the ASRError and keeps
// the warm start.
void requireInt32(std::size_t value, const char* text) {
    if (value > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
        throw ASRError::processingFailed(text);
    }
}

// The mean-field iterations over flat row-major arrays; fails only for sizes beyond 32 bits.
VBxRun runVBx(const std::vector<double>& features, std::size_t T, std::size_t D, std::vector<double> phi,
              std::vector<double> gamma, std::size_t S, const VBxParameters& parameters) {
    requireInt32(T, "VBx frame count exceeds supported range");
    requireInt32(S, "VBx speaker count exceeds supported range");
    requireInt32(D, "VBx feature dimension exceeds supported range");
    const auto t64 = static_cast<std::int64_t>(T);
    const auto s64 = static_cast<std::int64_t>(S);
    const auto d64 = static_cast<std::int64_t>(D);

    // Softens hard labels by a softmax, so that a row starts with a small share for its other
    // speakers. With smoothing 7 and a row {1, 0}, the scaled values 7 and 0 become exp(0) = 1 and
    // exp(-7) = 0.0009, or about 0.9991 and 0.0009 after normalizing; a uniform row stays uniform.
    if (parameters.initSmoothing >= 0 && T > 0) {
        for (std::size_t t = 0; t < T; ++t) {
            double* row = &gamma[t * S];
            double maximum = -std::numeric_limits<double>::infinity();
            // Subtracting the row maximum makes the largest exponent 0, which keeps exp from
            // overflowing.
            for (std::size_t s = 0; s < S; ++s) maximum = std::max(maximum, parameters.initSmoothing * row[s]);
            for (std::size_t s = 0; s < S; ++s) row[s] = std::exp(parameters.initSmoothing * row[s] - maximum);
            normalizeRow(row, S);
        }
    }
    for (std::size_t t = 0; t < T; ++t) normalizeRow(&gamma[t * S], S);
    std::vector<double> pi(S, 1.0 / static_cast<double>(S));

    std::vector<double> rho(T * D);
    std::vector<double> G(T);
    // The floor keeps the square root below real for a zero or negative entry.
    for (double& value : phi) value = std::max(value, 1e-12);
    for (std::size_t t = 0; t < T; ++t) {
        double squares = 0;
        for (std::size_t d = 0; d < D; ++d) {
            const double x = features[t * D + d];
            rho[t * D + d] = x * std::sqrt(phi[d]);
            squares += x * x;
        }
        // Log density of the row under a standard normal. It is the same for each speaker, so it
        // cancels out of the responsibilities and matters to the ELBO alone.
        G[t] = -0.5 * (squares + static_cast<double>(D) * logTwoPi);
    }

    const double ratio = parameters.Fa / parameters.Fb;
    const std::vector<double> ones(T, 1.0);
    std::vector<double> N(S);
    std::vector<double> invL(S * D);
    std::vector<double> alpha(S * D);
    std::vector<double> q(S);
    std::vector<double> logp(T * S);
    std::vector<double> lpi(S);
    std::vector<double> elbos;
    double previousElbo = std::numeric_limits<double>::lowest();
    for (std::int64_t iteration = 0; iteration < parameters.maxIterations; ++iteration) {
        // Column sums of gamma: N[s] is the expected number of rows of speaker s, and the
        // variances below depend on it.
        multiplyMatrixVector(Transpose::yes, t64, s64, 1.0, gamma, ones, 0.0, N);
        for (std::size_t s = 0; s < S; ++s) {
            for (std::size_t d = 0; d < D; ++d) {
                // Posterior variance of speaker s in dimension d, with a unit prior variance. A
                // ratio of 0.5, N = 4 and phi = 1 give 1 / 3; a speaker without rows keeps 1.
                // While the ratio is not negative the denominator is at least 1, so the cap acts
                // on a negative ratio.
                const double denominator = 1.0 + ratio * N[s] * phi[d];
                invL[s * D + d] = denominator <= 1e-12 ? 1e12 : 1.0 / denominator;
            }
        }
        // Posterior means, in two steps: the responsibility-weighted sums of rho (S x D), then the
        // scaling by ratio and variance.
        multiplyMatrices(Transpose::yes, Transpose::no, s64, d64, t64, 1.0, gamma, rho, 0.0, alpha);
        for (std::size_t i = 0; i < S * D; ++i) alpha[i] *= ratio * invL[i];
        for (std::size_t s = 0; s < S; ++s) {
            double sum = 0;
            for (std::size_t d = 0; d < D; ++d) {
                const double a = alpha[s * D + d];
                // A squared mean plus the variance is the expected square of the speaker
                // coordinate, so q[s] is its expected phi-weighted squared length.
                sum += (a * a + invL[s * D + d]) * phi[d];
            }
            q[s] = sum;
        }
        multiplyMatrices(Transpose::no, Transpose::yes, t64, s64, d64, 1.0, rho, alpha, 0.0, logp);
        // The floor holds the log at about -18.4 for a speaker whose weight has dropped to zero,
        // instead of minus infinity.
        for (std::size_t s = 0; s < S; ++s) lpi[s] = std::log(std::max(pi[s], 1e-8));

        double L = 0;
        for (std::size_t t = 0; t < T; ++t) {
            double* z = &logp[t * S];
            double maximum = -std::numeric_limits<double>::infinity();
            for (std::size_t s = 0; s < S; ++s) {
                // Fa scales the evidence but not the log weight; the dot products in logp are
                // overwritten in place.
                z[s] = parameters.Fa * (z[s] - 0.5 * q[s] + G[t]) + lpi[s];
                maximum = std::max(maximum, z[s]);
            }
            double sigma = 0;
            for (std::size_t s = 0; s < S; ++s) {
                z[s] = std::exp(z[s] - maximum);
                sigma += z[s];
            }
            double* row = &gamma[t * S];
            if (usable(sigma)) {
                for (std::size_t s = 0; s < S; ++s) row[s] = z[s] / sigma;
                // maximum + log(sigma) is the log of the summed exponentials, computed without
                // overflow: scores 1000 and 1000 give sigma = 2 and 1000.693.
                L += maximum + std::log(sigma);
            } else {
                // A NaN among the scores ends up here; the row turns uniform so that gamma itself
                // stays finite.
                std::fill(row, row + S, 1.0 / static_cast<double>(S));
                L += maximum;
            }
        }

        // New weights are the column sums of the updated gamma over their total. N is left alone
        // until the next iteration recounts it.
        multiplyMatrixVector(Transpose::yes, t64, s64, 1.0, gamma, ones, 0.0, pi);
        double total = 0;
        for (const double weight : pi) total += weight;
        for (double& weight : pi) weight = usable(total) ? weight / total : 1.0 / static_cast<double>(S);

        double logInvL = 0;
        double sumInvL = 0;
        double sumAlpha = 0;
        for (std::size_t i = 0; i < S * D; ++i) {
            logInvL += std::log(invL[i]);
            sumInvL += invL[i];
            sumAlpha += alpha[i] * alpha[i];
        }
        // Evidence minus Fb times the divergence of the speaker posteriors from a standard normal
        // prior. S * D supplies the 1 per entry that brings an untouched posterior (variance 1,
        // mean 0) to zero: with S = 1 and D = 2, 0 - 2 - 0 + 2 = 0.
        const double elbo =
            L + parameters.Fb * 0.5 * (logInvL - sumInvL - sumAlpha + static_cast<double>(S) * static_cast<double>(D));
        elbos.push_back(elbo);
        // The first iteration has no predecessor to compare with. The value is stored before this
        // test, so a converged run keeps its last ELBO.
        if (iteration > 0 && std::fabs(elbo - previousElbo) < parameters.epsilon) break;
        previousElbo = elbo;
    }
    return {std::move(gamma), std::move(pi), std::move(elbos)};
}

std::vector<std::vector<double>> reshapeGamma(const std::vector<double>& flat, std::size_t T, std::size_t S) {
    std::vector<std::vector<double>> rows(T);
    for (std::size_t t = 0; t < T; ++t) rows[t].assign(flat.begin() + t * S, flat.begin() + (t + 1) * S);
    return rows;
}

std::int64_t hardLabel(const std::vector<double>& row) {
    if (row.size() < 2) return 0;
    std::size_t best = 0;
    for (std::size_t s = 1; s < row.size(); ++s) {
        if (row[s] > row[best]) best = s;
    }
    return static_cast<std::int64_t>(best);
}

}  // namespace

VBxClustering::VBxClustering(OfflineDiarizerConfig config, PLDATransform pldaTransform)
    : config_(std::move(config)), pldaTransform_(std::move(pldaTransform)), logger_("OfflineVBx") {}

VBxOutput VBxClustering::refine(const std::vector<std::vector<double>>& rhoFeatures,
                                const std::vector<std::int64_t>& initialClusters) const {
    const std::size_t T = rhoFeatures.size();
    if (T == 0) return {};
    const std::size_t D = rhoFeatures.front().size();
    if (D == 0) {
        logger_.error("VBx received empty feature vectors");
        return {};
    }

    std::vector<double> phi = pldaTransform_.phiParameters();
    if (phi.size() != D) {
        logger_.warning("PLDA psi dimension (" + std::to_string(phi.size()) + ") mismatches rho dimension (" +
                        std::to_string(D) + "); falling back to identity");
        phi.assign(D, 1.0);
    }

    std::map<std::int64_t, std::int64_t> histogram;
    for (const std::int64_t label : initialClusters) ++histogram[label];
    // S counts distinct labels, not the highest label plus one: {0, 0, 5} gives S = 2, and the 5
    // is clamped to column 1. The lower bound of 1 serves an empty label list, whose uniform start
    // is then a single column of 1.0.
    const std::size_t S = std::max<std::size_t>(histogram.size(), 1);
    std::string histogramText = "[";
    for (const auto& [label, count] : histogram) {
        if (histogramText.size() > 1) histogramText += ", ";
        histogramText += std::to_string(label) + ": " + std::to_string(count);
    }
    logger_.debug("VBx warm start clusters: " + std::to_string(S) + " histogram: " + histogramText + "]");

    // Without one label per row every row starts uniform.
    const bool oneLabelPerRow = initialClusters.size() == T;
    std::vector<double> initialGamma(T * S, oneLabelPerRow ? 0.0 : 1.0 / static_cast<double>(S));
    if (oneLabelPerRow) {
        for (std::size_t t = 0; t < T; ++t) {
            const auto column = std::min<std::int64_t>(std::max<std::int64_t>(initialClusters[t], 0),
                                                       static_cast<std::int64_t>(S) - 1);
            initialGamma[t * S + static_cast<std::size_t>(column)] = 1.0;
        }
    }

    VBxRun run;
    try {
        if (!initialClusters.empty() && !oneLabelPerRow) {
            throw ASRError::processingFailed("VBx received " + std::to_string(initialClusters.size()) +
                                             " initial clusters for " + std::to_string(T) + " rows");
        }
        // The flat copy below is indexed as t * D + d, so a row of another length would shift
        // those after it.
        for (std::size_t t = 1; t < T; ++t) {
            if (rhoFeatures[t].size() != D) {
                throw ASRError::processingFailed("VBx row " + std::to_string(t) + " has " +
                                                 std::to_string(rhoFeatures[t].size()) + " values, the first row " +
                                                 std::to_string(D));
            }
        }
        std::vector<double> X;
        X.reserve(T * D);
        for (const auto& row : rhoFeatures) X.insert(X.end(), row.begin(), row.end());
        // initialGamma goes in as a copy, since the handler below still needs it; phi is not read
        // again and can be moved.
        run = runVBx(X, T, D, std::move(phi), initialGamma, S,
                     {config_.vbx.maxIterations, config_.vbx.convergenceTolerance, config_.clustering.warmStartFa,
                      config_.clustering.warmStartFb, 7.0});
    } catch (const ASRError& error) {
        logger_.error(std::string("VBx failed to prepare BLAS arguments: ") + error.what());
        run = {std::move(initialGamma), std::vector<double>(S, 1.0 / static_cast<double>(S)), {}};
    }

    VBxOutput output;
    output.gamma = reshapeGamma(run.gamma, T, S);
    std::vector<std::int64_t> labels;
    labels.reserve(T);
    for (const auto& row : output.gamma) labels.push_back(hardLabel(row));
    if (run.pi.empty()) {
        logger_.debug("VBx mixture weights unavailable");
    } else {
        const auto [smallest, largest] = std::minmax_element(run.pi.begin(), run.pi.end());
        logger_.debug("VBx mixture weights \u2013 min: " + description(*smallest) + ", max: " + description(*largest) +
                      ", count: " + std::to_string(S));
    }
    output.pi = std::move(run.pi);
    output.hardClusters = {std::move(labels)};
    // The number of columns, including any that won no row.
    output.numClusters = static_cast<std::int64_t>(S);
    output.elbos = std::move(run.elbos);
    return output;
}

VBxOutput VBxClustering::applyConstraints(const VBxOutput& output,
                                          const std::vector<std::vector<double>>& trainingEmbeddings,
                                          const std::optional<SpeakerCountConstraints>& constraints) {
    if (!constraints) return output;
    const std::int64_t assigned = output.assignedClusterCount();
    const std::int64_t active = output.activeClusterCount();
    const std::int64_t minimum = constraints->minSpeakers;
    const std::int64_t maximum = constraints->maxSpeakers;
    // Either count can trigger the change, and the assigned one has precedence. Bounds [2, 3] with
    // assigned = 3 and active = 5 give observed = 5 and target = 3; assigned = 1 gives target = 2.
    const std::int64_t observed = assigned < minimum || assigned > maximum ? assigned : active;
    std::int64_t target;
    if (observed < minimum) {
        target = minimum;
    } else if (observed > maximum) {
        target = maximum;
    } else {
        return output;
    }
    constraintLogger().info("Speaker count " + std::to_string(observed) + " outside bounds [" +
                            std::to_string(minimum) + ", " + std::to_string(maximum) + "]; re-clustering to " +
                            std::to_string(target));
    KMeansClustering::Result kmeans;
    try {
        kmeans = KMeansClustering::clusterWithCentroidsNInit(trainingEmbeddings, target, 100, 10, 0);
    } catch (const std::invalid_argument& error) {
        constraintLogger().error(std::string("Speaker count not enforced: ") + error.what());
        return output;
    }
    VBxOutput adjusted;
    // These still describe the VBx run, so their columns do not correspond to the new labels;
    // readers have to look at wasAdjusted first, as computeCentroids does.
    adjusted.gamma = output.gamma;
    adjusted.pi = output.pi;
    adjusted.elbos = output.elbos;
    adjusted.hardClusters = {std::move(kmeans.clusters)};
    adjusted.centroids = std::move(kmeans.centroids);
    adjusted.numClusters = target;
    adjusted.wasAdjusted = true;
    adjusted.originalClusterCount = observed;
    return adjusted;
}

}  // namespace sonavox
