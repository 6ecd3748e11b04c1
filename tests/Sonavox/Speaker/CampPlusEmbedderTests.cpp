/*
 * Checks the path from audio samples to a speaker embedding, and how the two models behind it are
 * found, compiled and downloaded. The embedder scales the samples, runs the preprocessor to get
 * features, runs the network on them and scales its output to unit length. The first test uses
 * scripted models whose answers it changes between calls. The second works on a models folder on
 * disk with a test hub that serves the repository.
 */
#include "Sonavox/Speaker/CampPlusEmbedder.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "Sonavox/ASR/Parakeet/ASRError.hpp"
#include "Sonavox/Shared/Download/MLModelConfigurationUtils.hpp"
#include "tests/Sonavox/Shared/Download/ModelHubTest.hpp"
#include "tests/support/CodedCampPlus.hpp"
#include "tests/support/HubRepository.hpp"

namespace sonavox {
namespace {

namespace fs = std::filesystem;
using platform::coreml::MLMultiArray;
using testsupport::FixtureModel;
using Type = FixtureModel::DataType;

// Wraps the values in an array of shape 1 × N with the given element type.
std::shared_ptr<MLMultiArray> array(std::vector<float> values, Type type) {
    auto result = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, static_cast<std::int64_t>(values.size())}, type);
    result->writeFloats(0, values);
    return result;
}

// Returns the text of an ASRError, or an empty string when the call succeeds. Exceptions of other
// types pass through and fail the test.
std::string failure(const std::function<void()>& call) {
    try {
        call();
    } catch (const ASRError& error) {
        return error.what();
    }
    return "";
}

TEST(CampPlusEmbedder, EmbedsScaledSamplesToUnitLength) {
    std::shared_ptr<MLMultiArray> fed;
    FixtureModel::Features preprocessed, embedded;
    // The scripts capture by reference, so assigning `preprocessed` or `embedded` later changes
    // what the models answer on the next call.
    const auto preprocessor = testsupport::codedCampPlusPreprocessor().scripted([&](const auto& inputs, auto*) {
        fed = inputs.at("waveform").multiArrayValue();
        return preprocessed;
    });
    const auto network = testsupport::codedCampPlusNetwork().scripted([&](const auto&, auto*) { return embedded; });
    const CampPlusEmbedder embedder({preprocessor, network});

    preprocessed = {{"features", array({1, 2, 3, 4}, Type::float32)}};
    std::vector<float> output(192, 0.0f);
    // The norm of 3 and 4 is 5, hence the 0.6 and 0.8 expected below.
    output[0] = 3, output[5] = 4;
    embedded = {{"embedding", array(output, Type::float16)}};
    const auto embedding = embedder.embed(std::vector<float>{0.5f, -1.0f, 0.25f, 0, 0});
    EXPECT_EQ(fed->shape(), (std::vector<std::int64_t>{1, 5}));
    // Samples reach the model multiplied by 32768: 0.5 becomes 16384 and -1.0 becomes -32768.
    EXPECT_EQ(fed->floats(), (std::vector<float>{16384, -32768, 8192, 0, 0}));
    ASSERT_EQ(embedding.size(), 192u);
    EXPECT_FLOAT_EQ(embedding[0], 0.6f);
    EXPECT_FLOAT_EQ(embedding[5], 0.8f);
    EXPECT_NEAR(CampPlusEmbedder::cosine(embedding, embedding), 1.0f, 1e-6f);

    embedded = {{"embedding", array(std::vector<float>(192, 0.0f), Type::float32)}};
    // An all-zero output has no direction to scale, so it is returned as zeros and no error is
    // raised.
    EXPECT_EQ(embedder.embed(std::vector<float>(4, 0.1f)), std::vector<float>(192, 0.0f));
    embedded = {{"other", array({1}, Type::float32)}};
    EXPECT_EQ(failure([&] { embedder.embed(std::vector<float>(4, 0.1f)); }),
              "ASR processing failed: CAM++ produced no `embedding`");
    // The network's answer still lacks `embedding` here, so this message shows that the
    // preprocessor's output is checked first.
    preprocessed = {};
    EXPECT_EQ(failure([&] { embedder.embed(std::vector<float>(4, 0.1f)); }),
              "ASR processing failed: CAM++ preprocessor produced no `features`");

    // This is a plain dot product over the shorter length, 1·4 + 2·5 = 14. It equals the cosine
    // only for vectors of unit length, which embed returns unless the network's output is zero.
    EXPECT_EQ(CampPlusEmbedder::cosine(std::vector<float>{1, 2, 3}, std::vector<float>{4, 5}), 14.0f);
    EXPECT_EQ(CampPlusEmbedder::cosine({}, std::vector<float>{4, 5}), 0.0f);
}

class CampPlusModelsLoading : public ModelHubTest {
protected:
    fs::path folder() const { return MLModelConfigurationUtils::defaultModelsDirectory() / "campplus"; }
};

TEST_F(CampPlusModelsLoading, UsesCompleteModelsCompilesPackagesAndFetchesTheRest) {
    // Only the network's package next to the compiled preprocessor: compiled, its copy deleted.
    testsupport::codedCampPlusPreprocessor().write(folder());
    const auto package = testsupport::codedCampPlusNetwork().writePackage(folder());
    // A package alone does not count as an existing model, although load can still compile and use
    // it.
    EXPECT_FALSE(CampPlusModels::modelsExist(folder()));
    const CampPlusEmbedder embedder(CampPlusModels::load(folder()));
    // Nothing may stay behind in the temporary folder once the package has been compiled and
    // loaded.
    EXPECT_TRUE(fs::is_empty(home_.temporary()));
    const auto embedding = embedder.embed(std::vector<float>{0.0f, 0.3f, 0.4f, 0.0f, 0.9f});
    // 0.3 and 0.4 have norm 0.5, which gives 0.6 and 0.8. The last sample, 0.9, leaves no trace in
    // the result.
    EXPECT_FLOAT_EQ(embedding[1], 0.6f);
    EXPECT_FLOAT_EQ(embedding[2], 0.8f);
    // Loading compiled the package without keeping the result in the models folder, so with the
    // package gone the network can no longer be found.
    fs::remove_all(package);
    EXPECT_EQ(failure([&] { CampPlusModels::load(folder()); }), "ASR processing failed: CAM++ model not found: CamPlusPlus");

    // A half-downloaded network counts as missing and is fetched; complete models are used as they are.
    const testsupport::TemporaryDirectory built;
    testsupport::codedCampPlusPreprocessor().write(built.path());
    testsupport::codedCampPlusNetwork().write(built.path());
    auto files = testsupport::folderFiles(built / "CamPlusPreprocessor.mlmodelc", "CamPlusPreprocessor.mlmodelc");
    const auto network = testsupport::folderFiles(built / "CamPlusPlus.mlmodelc", "CamPlusPlus.mlmodelc");
    files.insert(files.end(), network.begin(), network.end());
    testsupport::serveRepository(hub_, "Velarim/campplus-coreml", "main", files);
    testsupport::codedCampPlusNetwork().write(folder());
    // The folder still exists but lacks its weights file, and the ".partial" file written next
    // does not stand in for it.
    fs::remove(folder() / "CamPlusPlus.mlmodelc" / "model.pt");
    writeFile(folder() / "CamPlusPlus.mlmodelc" / "model.pt.partial", "half");
    EXPECT_EQ(CampPlusModels::download(), folder());
    EXPECT_FALSE(testsupport::fileRequests(hub_).empty());
    EXPECT_TRUE(CampPlusModels::modelsExist(folder()));
    // The count is taken after the download, so the comparison below shows that loading complete
    // models sends no further file request.
    const auto requests = testsupport::fileRequests(hub_).size();
    const auto loaded = CampPlusEmbedder::load();
    EXPECT_EQ(testsupport::fileRequests(hub_).size(), requests);
    // One message in all: the download above found the network incomplete, so only the later load
    // can report the models as present.
    EXPECT_EQ(log_->messagesContaining("CAM++ models already present at: " + folder().string()).size(), 1u);
    EXPECT_EQ(loaded.embed(std::vector<float>{0.5f, 0, 0, 0}).front(), 1.0f);
}

}  // namespace
}  // namespace sonavox
