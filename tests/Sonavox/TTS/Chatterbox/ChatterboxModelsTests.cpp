/*
 * Runs the Chatterbox loaders against a test hub and a cache folder on disk, then checks what was
 * requested, logged, thrown and left behind. A typical test fills the cache, spoils or removes one
 * part, calls load and reads the results back through the fixture's helpers. Requests and log
 * entries pile up over a test's successive loads, so the later counts and indexes include what the
 * earlier loads produced. The same fixture data is written to the cache and served by the hub, so
 * a repaired file compares equal to a cached one.
 */
#include "Sonavox/TTS/Chatterbox/ChatterboxModels.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "Sonavox/ModelNames.hpp"
#include "Sonavox/Shared/Download/AssetDownloader.hpp"
#include "Sonavox/TTS/Chatterbox/ChatterboxError.hpp"
#include "Sonavox/TTS/Chatterbox/Nano/ChatterboxNanoModels.hpp"
#include "Sonavox/TTS/Chatterbox/Nano/ChatterboxNanoTokenizer.hpp"
#include "Sonavox/TTS/Chatterbox/Tokenizer/ChatterboxTokenizer.hpp"
#include "platform/CoreML/MLModel.hpp"
#include "platform/Network/URLError.hpp"
#include "tests/Sonavox/Shared/Download/ModelHubTest.hpp"
#include "tests/support/ChatterboxFiles.hpp"

namespace sonavox {
namespace {

namespace fs = std::filesystem;
namespace cb = testsupport::chatterbox;

constexpr const char* multilingualRemote = "Velarim/chatterbox-multilingual-coreml";
constexpr const char* nanoRemote = "Velarim/chatterbox-nano-coreml";

// Holds the expected file set in two forms, as hub content and as a cache on disk; a change to one
// must be made in the other, or cache and hub loads stop being comparable.
class ChatterboxModelsTest : public ModelHubTest {
protected:
    // The multilingual files by their paths in the repository.
    static std::vector<testsupport::RepositoryFile> multilingualFiles(std::int64_t textRows = 2454) {
        std::vector<testsupport::RepositoryFile> files;
        for (const auto& model : ModelNames::Chatterbox::requiredModels()) {
            const auto modelFiles = cb::modelFiles(model);
            files.insert(files.end(), modelFiles.begin(), modelFiles.end());
        }
        // 2454 text rows are what the loader accepts; passing 2453 builds a repository whose
        // tables download correctly but fail the dimension check.
        files.push_back({std::string(ModelNames::Chatterbox::tablesFile), cb::multilingualTables(textRows)});
        files.push_back({std::string(ModelNames::Chatterbox::defaultVoiceFile), cb::voice(1024, {6561, 10, 20})});
        files.push_back({std::string(ModelNames::Chatterbox::tokenizerFile), cb::graphemeTokenizer()});
        return files;
    }

    fs::path multilingualFolder() const { return models() / "chatterbox-multilingual"; }

    // Writes a cache that needs no download. Tests call this first and damage single files
    // afterwards, since a later call would put the good files back.
    void writeMultilingualCache() const {
        for (const auto& model : ModelNames::Chatterbox::requiredModels()) cb::writeModel(multilingualFolder(), model);
        writeFile(multilingualFolder() / ModelNames::Chatterbox::tablesFile, cb::multilingualTables());
        writeFile(multilingualFolder() / ModelNames::Chatterbox::defaultVoiceFile, cb::voice(1024, {6561, 10, 20}));
        writeFile(multilingualFolder() / ModelNames::Chatterbox::tokenizerFile, cb::graphemeTokenizer());
    }

    // Keeps the order in which the hub was asked, which lets a test take the last path as the
    // newest request.
    std::vector<std::string> requestedPaths() const {
        std::vector<std::string> paths;
        for (const auto& request : testsupport::fileRequests(hub_)) paths.push_back(request.path);
        return paths;
    }

    // Debug entries are left out so that tests can compare whole lists and fixed indexes without
    // depending on diagnostic output.
    std::vector<std::string> messages(const std::string& category) const {
        std::vector<std::string> found;
        for (const auto& entry : log_->entries()) {
            if (entry.category == category && entry.type != platform::log::OSLogType::debug) found.push_back(entry.message);
        }
        return found;
    }
};

// The cache alone must satisfy the load: no request, no progress report and a single line in the
// log.
TEST_F(ChatterboxModelsTest, ACompleteCacheLoadsWithoutARequest) {
    writeMultilingualCache();
    const auto loaded = ChatterboxModels::load(models(), recorder());
    EXPECT_TRUE(hub_.requests().empty());
    EXPECT_TRUE(progress().empty());
    EXPECT_EQ(messages("ChatterboxModels"), (std::vector<std::string>{"Chatterbox assets found in cache at " + multilingualFolder().string()}));
    // The same compute units are expected of all four models, so a loader that configures one of
    // them differently fails here.
    for (const auto& model : {loaded.prefill, loaded.decode, loaded.flow, loaded.vocoder}) {
        ASSERT_TRUE(model);
        EXPECT_EQ(model->configuration().computeUnits, platform::coreml::MLComputeUnits::cpuAndGPU);
    }
    EXPECT_EQ(loaded.repoDir, multilingualFolder());
    EXPECT_EQ(loaded.tables.textEmb.rows, 2454);
    // The values lie in one flat array. With rows of 1024 values, index 1024 * 7 = 7168 is the
    // start of row 7, and finding 7 there shows that the rows kept their places.
    EXPECT_EQ(loaded.tables.speechEmb.values[1024 * 7], 7.0f);
    EXPECT_EQ(loaded.voice.promptTokens, (std::vector<std::int32_t>{6561, 10, 20}));
    EXPECT_EQ(loaded.tokenizer->encode("ab", "EN"), (std::vector<std::int64_t>{3, 10, 11}));
}

TEST_F(ChatterboxModelsTest, WhatIsMissingOrIncompleteComesFromTheHub) {
    testsupport::serveRepository(hub_, multilingualRemote, "main", multilingualFiles());
    writeMultilingualCache();
    // Only the tokenizer is taken away, so the exact list below also proves that the files still
    // present are not fetched again.
    fs::remove(multilingualFolder() / ModelNames::Chatterbox::tokenizerFile);
    ChatterboxModels::load(models());
    EXPECT_EQ(requestedPaths(), (std::vector<std::string>{std::string("/") + multilingualRemote + "/resolve/main/" +
                                                          std::string(ModelNames::Chatterbox::tokenizerFile)}));
    EXPECT_EQ(messages("ChatterboxModels").front(), "Downloading Chatterbox Multilingual CoreML assets from HuggingFace\u2026");

    // A model folder left by an interrupted download is completed by the hub, not taken as present.
    const auto flow = multilingualFolder() / ModelNames::Chatterbox::flowFile;
    // The folder and its other files remain, so a check for the folder's existence alone would
    // wrongly count this model as complete.
    fs::remove(flow / "model.pt");
    writeFile(flow / "model.pt.partial", "cut");
    // The first load's requests are still recorded, so the count is taken here to show that the
    // second load made new ones.
    const auto before = requestedPaths().size();
    ChatterboxModels::load(models());
    const auto paths = requestedPaths();
    ASSERT_GT(paths.size(), before);
    EXPECT_NE(paths.back().find(std::string(ModelNames::Chatterbox::flowFile) + "/model.pt"), std::string::npos);
}

// Starts from an empty cache and a hub without the voice file. The tables arrive, the voice gets a
// 404 and the tokenizer is never stored, which pins the order in which the auxiliary files are
// fetched.
TEST_F(ChatterboxModelsTest, AMissingVoiceIsAnInvalidResponseAndNoFile) {
    auto files = multilingualFiles();
    files.erase(std::remove_if(files.begin(), files.end(), [](const auto& f) { return f.path == ModelNames::Chatterbox::defaultVoiceFile; }),
                files.end());
    testsupport::serveRepository(hub_, multilingualRemote, "main", files);
    try {
        ChatterboxModels::load(models());
        FAIL() << "loaded";
    } catch (const AssetDownloader::Error& error) {
        EXPECT_EQ(error.statusCode(), 404);
        EXPECT_STREQ(error.what(), "Unexpected response (status 404) while downloading chatterbox tables/voice-default.safetensors");
    }
    EXPECT_TRUE(fs::exists(multilingualFolder() / ModelNames::Chatterbox::tablesFile));
    // The body of the 404 answer must not be saved under the voice's name, or the next load would
    // find a file there and try to read it.
    EXPECT_FALSE(fs::exists(multilingualFolder() / ModelNames::Chatterbox::defaultVoiceFile));
    EXPECT_FALSE(fs::exists(multilingualFolder() / ModelNames::Chatterbox::tokenizerFile));
}

// Goes through three states in turn: a repair that works, a repair blocked by offline mode, and a
// repair that brings equally bad data. The steps share one hub and one log, so their order matters
// to the counts.
TEST_F(ChatterboxModelsTest, BrokenAuxiliaryFilesAreFetchedAgainOnce) {
    const auto tables = multilingualFolder() / ModelNames::Chatterbox::tablesFile;
    // A cut tables file is repaired from the hub.
    testsupport::serveRepository(hub_, multilingualRemote, "main", multilingualFiles());
    writeMultilingualCache();
    // The first 100 bytes leave a file that exists but cannot be parsed, so the fault shows only
    // when the tables are read.
    writeFile(tables, cb::multilingualTables().substr(0, 100));
    EXPECT_EQ(ChatterboxModels::load(models()).tables.textEmb.rows, 2454);
    const auto warnings = messages("ChatterboxModels");
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_TRUE(warnings[1].starts_with("Aux assets failed to load (")) << warnings[1];
    EXPECT_TRUE(warnings[1].ends_with("); re-fetching")) << warnings[1];
    // Tables, voice and tokenizer are fetched together, though only the tables were damaged.
    EXPECT_EQ(requestedPaths().size(), 3u);

    // Offline, the first error stands and the files stay.
    writeFile(tables, "");
    // The switch is static and outlives this load. It is set back below, before the next step,
    // because that step needs the hub again.
    HFClient::setOfflineMode(true);
    EXPECT_THROW(ChatterboxModels::load(models()), ChatterboxError);
    EXPECT_TRUE(messages("ChatterboxModels").back().starts_with("Offline mode: aux assets failed to load and re-fetch blocked. "));
    EXPECT_TRUE(fs::exists(tables));
    HFClient::setOfflineMode(false);

    // A hub whose tables are too small: the repair runs, and its failure is thrown.
    testsupport::serveRepository(hub_, multilingualRemote, "main", multilingualFiles(2453));
    // The cached tables are one row short as well, so the first read fails and triggers the
    // repair, which then delivers the same 2453 rows.
    writeFile(tables, cb::multilingualTables(2453));
    try {
        ChatterboxModels::load(models());
        FAIL() << "loaded";
    } catch (const ChatterboxError& error) {
        EXPECT_STREQ(error.what(), "Chatterbox asset is malformed: tables dimensions mismatch");
    }
    // Three requests from the first repair, none while offline and three now make 6. A second
    // repair attempt would have raised the count to 9.
    EXPECT_EQ(requestedPaths().size(), 6u);
}

TEST_F(ChatterboxModelsTest, AnAuxiliaryAddressOfAnotherSchemeIsRefusedByTheTransport) {
    // A cut tables file is fetched again, through the registry's address.
    writeMultilingualCache();
    writeFile(multilingualFolder() / ModelNames::Chatterbox::tablesFile, cb::multilingualTables().substr(0, 100));
    // Everything from the first colon on is kept, so only the scheme changes and the rest still
    // points at the running hub.
    environment_.set("REGISTRY_URL", "gopher" + hub_.baseURL().substr(hub_.baseURL().find(':')));
    try {
        ChatterboxModels::load(models());
        FAIL() << "loaded";
    } catch (const platform::network::URLError& error) {
        // The transport's own error type must reach the caller; the loader does not turn it into a
        // ChatterboxError.
        EXPECT_EQ(error.urlErrorCode(), platform::network::URLError::Code::unsupportedURL);
    }
}

TEST_F(ChatterboxModelsTest, TheDefaultRootLiesInTheSynthesisCache) {
    const auto root = home_.cacheHome() / "sonavox" / "Models";
    // No repository is served here, so the load has to fail. What counts is that the default root
    // was created before it did, whatever the exception type.
    EXPECT_THROW(ChatterboxModels::load(std::nullopt), std::exception);
    EXPECT_TRUE(fs::is_directory(root));
}

// First loads the standard set from the cache, then asks for the extended one, for which the
// cached flow and vocoder do not serve.
TEST_F(ChatterboxModelsTest, NanoLoadsTheFlowAndVocoderOfItsCapacity) {
    const auto folder = models() / "chatterbox-nano";
    namespace names = ModelNames::ChatterboxNano;
    for (const auto& model : names::requiredModels(ChatterboxNanoOutputCapacity::standard)) cb::writeModel(folder, model);
    fs::create_directories(folder / "tables");
    // A hard link avoids copying the tables, but both names share one file: writing to this path
    // in place would change the tables for other tests too. The parent folder must exist first, as
    // linking does not create it.
    fs::create_hard_link(cb::nanoTablesFile(), folder / names::tablesFile);
    writeFile(folder / names::defaultVoiceFile, cb::voice(768, {1, 2}));
    writeFile(folder / names::vocabFile, cb::nanoVocab());
    writeFile(folder / names::mergesFile, cb::nanoMerges());
    writeFile(folder / names::addedTokensFile, cb::nanoAddedTokens());

    const auto standard = ChatterboxNanoModels::load(models(), ChatterboxNanoOutputCapacity::standard);
    EXPECT_TRUE(hub_.requests().empty());
    EXPECT_EQ(standard.capacity, ChatterboxNanoOutputCapacity::standard);
    EXPECT_EQ(standard.tables.textEmb.rows, 50276);
    // The word becomes the single id 3 and the added token the id 4.
    EXPECT_EQ(standard.tokenizer->encode("hi<|endoftext|>"), (std::vector<std::int64_t>{3, 4}));
    EXPECT_EQ(messages("ChatterboxNanoModels"), (std::vector<std::string>{"Chatterbox Nano assets found in cache at " + folder.string()}));

    // The extended pair is not in the cache: the hub is asked for it with the variant.
    std::vector<testsupport::RepositoryFile> files;
    for (const auto& model : names::requiredModels(ChatterboxNanoOutputCapacity::extended)) {
        const auto modelFiles = cb::modelFiles(model);
        files.insert(files.end(), modelFiles.begin(), modelFiles.end());
    }
    // Only model files are served, none of the auxiliary ones, so any attempt to re-fetch those
    // ends in a 404.
    testsupport::serveRepository(hub_, nanoRemote, "main", files);
    writeFile(folder / names::defaultVoiceFile, cb::voice(768, {1, 2}, 1001));
    try {
        ChatterboxNanoModels::load(models(), ChatterboxNanoOutputCapacity::extended);
        FAIL() << "loaded";
    } catch (const std::exception& error) {
        // The voice's 1001 feature rows fail; the repair then finds no voice on this hub.
        EXPECT_NE(std::string(error.what()).find("404"), std::string::npos) << error.what();
    }
    // The downloaded models stay in the cache although the load as a whole threw.
    EXPECT_TRUE(fs::exists(folder / names::flowFileExtended / "model.pt"));
    EXPECT_TRUE(fs::exists(folder / names::vocoderFileExtended / "model.pt"));
    const auto warnings = messages("ChatterboxNanoModels");
    // Entry 0 is the cache line of the standard load above, so the extended load's lines start at
    // index 1.
    EXPECT_EQ(warnings[1], "Downloading Chatterbox Nano CoreML assets from HuggingFace\u2026");
    EXPECT_NE(warnings[2].find("voice dimensions mismatch"), std::string::npos) << warnings[2];
}

}  // namespace
}  // namespace sonavox
