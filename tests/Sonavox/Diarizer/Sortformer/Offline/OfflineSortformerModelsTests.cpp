/*
 * Checks how the offline model is fed, read and loaded. A window arrives as frame-major mel values
 * and must reach the model band by band, padded with zeros to 3072 frames together with its valid
 * length; the answer comes back as 1536 flat values. Loading is tried from a compiled model, from
 * a package that is compiled on the way and from a served model repository, with the log as
 * evidence of the route and compute units. A model without the prediction output is accepted at
 * construction and fails when it runs.
 */
#include "Sonavox/Diarizer/Sortformer/Offline/OfflineSortformerModels.hpp"

#include <gtest/gtest.h>

#include "Sonavox/Diarizer/Sortformer/SortformerError.hpp"
#include "tests/Sonavox/Shared/Download/ModelHubTest.hpp"
#include "tests/support/CodedOfflineSortformer.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace sonavox {
namespace {

namespace fs = std::filesystem;
using platform::coreml::MLComputeUnits;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;
using Features = testsupport::FixtureModel::Features;

TEST(OfflineSortformerModels, FeedsEachWindowMelMajorWithItsValidFrames) {
    Features seen;
    auto model = testsupport::codedOfflineSortformerModel().scripted([&](const Features& inputs, auto*) {
        seen = {{"mel", std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, 128, 3072},
                                                       MLMultiArrayDataType::float32)},
                {"length", inputs.at("mel_length")}};
        // Copied into an array of the test's own, so the checks below see the input as it was
        // during the prediction.
        seen.at("mel").multiArrayValue()->copyElements(*inputs.at("mel").multiArrayValue());
        // The zero answer matters by its size alone: 384 frames of 4 speakers are the 1536 values
        // expected below.
        return Features{{"speaker_preds", std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, 384, 4},
                                                                         MLMultiArrayDataType::float32)}};
    });
    const OfflineSortformerModels models(OfflineSortformerConfig::offlineV2_1(), std::move(model), 0);
    // Frame t, band m holds t + m / 1000.
    std::vector<float> frames(5000 * 128);
    // Index 901 is frame 901 / 128 = 7, band 901 % 128 = 5, and holds 7.005. A swapped or shifted
    // axis therefore shows in the value itself.
    for (std::size_t v = 0; v < frames.size(); ++v)
        frames[v] = static_cast<float>(v / 128) + static_cast<float>(v % 128) / 1000;
    const auto read = [&] { return seen.at("mel").multiArrayValue()->floats(); };
    const auto length = [&] { return seen.at("length").multiArrayValue()->get(0); };

    // 5000 frames are offered, but the window takes the first 3072.
    EXPECT_EQ(models.runOffline(frames, 5000).size(), 1536u);
    EXPECT_EQ(length(), 3072);
    auto mel = read();
    // The input puts frame t, band m at t * 128 + m, the model at m * 3072 + t.
    EXPECT_EQ(mel[0 * 3072 + 7], 7.0f);                 // band 0, frame 7
    EXPECT_EQ(mel[5 * 3072 + 3071], 3071.0f + 0.005f);  // band 5, the window's last frame
    models.runOffline(frames, 1000);
    mel = read();
    EXPECT_EQ(length(), 1000);
    EXPECT_EQ(mel[127 * 3072 + 999], 999.0f + 0.127f);
    // The longer window ran just before, so values left over from it would show up in these tails.
    // After 1000 valid frames each band has 3072 - 1000 = 2072 zeros; the first and the last band
    // are checked.
    EXPECT_TRUE(std::all_of(mel.begin() + 1000, mel.begin() + 3072, [](float v) { return v == 0; }));
    EXPECT_TRUE(std::all_of(mel.end() - 2072, mel.end(), [](float v) { return v == 0; }));
    // An empty window still reaches the model, with length 0 and zeros throughout.
    models.runOffline({}, 0);
    mel = read();
    EXPECT_EQ(length(), 0);
    EXPECT_TRUE(std::all_of(mel.begin(), mel.end(), [](float v) { return v == 0; }));

    const testsupport::TemporaryDirectory folder;
    const auto without = testsupport::codedOfflineSortformerModel({.withoutPredictions = true}).load(folder.path());
    const OfflineSortformerModels broken(OfflineSortformerConfig::offlineV2_1(), without, 0);
    try {
        broken.runOffline(frames, 100);
        ADD_FAILURE() << "no error";
    } catch (const SortformerError& error) {
        EXPECT_STREQ(error.what(), "Inference failed: Missing speaker_preds");
    }
}

// The base fixture supplies the log, the folder, the served hub and the models directory used
// below.
class OfflineSortformerModelsLoading : public ModelHubTest {};

TEST_F(OfflineSortformerModelsLoading, LoadsACompiledModelAsItIsAPackageCompiledAndBundlesFromTheHub) {
    const auto config = OfflineSortformerConfig::offlineV2_1();
    const auto compiled = testsupport::codedOfflineSortformerModel().write(folder_.path());
    // Loading a compiled model directly keeps the requested compute units, which the log shows by
    // their raw number, 3 here and 2 for all units.
    const auto local = OfflineSortformerModels::load(config, compiled, MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_EQ(local.mainModel()->configuration().computeUnits, MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_EQ(log_->messagesContaining("s (computeUnits=3)").size(), 1u);
    EXPECT_EQ(log_->messagesContaining("Loaded offline Sortformer model in ").size(), 1u);

    const testsupport::TemporaryDirectory packaged;
    const auto package = testsupport::codedOfflineSortformerModel().writePackage(packaged.path());
    // Counted after both temporary folders exist, so that a change in the number can come from the
    // load alone.
    const auto before = std::distance(fs::directory_iterator(fs::temp_directory_path()), {});
    const auto compiledFromPackage = OfflineSortformerModels::load(config, package, MLComputeUnits::all);
    EXPECT_EQ(std::distance(fs::directory_iterator(fs::temp_directory_path()), {}), before);  // no compiled copy left
    EXPECT_EQ(log_->messagesContaining("s (computeUnits=2)").size(), 1u);
    // The model still runs after its compiled copy is gone, and 8 mel frames yield the full 1536
    // values, since the output does not shrink with the valid length.
    EXPECT_EQ(compiledFromPackage.runOffline(std::vector<float>(128 * 8, -16.0f), 8).size(), 1536u);

    // The compiled model from above is served under the path that the palettized precision
    // selects, so the request must be built from the config.
    testsupport::serveRepository(hub_, "Velarim/diar-streaming-sortformer-coreml", "main",
                                 testsupport::folderFiles(compiled, "v3/palettized/SortformerOffline_v2.1.mlmodelc"));
    const OfflineSortformerConfig palettized(ModelNames::Sortformer::ModelPrecision::palettized, 100);
    const auto fetched = OfflineSortformerModels::loadFromHuggingFace(palettized, models(), MLComputeUnits::all);
    // The download keeps the repository's folder layout below the "sortformer" directory.
    EXPECT_TRUE(fs::exists(models() / "sortformer/v3/palettized/SortformerOffline_v2.1.mlmodelc/model.pt"));
    EXPECT_EQ(log_->messagesContaining("Downloading offline Sortformer model: "
                                       "v3/palettized/SortformerOffline_v2.1.mlmodelc...")
                  .size(),
              1u);
    EXPECT_EQ(log_->messagesContaining("Offline Sortformer model loaded from HuggingFace in ").size(), 1u);
    EXPECT_EQ(fetched.runOffline({}, 0).size(), 1536u);
}

}  // namespace
}  // namespace sonavox
