/*
 * Checks how the offline model set is fetched, placed on compute units and completed with the PLDA
 * psi values. The loading tests serve a repository from a local hub, call load() and inspect the
 * files on disk, the configuration of each model and the log. One serves a repository with a model
 * left out and expects the load to name it. The psi decoder is tested by itself on JSON strings,
 * since it needs neither hub nor folder.
 */
#include "Sonavox/Diarizer/Offline/Core/OfflineDiarizerModels.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "Sonavox/Diarizer/Offline/Core/OfflineDiarizationError.hpp"
#include "Sonavox/Shared/Download/DownloadError.hpp"
#include "platform/CoreML/MLModel.hpp"
#include "tests/Sonavox/Shared/Download/ModelHubTest.hpp"
#include "tests/support/CodedOfflineDiarizer.hpp"

namespace sonavox {
namespace {

namespace fs = std::filesystem;
using platform::coreml::MLComputeUnits;

// Adds a served repository to the hub fixture; a test may pass a reduced list of files to stage an
// incomplete one.
class OfflineDiarizerModelsTest : public ModelHubTest {
protected:
    void serve(const std::vector<testsupport::RepositoryFile>& files = testsupport::codedOfflineDiarizerRepository()) {
        testsupport::serveRepository(hub_, "Velarim/speaker-diarization-coreml", std::string(revision(Repo::diarizer)),
                                     files);
    }
};

TEST_F(OfflineDiarizerModelsTest, LoadsTheOfflineSetWithTheFilterBankOnTheCPU) {
    serve();
    // With no folder given, the files must land under the default root, in the repository's own
    // subfolder.
    const auto models = OfflineDiarizerModels::load(std::nullopt, std::nullopt, recorder());
    const auto root = home_.dataHome() / "Sonavox" / "Models";
    EXPECT_EQ(OfflineDiarizerModels::defaultModelsDirectory(), root);
    for (const char* file : {"Segmentation.mlmodelc/model.pt", "FBank.mlmodelc/model.pt", "Embedding.mlmodelc/model.pt",
                             "PldaRho.mlmodelc/model.pt", "plda-parameters.json"}) {
        EXPECT_TRUE(fs::exists(root / "speaker-diarization" / file)) << file;
    }
    EXPECT_EQ(models.pldaPsi, testsupport::codedPldaPsi());
    EXPECT_EQ(models.segmentationModel->configuration().computeUnits, MLComputeUnits::all);
    EXPECT_EQ(models.pldaRhoModel->configuration().computeUnits, MLComputeUnits::all);
    // The filter bank is pinned to the CPU whatever units the caller asks for; the second load
    // below checks this against another choice.
    EXPECT_EQ(models.fbankModel->configuration().computeUnits, MLComputeUnits::cpuOnly);
    EXPECT_TRUE(models.embeddingModel->modelDescription().outputDescriptionsByName().contains("embedding"));
    EXPECT_GT(models.compilationDuration, 0);
    EXPECT_FALSE(progress().empty());
    EXPECT_EQ(log_->messagesContaining("Loading offline diarization models from " + root.string()).size(), 1u);
    const auto ready = log_->messagesContaining("Offline diarization models ready (compile: ");
    ASSERT_EQ(ready.size(), 1u);
    EXPECT_TRUE(ready[0].ends_with("s, computeUnits: segmentation/embedding/plda=.all, fbank=.cpuOnly)")) << ready[0];

    // A models root of the caller's own, on the Neural Engine; the filter bank stays on the CPU.
    const auto custom = OfflineDiarizerModels::load(
        folder_ / "mine", platform::coreml::MLModelConfiguration{.computeUnits = MLComputeUnits::cpuAndNeuralEngine});
    EXPECT_EQ(custom.embeddingModel->configuration().computeUnits, MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_EQ(custom.fbankModel->configuration().computeUnits, MLComputeUnits::cpuOnly);
    // The earlier load logged .all in this place, so the one match can only come from the custom
    // load.
    EXPECT_TRUE(log_->messagesContaining("plda=.cpuAndNeuralEngine, fbank=.cpuOnly)").size() == 1u);

    // A parameter file in the root wins over the repository's.
    writeFile(folder_ / "mine" / "plda-parameters.json", testsupport::pldaParametersJSON({7, 8}));
    EXPECT_EQ(OfflineDiarizerModels::load(folder_ / "mine").pldaPsi, (std::vector<double>{7, 8}));

}

TEST_F(OfflineDiarizerModelsTest, AMissingModelFailsBeforeTheFilterBank) {
    std::vector<testsupport::RepositoryFile> withoutEmbedding;
    for (const auto& file : testsupport::codedOfflineDiarizerRepository()) {
        // The trailing slash limits the match to the contents of that one model folder.
        if (!file.path.starts_with("Embedding.mlmodelc/")) withoutEmbedding.push_back(file);
    }
    serve(withoutEmbedding);
    try {
        OfflineDiarizerModels::load(folder_ / "models");
        FAIL() << "loaded without the embedding model";
    } catch (const DownloadError& error) {
        EXPECT_EQ(error.errorCase(), DownloadError::Case::modelNotFound);
        // The error must name the missing model, so that a caller can tell which part of the set
        // is incomplete.
        EXPECT_EQ(error.path(), "Embedding.mlmodelc");
    }
    EXPECT_TRUE(log_->messagesContaining("Offline diarization models ready").empty());
}

// One parameter file given as text, with either the values it must decode to or the error it must
// raise.
struct PsiCase {
    const char* name;
    std::string json;
    std::vector<double> psi;
    std::string error;  // processingFailed text; empty when it decodes
};

TEST(OfflineDiarizerModelsPsi, DecodesTheParameterFile) {
    // Values are four bytes each, and what is left over is dropped: eight base64 characters make 6
    // bytes, so one value and 2 spare bytes. Four characters make 3 bytes, too few for a value,
    // which counts as an empty tensor and not as a decoding error. Three characters are no
    // complete base64 group and do fail to decode. The numbers in the first row are exact in
    // single precision, so they can be compared without tolerance.
    const std::vector<PsiCase> cases = {
        {"the coded file with line breaks", testsupport::pldaParametersJSON({1.5, -2, 3}), {1.5, -2, 3}, ""},
        {"6 bytes: one value", R"({"tensors": {"psi": {"data_base64": "AADAPwAA"}}})", {1.5}, ""},
        {"3 bytes", R"({"tensors": {"psi": {"data_base64": "AAAA"}}})", {}, "PLDA psi tensor is empty"},
        {"nothing", R"({"tensors": {"psi": {"data_base64": ""}}})", {}, "PLDA psi tensor is empty"},
        {"a number", R"({"tensors": {"psi": {"data_base64": 5}}})", {}, "Failed to decode PLDA psi parameters"},
        {"not base64", R"({"tensors": {"psi": {"data_base64": "AAA"}}})", {}, "Failed to decode PLDA psi parameters"},
        {"no psi", R"({"tensors": {"mu": {}}})", {}, "Failed to decode PLDA psi parameters"},
        {"psi not an object", R"({"tensors": {"psi": "AADAPw=="}})", {}, "Failed to decode PLDA psi parameters"},
        {"an array", "[1, 2]", {}, "Failed to decode PLDA psi parameters"},
    };
    for (const auto& test : cases) {
        try {
            EXPECT_EQ(OfflineDiarizerModels::decodePLDAPsi(test.json), test.psi) << test.name;
            // Reached only when decoding did not throw, so it catches a row that should have
            // failed.
            EXPECT_TRUE(test.error.empty()) << test.name << " decoded";
        } catch (const OfflineDiarizationError& error) {
            EXPECT_EQ(error.kind(), OfflineDiarizationError::Kind::processingFailed) << test.name;
            EXPECT_EQ(error.text(), test.error) << test.name;
        }
    }
    // Text that is not JSON at all lets the parser's own exception through. Valid JSON of the
    // wrong shape, such as the array above, is reported as processingFailed instead.
    EXPECT_THROW(OfflineDiarizerModels::decodePLDAPsi("{\"tensors\": "), nlohmann::json::parse_error);
}

}  // namespace
}  // namespace sonavox
