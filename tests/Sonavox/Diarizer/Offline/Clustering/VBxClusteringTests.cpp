/*
 * Checks the VBx refinement against numbers computed by a Python script, then pins down its edge
 * cases by hand. A small factory builds a clustering object from psi and the solver settings, and
 * the tests feed feature rows and warm-start labels to refine, comparing responsibilities,
 * weights, ELBOs, hard labels and log lines. The last test takes finished outputs built by hand
 * and passes them to applyConstraints, which re-clusters the embeddings when the speaker count
 * lies outside the bounds.
 */
#include "Sonavox/Diarizer/Offline/Clustering/VBxClustering.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/CategoryLog.hpp"
#include "tests/support/CommandOutput.hpp"
#include "tests/support/TestData.hpp"

namespace sonavox {
namespace {

using Rows = std::vector<std::vector<double>>;
using Labels = std::vector<std::int64_t>;

// The transform gets psi but no model, because the tests hand refine its feature rows directly.
// The defaults serve the tests that do not depend on particular solver settings.
VBxClustering vbx(std::vector<double> psi, std::int64_t maxIterations = 20, double Fa = 0.07, double Fb = 0.8,
                  double tolerance = 1e-4) {
    auto config = OfflineDiarizerConfig::default_();
    config.vbx.maxIterations = maxIterations;
    config.vbx.convergenceTolerance = tolerance;
    config.clustering.warmStartFa = Fa;
    config.clustering.warmStartFb = Fb;
    return VBxClustering(config, PLDATransform(nullptr, std::move(psi)));
}

// Softmax over two columns where the labelled one has the score 7 and the other 0. A third cluster
// would add another 1 to the denominator, so these values fit two-cluster warm starts only.
const double high = std::exp(7.0) / (std::exp(7.0) + 1);  // about 0.999089
const double low = 1 / (std::exp(7.0) + 1);               // about 0.000911

TEST(VBxClustering, MatchesTheNumpyReference) {
    const auto script = testsupport::sourceFolder() / "tests/Sonavox/Diarizer/Offline/Clustering/vbx_reference.py";
    const auto cases = nlohmann::json::parse(testsupport::commandOutput({"/usr/bin/python3", script.string()}));
    // Without this check an empty list from the script would skip the loop and the test would pass
    // having compared nothing.
    ASSERT_EQ(cases.size(), 3u);
    for (const auto& test : cases) {
        const auto X = test["X"].get<Rows>();
        const auto output = vbx(test["phi"].get<std::vector<double>>(), test["maxIterations"].get<std::int64_t>(),
                                test["Fa"].get<double>(), test["Fb"].get<double>(), test["epsilon"].get<double>())
                                .refine(X, test["labels"].get<Labels>());
        const auto gamma = test["gamma"].get<Rows>();
        const auto pi = test["pi"].get<std::vector<double>>();
        const auto elbos = test["elbos"].get<std::vector<double>>();
        ASSERT_EQ(output.gamma.size(), gamma.size());
        for (std::size_t t = 0; t < gamma.size(); ++t) {
            ASSERT_EQ(output.gamma[t].size(), gamma[t].size());
            for (std::size_t s = 0; s < gamma[t].size(); ++s) EXPECT_NEAR(output.gamma[t][s], gamma[t][s], 1e-9);
        }
        ASSERT_EQ(output.pi.size(), pi.size());
        for (std::size_t s = 0; s < pi.size(); ++s) EXPECT_NEAR(output.pi[s], pi[s], 1e-9);
        ASSERT_EQ(output.elbos.size(), elbos.size());
        // The ELBO tolerance is relative, unlike the absolute 1e-9 for gamma and pi, which lie
        // between 0 and 1. A reference of -200 allows a difference of 2e-7.
        for (std::size_t i = 0; i < elbos.size(); ++i) EXPECT_NEAR(output.elbos[i], elbos[i], 1e-9 * std::fabs(elbos[i]));
        EXPECT_EQ(output.numClusters, static_cast<std::int64_t>(pi.size()));
        ASSERT_EQ(output.hardClusters.size(), 1u);
        for (std::size_t t = 0; t < gamma.size(); ++t) {
            // max_element returns the first of equal maxima, so on a tie the lowest column is the
            // expected label.
            const auto best = std::max_element(gamma[t].begin(), gamma[t].end()) - gamma[t].begin();
            EXPECT_EQ(output.hardClusters[0][t], best);
        }
    }
}

TEST(VBxClustering, WarmStartSmoothingAndLabelColumns) {
    testsupport::CategoryLog log;
    // No iterations: the smoothed warm start comes back. Label 5 of [0, 5] lands in column 1.
    const auto output = vbx({1, 1}, 0).refine({{1, 0}, {0, 1}}, {0, 5});
    ASSERT_EQ(output.gamma.size(), 2u);
    EXPECT_NEAR(output.gamma[0][0], high, 1e-15);
    EXPECT_NEAR(output.gamma[0][1], low, 1e-15);
    EXPECT_NEAR(output.gamma[1][0], low, 1e-15);
    EXPECT_NEAR(output.gamma[1][1], high, 1e-15);
    EXPECT_EQ(output.pi, (std::vector<double>{0.5, 0.5}));
    EXPECT_TRUE(output.elbos.empty());
    EXPECT_EQ(output.hardClusters, (std::vector<Labels>{{0, 1}}));
    EXPECT_EQ(output.numClusters, 2);
    // The histogram counts under the caller's labels 0 and 5, while gamma and the hard clusters
    // use the compacted columns 0 and 1.
    EXPECT_EQ(log.messages("OfflineVBx"),
              (std::vector<std::string>{"VBx warm start clusters: 2 histogram: [0: 1, 5: 1]",
                                        "VBx mixture weights \u2013 min: 0.5, max: 0.5, count: 2"}));

    // Without labels every row starts uniform.
    const auto uniform = vbx({1, 1}, 0).refine({{1, 0}, {0, 1}}, {});
    // An empty label list gives a single cluster, so uniform here means one column holding 1.
    EXPECT_EQ(uniform.gamma, (Rows{{1.0}, {1.0}}));
}

TEST(VBxClustering, IterationLimitsAndConvergence) {
    const Rows rows = {{1, 0.5, -1}, {0.9, 0.4, -1.2}, {-2, 1, 0}, {-2.1, 0.8, 0.2}};
    // The limit of one iteration ends the run before there is a second ELBO to compare with the
    // first.
    EXPECT_EQ(vbx({2, 3, 4}, 1).refine(rows, {0, 0, 1, 1}).elbos.size(), 1u);

    // One cluster: gamma stays 1, pi [1], and the second ELBO equals the first.
    const auto single = vbx({2, 3, 4}, 20).refine(rows, {3, 3, 3, 3});
    EXPECT_EQ(single.gamma, (Rows{{1.0}, {1.0}, {1.0}, {1.0}}));
    EXPECT_EQ(single.pi, (std::vector<double>{1.0}));
    // Convergence needs a previous ELBO, so two iterations are the fewest that can stop early; the
    // limit of 20 is not reached.
    ASSERT_EQ(single.elbos.size(), 2u);
    EXPECT_EQ(single.elbos[0], single.elbos[1]);
    EXPECT_EQ(single.hardClusters, (std::vector<Labels>{{0, 0, 0, 0}}));
}

TEST(VBxClustering, FallsBackWithoutFailing) {
    testsupport::CategoryLog log;
    // No rows at all return silently; the single log line expected below comes from the next call,
    // whose rows exist but have no values.
    EXPECT_EQ(vbx({1}).refine({}, {}).numClusters, 0);
    const auto empty = vbx({1}).refine({{}, {}}, {0, 1});
    EXPECT_TRUE(empty.gamma.empty());
    EXPECT_EQ(empty.numClusters, 0);
    EXPECT_EQ(log.messages("OfflineVBx"), (std::vector<std::string>{"VBx received empty feature vectors"}));

    // A psi of the wrong length: unit variances, as an explicit identity gives.
    log.clear();
    // The t % 2 offset splits the rows into two groups that agree with the alternating labels. The
    // width of 128 is what the 64 values of psi fail to match.
    Rows rows(6, std::vector<double>(128));
    for (std::size_t t = 0; t < rows.size(); ++t) {
        for (std::size_t d = 0; d < 128; ++d) rows[t][d] = std::sin(0.1 * static_cast<double>(t * 128 + d)) + (t % 2);
    }
    const Labels labels = {0, 1, 0, 1, 0, 1};
    // The 5.0 differs from the unit variance on purpose: if the first 64 values were still used,
    // the results could not be expected to equal those of the identity run.
    const auto fallback = vbx(std::vector<double>(64, 5.0)).refine(rows, labels);
    EXPECT_EQ(log.messages("OfflineVBx").front(),
              "PLDA psi dimension (64) mismatches rho dimension (128); falling back to identity");
    const auto identity = vbx(std::vector<double>(128, 1.0)).refine(rows, labels);
    EXPECT_EQ(fallback.gamma, identity.gamma);
    EXPECT_EQ(fallback.elbos, identity.elbos);

    // Rows of unequal lengths keep the (unsmoothed) warm start with uniform weights.
    log.clear();
    // The third row is one value short. The labels still fit the rows, so the result is one-hot,
    // with exact 0 and 1 instead of the smoothed values.
    const auto ragged = vbx({1, 1}).refine({{1, 0}, {0, 1}, {1}}, {0, 1, 1});
    EXPECT_EQ(ragged.gamma, (Rows{{1, 0}, {0, 1}, {0, 1}}));
    EXPECT_EQ(ragged.pi, (std::vector<double>{0.5, 0.5}));
    EXPECT_TRUE(ragged.elbos.empty());
    EXPECT_EQ(ragged.hardClusters, (std::vector<Labels>{{0, 1, 1}}));
    EXPECT_EQ(log.messages("OfflineVBx")[1], "VBx failed to prepare BLAS arguments: ASR processing failed: VBx row 2 "
                                             "has 1 values, the first row 2");

    // Labels that are not one per row start every row uniform and go no further.
    for (const Labels& wrong : {Labels{0, 1}, Labels{0, 1, 1, 0}}) {
        log.clear();
        const auto unlabelled = vbx({1, 1}).refine({{1, 0}, {0, 1}, {1, 1}}, wrong);
        // Both wrong lists contain two distinct labels, which fixes two columns of 1/2 although
        // neither list fits the three rows. The equal columns then resolve to cluster 0.
        EXPECT_EQ(unlabelled.gamma, (Rows{{0.5, 0.5}, {0.5, 0.5}, {0.5, 0.5}}));
        EXPECT_EQ(unlabelled.pi, (std::vector<double>{0.5, 0.5}));
        EXPECT_TRUE(unlabelled.elbos.empty());
        EXPECT_EQ(unlabelled.hardClusters, (std::vector<Labels>{{0, 0, 0}}));
        EXPECT_EQ(log.messages("OfflineVBx")[1], "VBx failed to prepare BLAS arguments: ASR processing failed: VBx received " +
                                                     std::to_string(wrong.size()) + " initial clusters for 3 rows");
    }
}

// Only gamma and pi vary. The hard labels always name three clusters and numClusters follows the
// length of pi, inactive weights included; the ELBOs are arbitrary values that let a test see
// whether they are carried over.
VBxOutput outputWith(Rows gamma, std::vector<double> pi) {
    VBxOutput output;
    output.gamma = std::move(gamma);
    output.pi = std::move(pi);
    output.numClusters = static_cast<std::int64_t>(output.pi.size());
    output.hardClusters = {{0, 1, 2}};
    output.elbos = {-3, -2};
    return output;
}

TEST(VBxClustering, EnforcesTheSpeakerCountWithKMeans) {
    testsupport::CategoryLog log;
    const Rows gamma = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    const Rows embeddings = {{1, 0}, {0.9, 0.1}, {0, 1}};
    const auto three = outputWith(gamma, {0.4, 0.3, 0.3});

    EXPECT_EQ(VBxClustering::applyConstraints(three, embeddings, std::nullopt).hardClusters, three.hardClusters);
    // Three clusters lie within 2 to 4, so the output passes through unadjusted and nothing is
    // logged, just as without constraints.
    const auto inside = VBxClustering::applyConstraints(three, embeddings, SpeakerCountConstraints{{}, 2, 4});
    EXPECT_FALSE(inside.wasAdjusted);
    EXPECT_EQ(inside.hardClusters, three.hardClusters);
    EXPECT_TRUE(log.messages("OfflineVBx").empty());

    const auto one = VBxClustering::applyConstraints(three, embeddings, SpeakerCountConstraints{1, 1, 1});
    EXPECT_EQ(log.messages("OfflineVBx"),
              (std::vector<std::string>{"Speaker count 3 outside bounds [1, 1]; re-clustering to 1"}));
    EXPECT_EQ(one.hardClusters, (std::vector<Labels>{{0, 0, 0}}));
    EXPECT_EQ(one.numClusters, 1);
    EXPECT_TRUE(one.wasAdjusted);
    EXPECT_EQ(one.originalClusterCount, 3);
    // Re-clustering replaces the labels, the count and the centroids but keeps the VBx results.
    // Here gamma still has three columns while numClusters is 1, so the two must not be assumed to
    // agree after an adjustment.
    EXPECT_EQ(one.gamma, three.gamma);
    EXPECT_EQ(one.pi, three.pi);
    EXPECT_EQ(one.elbos, three.elbos);
    EXPECT_EQ(one.centroids.size(), 1u);

    // Three assigned but only two active weights: observed 2, re-clustered to 3.
    log.clear();
    // The count compared with the bounds comes from the weights: 1e-8 is too small to be active,
    // so 2 is observed although numClusters says 3.
    const auto twoActive = outputWith(gamma, {0.5, 0.5, 1e-8});
    const auto raised = VBxClustering::applyConstraints(twoActive, embeddings, SpeakerCountConstraints{3, 3, 3});
    EXPECT_EQ(log.messages("OfflineVBx"),
              (std::vector<std::string>{"Speaker count 2 outside bounds [3, 3]; re-clustering to 3"}));
    EXPECT_EQ(raised.hardClusters, (std::vector<Labels>{{0, 1, 2}}));
    EXPECT_EQ(raised.originalClusterCount, 2);

    log.clear();
    // k-means needs rows of equal length. When it fails, the original output is kept and the
    // reason is logged last, so an unmet speaker count is not an error for the caller.
    const auto kept = VBxClustering::applyConstraints(three, {{1, 0}, {1}, {0, 1}}, SpeakerCountConstraints{1, 1, 1});
    EXPECT_FALSE(kept.wasAdjusted);
    EXPECT_EQ(log.messages("OfflineVBx").back(), "Speaker count not enforced: k-means row 1 has 1 values, the first row 2");
}

}  // namespace
}  // namespace sonavox
