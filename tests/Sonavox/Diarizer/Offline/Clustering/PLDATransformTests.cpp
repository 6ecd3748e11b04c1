/*
 * Checks the step that turns 256-value embeddings into rows of 128 rho values through a model, and
 * the cosine score between such rows. Embeddings are numbered so that an output value tells its
 * row and column. One test runs a coded model for the numbers; another runs a scripted model that
 * records its batches and can change its output type, leave out the answer or refuse the warm-up.
 * That test reuses one script, so later steps depend on the settings and cleared batches of
 * earlier ones.
 */
#include "Sonavox/Diarizer/Offline/Clustering/PLDATransform.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <stop_token>
#include <string>
#include <vector>

#include "Sonavox/Diarizer/Offline/Core/OfflineDiarizationError.hpp"
#include "platform/Concurrency/CancellationError.hpp"
#include "platform/CoreML/MLMultiArray.hpp"
#include "tests/support/CategoryLog.hpp"
#include "tests/support/CodedOfflineDiarizer.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace sonavox {
namespace {

using platform::coreml::MLFeatureValue;
using platform::coreml::MLMultiArray;
using testsupport::FixtureModel;
using Type = FixtureModel::DataType;
using Embeddings = std::vector<std::vector<float>>;

// Embedding i: value 2j is i + j, value 2j + 1 is j, so the coded rho is i + j / 256.
Embeddings numbered(std::size_t count) {
    Embeddings embeddings(count, std::vector<float>(256));
    for (std::size_t i = 0; i < count; ++i) {
        for (std::size_t j = 0; j < 128; ++j) {
            // Embedding 2, for example, starts 2, 0, 3, 1.
            embeddings[i][2 * j] = static_cast<float>(i + j);
            embeddings[i][2 * j + 1] = static_cast<float>(j);
        }
    }
    return embeddings;
}

// A PldaRho model that records the batch sizes it sees and answers rho = first value of each row,
// repeated, in the given output type (or no "rho" at all).
struct ScriptedPlda {
    std::vector<std::int64_t> batches;
    Type outputType = Type::float32;
    bool answers = true;
    bool failWarmup = false;

    // The handler keeps a pointer to this script, so the script must outlive the model and stay in
    // place; changed fields take effect at the next prediction.
    std::shared_ptr<platform::coreml::MLModel> model() {
        return FixtureModel("PldaRho")
            .rangedInput("embedding", Type::float32, {1, 256}, {{1, 32}, {256, 256}})
            .output("rho", Type::float32, {1, 128})
            .scripted([this](const FixtureModel::Features& inputs, platform::coreml::MLState*) {
                const auto embedding = inputs.at("embedding").multiArrayValue();
                const std::int64_t n = embedding->shape()[0];
                // The warm-up is told by a lone row with zeros at both ends. Embedding 0 of
                // numbered() also starts with 0 but ends with 127, so it is not mistaken for one.
                const bool warmup = n == 1 && embedding->get(0) == 0 && embedding->get(255) == 0;
                // Thrown before the batch is recorded, so a refused warm-up leaves no entry in
                // batches.
                if (warmup && failWarmup) throw std::runtime_error("warm-up refused");
                batches.push_back(n);
                FixtureModel::Features out;
                if (!answers) return out;
                auto rho = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{n, 128}, outputType);
                for (std::int64_t r = 0; r < n; ++r) {
                    // Quarter steps are exact in float16 as well for the small rows tested, so
                    // results can be compared exactly: row 1 gives 1.5 at j = 2 and 1.75 at j = 3.
                    for (std::int64_t j = 0; j < 128; ++j) rho->set({r, j}, embedding->get({r, 0}) + 0.25 * static_cast<double>(j));
                }
                out.emplace("rho", MLFeatureValue(rho));
                return out;
            });
    }
};

TEST(PLDATransform, RunsTheCodedModelInBatchesOfThirtyTwo) {
    // Declared before the model, so the folder is destroyed after it.
    const testsupport::TemporaryDirectory folder;
    const auto model = testsupport::codedPldaRhoModel().load(folder.path());
    const PLDATransform transform(model, testsupport::codedPldaPsi());
    // 33 rows make one full batch and one of a single row, so the order across the boundary is
    // checked too.
    const auto rows = transform.transform(numbered(33));
    ASSERT_EQ(rows.size(), 33u);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        ASSERT_EQ(rows[i].size(), 128u);
        for (std::size_t j = 0; j < 128; ++j) {
            EXPECT_FLOAT_EQ(static_cast<float>(rows[i][j]), static_cast<float>(i) + 0.5f * static_cast<float>(j) / 128)
                << i << ", " << j;
        }
    }
    // A single embedding has to give exactly what it gives inside a batch.
    EXPECT_EQ(transform.transform(numbered(3)[2]), rows[2]);
    EXPECT_EQ(transform.phiParameters(), testsupport::codedPldaPsi());
}

TEST(PLDATransform, BatchesWarmUpAndRefusals) {
    ScriptedPlda script;
    const PLDATransform transform(script.model(), {1, 2, 3});
    EXPECT_TRUE(transform.transform(Embeddings{}).empty());
    EXPECT_TRUE(script.batches.empty());  // not even the warm-up

    const auto rows = transform.transform(numbered(33));
    // One warm-up row, then 32 and 1. The warm-up belongs to the call and not to the object: the
    // next call starts with one as well.
    EXPECT_EQ(script.batches, (std::vector<std::int64_t>{1, 32, 1}));
    ASSERT_EQ(rows.size(), 33u);
    for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i][1], static_cast<double>(i) + 0.25);

    script.batches.clear();
    transform.transform(numbered(64));
    EXPECT_EQ(script.batches, (std::vector<std::int64_t>{1, 32, 32}));

    script.batches.clear();
    auto mixed = numbered(4);
    mixed[2].resize(192);
    try {
        transform.transform(mixed);
        FAIL() << "transformed a 192-value embedding";
    } catch (const OfflineDiarizationError& error) {
        EXPECT_EQ(error.kind(), OfflineDiarizationError::Kind::invalidConfiguration);
        EXPECT_STREQ(error.what(), "Invalid configuration: Expected 256-dim embeddings, got 192");
    }
    // The short embedding is the third, yet nothing ran: sizes are checked for the whole input
    // before the model is used.
    EXPECT_TRUE(script.batches.empty());
    try {
        transform.transform(std::vector<float>(255));
        FAIL() << "transformed a 255-value embedding";
    } catch (const OfflineDiarizationError& error) {
        EXPECT_STREQ(error.what(), "Invalid configuration: Expected 256-dim embedding, got 255");
    }

    // Other output types are converted; a missing "rho" fails.
    script.outputType = Type::float16;
    EXPECT_EQ(transform.transform(numbered(2))[1][2], 1.5);
    script.outputType = Type::float64;
    EXPECT_EQ(transform.transform(numbered(2))[1][3], 1.75);
    script.answers = false;
    try {
        transform.transform(numbered(2));
        FAIL() << "no rho output";
    } catch (const OfflineDiarizationError& error) {
        EXPECT_STREQ(error.what(), "Processing failed: PldaRho model did not produce rho output");
    }

    // A failed warm-up is logged and the rows still come.
    testsupport::CategoryLog log;
    // Answers have to be back on, or the missing rho would still fail the call.
    script.answers = true;
    script.failWarmup = true;
    EXPECT_EQ(transform.transform(numbered(3)).size(), 3u);
    ASSERT_EQ(log.messages("OfflinePLDA").size(), 1u);
    EXPECT_TRUE(log.messages("OfflinePLDA")[0].starts_with("PLDA warmup skipped due to error: "));

    std::stop_source stop;
    stop.request_stop();
    script.batches.clear();
    EXPECT_THROW(transform.transform(numbered(3), stop.get_token()), platform::concurrency::CancellationError);
    EXPECT_TRUE(script.batches.empty());
}

TEST(PLDATransform, ScoresCosineSimilarity) {
    std::vector<double> a(128, 0.0), b(128, 0.0);
    // Both vectors have length 5: a with itself gives 25 / 25 = 1, and a with b gives 12 - 12 = 0.
    a[0] = 3;
    a[1] = 4;
    b[0] = 4;
    b[1] = -3;
    EXPECT_EQ(PLDATransform::score(a, a), 1.0);
    EXPECT_EQ(PLDATransform::score(a, b), 0.0);
    // A zero vector has no direction; its score is 0 rather than the NaN of 0 / 0.
    EXPECT_EQ(PLDATransform::score(a, std::vector<double>(128, 0.0)), 0.0);
    EXPECT_EQ(PLDATransform::score(std::vector<double>(127, 1.0), std::vector<double>(128, 1.0)), 0.0);
    // Equal lengths are not enough: two vectors of 127 equal values still score 0.
    EXPECT_EQ(PLDATransform::score(std::vector<double>(127, 1.0), std::vector<double>(127, 1.0)), 0.0);
    auto unknown = a;
    unknown[5] = std::nan("");
    EXPECT_TRUE(std::isnan(PLDATransform::score(unknown, a)));
    EXPECT_TRUE(std::isnan(PLDATransform::score(a, unknown)));
    // Construction accepts a null model and 64 parameters, and none of them is dropped or padded.
    EXPECT_EQ(PLDATransform(nullptr, std::vector<double>(64, 2.0)).phiParameters().size(), 64u);
}

}  // namespace
}  // namespace sonavox
