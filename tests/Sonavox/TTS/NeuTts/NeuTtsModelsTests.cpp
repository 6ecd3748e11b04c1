/*
 * Checks how the NeuTTS models are loaded from a cache folder and what is fetched from a model hub
 * when a speaker reference is missing or broken. The base fixture supplies the fake hub, the
 * models folder and the log; the tests prepare the local repository and the served one separately,
 * call load, then compare requests, messages and files on disk. A complete cache must cause no
 * request, and a bad download must leave the local file as it was.
 */
#include "Sonavox/TTS/NeuTts/NeuTtsModels.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Sonavox/Shared/Download/AssetDownloader.hpp"
#include "Sonavox/TTS/NeuTts/Tokenizer/NeuTtsBpeTokenizer.hpp"
#include "platform/CoreML/MLModel.hpp"
#include "platform/Foundation/JSONDecoding.hpp"
#include "tests/Sonavox/Shared/Download/ModelHubTest.hpp"
#include "tests/support/CodedNeuTts.hpp"

namespace sonavox {
namespace {

namespace fs = std::filesystem;
namespace coded = testsupport::codedneutts;
using platform::coreml::MLComputeUnits;

constexpr const char* remote = "Velarim/neutts-2e-coreml";

class NeuTtsModelsTest : public ModelHubTest {
protected:
    fs::path repoDir() const { return models() / "neutts-2e"; }

    // The hub serves the coded repository, `paul` as paul's reference (none when empty).
    void serve(const std::string& paul = coded::speakerReference({4, 5}, "paul says")) {
        // This folder is local to the call, so the hub must have its files' contents by the time
        // serve returns.
        const testsupport::TemporaryDirectory published;
        coded::writeRepository(published.path(), {{"paul", paul}});
        // writeRepository has been given an entry for paul in either case, so the file is removed
        // again to make the hub answer 404 for it.
        if (paul.empty()) fs::remove(published / "samples/paul.json");
        testsupport::serveRepository(hub_, remote, "main", testsupport::repositoryFiles(published.path()));
    }

    // Keeps the order of the requests and holds file downloads only; the listing of the repository
    // is looked up separately.
    std::vector<std::string> requestedPaths() const {
        std::vector<std::string> paths;
        for (const auto& request : testsupport::fileRequests(hub_)) paths.push_back(request.path);
        return paths;
    }

    std::vector<std::string> messages() const {
        std::vector<std::string> found;
        for (const auto& entry : log_->entries()) {
            // Debug entries and other categories are left out, so tests can compare the whole list
            // exactly.
            if (entry.category == "NeuTtsModels" && entry.type != platform::log::OSLogType::debug) found.push_back(entry.message);
        }
        return found;
    }
};

TEST_F(NeuTtsModelsTest, ACompleteCacheLoadsWithoutARequest) {
    coded::writeRepository(repoDir());
    const auto loaded = NeuTtsModels::load(models(), recorder());
    EXPECT_TRUE(hub_.requests().empty());
    EXPECT_TRUE(progress().empty());
    EXPECT_EQ(messages(), (std::vector<std::string>{"NeuTTS-2E assets found in cache at " + repoDir().string()}));
    EXPECT_EQ(loaded.repoDir, repoDir());
    // Each of the three models gets its own compute units, so a single shared configuration would
    // fail here.
    EXPECT_EQ(loaded.prefill->configuration().computeUnits, MLComputeUnits::all);
    EXPECT_EQ(loaded.decode->configuration().computeUnits, MLComputeUnits::cpuAndGPU);
    EXPECT_EQ(loaded.codec->configuration().computeUnits, MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_EQ(loaded.prefill->modelDescription().outputs.front().name, "logits_last");
    EXPECT_EQ(loaded.decode->modelDescription().states.size(), 56u);
    EXPECT_EQ(loaded.tokenizer->addedTokens().at("<|speech_0|>"), coded::speechZero);
}

TEST_F(NeuTtsModelsTest, AMissingOrUndecodableReferenceRunsTheHubThenIsFetchedAlone) {
    serve();
    coded::writeRepository(repoDir());
    // The first pass deletes the reference, the second replaces it with one whose code 65536 is
    // one past the largest valid code, 65535.
    for (const std::string broken : {"", R"({"codes": [65536], "text": "paul says"})"}) {
        if (broken.empty()) {
            fs::remove(repoDir() / "samples/paul.json");
        } else {
            writeFile(repoDir() / "samples/paul.json", broken);
        }
        // The hub's request log grows across both passes, so the count taken here marks where this
        // pass begins.
        const auto before = requestedPaths().size();
        NeuTtsModels::load(models(), {});
        const auto paths = requestedPaths();
        EXPECT_EQ(std::vector<std::string>(paths.begin() + static_cast<std::ptrdiff_t>(before), paths.end()),
                  std::vector<std::string>{std::string("/") + remote + "/resolve/main/samples/paul.json"});
        EXPECT_EQ(readFile(repoDir() / "samples/paul.json"), coded::speakerReference({4, 5}, "paul says"));
        EXPECT_EQ(messages().back(), "Downloading NeuTTS-2E CoreML assets from HuggingFace\u2026");
    }
    // The comparisons above cover file requests only; this shows that the repository listing was
    // asked for as well.
    EXPECT_FALSE(hub_.requestsFor("/api/models/" + std::string(remote) + "/tree/main").empty());
}

TEST_F(NeuTtsModelsTest, AReferenceTheHubGetsWrongIsNeverWritten) {
    coded::writeRepository(repoDir());
    fs::remove(repoDir() / "samples/paul.json");
    serve("");
    try {
        NeuTtsModels::load(models(), {});
        FAIL() << "loaded";
    } catch (const AssetDownloader::Error& error) {
        EXPECT_EQ(error.statusCode(), 404);
        EXPECT_STREQ(error.what(), "Unexpected response (status 404) while downloading neutts samples/paul.json");
    }
    // The 404 must not leave an empty or partial file, which a later load would find in the cache.
    EXPECT_FALSE(fs::exists(repoDir() / "samples/paul.json"));

    // Now a broken local file meets a broken download: code -2 is refused while decoding, before
    // anything is written, so the old "{" survives.
    writeFile(repoDir() / "samples/paul.json", "{");
    serve(R"({"codes": [1, -2], "text": "paul says"})");
    EXPECT_THROW(NeuTtsModels::load(models(), {}), platform::foundation::DecodingError);
    EXPECT_EQ(readFile(repoDir() / "samples/paul.json"), "{");
}

}  // namespace
}  // namespace sonavox
