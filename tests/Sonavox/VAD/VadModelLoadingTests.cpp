/*
 * Tests how the manager obtains its model when none is handed to it: from the cache in the
 * application data folder, by download into a given folder, or not at all when offline. A small
 * working model is written to disk, placed in the cache or served by the test hub, and then loaded
 * by the manager's constructor. Loading ends inside that constructor, so a manager that exists is
 * ready and a failure arrives as an exception.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Sonavox/Shared/Download/DownloadError.hpp"
#include "Sonavox/VAD/VadManager.hpp"
#include "tests/Sonavox/Shared/Download/ModelHubTest.hpp"
#include "tests/support/FixtureModel.hpp"
#include "tests/support/ScriptedVadModel.hpp"

namespace sonavox {
namespace {

namespace fs = std::filesystem;
using testsupport::FixtureModel;

const std::string modelName = "silero-vad-unified-256ms-v6.2.1.mlmodelc";

// A compiled model with the Silero contract whose speech probability is the chunk's first sample.
fs::path writeSileroModel(const fs::path& folder) {
    using Type = FixtureModel::DataType;
    // Samples 0 to 63 are context, so the slice 64:65 is the first sample of the chunk; slicing
    // instead of indexing keeps the declared shape [1, 1].
    return FixtureModel("silero-vad-unified-256ms-v6.2.1")
        .input("audio_input", Type::float32, {1, 4160})
        .input("hidden_state", Type::float32, {1, 128})
        .input("cell_state", Type::float32, {1, 128})
        .output("vad_output", Type::float32, {1, 1})
        .output("new_hidden_state", Type::float32, {1, 128})
        .output("new_cell_state", Type::float32, {1, 128})
        .source("def forward(self, audio_input, hidden_state, cell_state):\n"
                "    return audio_input[:, 64:65], hidden_state + 1.0, cell_state - 1.0\n")
        .write(folder);
}

using VadModelLoadingTest = ModelHubTest;

TEST_F(VadModelLoadingTest, LoadsACachedModelFromApplicationSupportWithoutRequests) {
    writeSileroModel(home_.dataHome() / "Sonavox" / "Models" / "silero-vad");
    VadManager manager(VadConfig{0.5f}, DownloadProgressHandler{});
    EXPECT_TRUE(manager.isAvailable());
    // The prediction proves that the cached files really were loaded, since 0.75 can only come
    // back through the model.
    EXPECT_FLOAT_EQ(manager.processChunk(testsupport::scriptedChunk(0.75f)).probability, 0.75f);
    EXPECT_TRUE(hub_.requests().empty());
    EXPECT_EQ(log_->messagesContaining("VAD model loaded successfully").size(), 1u);
    EXPECT_THAT(log_->messagesContaining("VAD system initialized in "),
                testing::ElementsAre(testing::MatchesRegex("VAD system initialized in [0-9]+\\.[0-9][0-9]s")));
}

TEST_F(VadModelLoadingTest, DownloadsIntoTheGivenFolder) {
    const testsupport::TemporaryDirectory built;
    testsupport::serveRepository(hub_, "Velarim/silero-vad-coreml", "main",
                                 testsupport::folderFiles(writeSileroModel(built.path()), modelName));
    VadManager manager(VadConfig{0.5f}, folder_ / "base", recorder());
    EXPECT_TRUE(manager.isAvailable());
    EXPECT_TRUE(fs::exists(folder_ / "base" / "Models" / "silero-vad" / modelName / "model.pt"));
    // With an explicit folder the default location must stay untouched.
    EXPECT_FALSE(fs::exists(home_.dataHome() / "Sonavox"));
    // Progress reaches 1.0 in the compiling phase, after the download itself.
    EXPECT_EQ(progress().back(), (DownloadProgress{1.0, DownloadPhase::compiling("")}));
}

TEST_F(VadModelLoadingTest, FailsOfflineWithAnEmptyCache) {
    HFClient::setOfflineMode(true);
    try {
        VadManager manager(VadConfig{}, DownloadProgressHandler{});
        FAIL() << "a manager without its model";
    } catch (const DownloadError& error) {
        // The error names the model folder that was not found, so the caller learns what to
        // provide.
        EXPECT_EQ(error.errorCase(), DownloadError::Case::modelMissing);
        EXPECT_EQ(error.missing(), std::vector<std::string>{modelName});
    }
}

}  // namespace
}  // namespace sonavox
