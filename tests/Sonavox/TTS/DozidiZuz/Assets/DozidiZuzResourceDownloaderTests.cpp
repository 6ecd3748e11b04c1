/*
 * Tests how model files and voice packs reach a repository folder on disk. A local hub serves a
 * small repository; each test calls the downloader and then compares the returned path, the files
 * on disk, the log lines and the requests the hub has recorded. Requests and log entries add up
 * over a test, so a step that expects nothing new takes a count or clears the log first.
 */
#include "Sonavox/TTS/DozidiZuz/Assets/DozidiZuzResourceDownloader.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <nlohmann/json.hpp>
#include <thread>

#include "Sonavox/Shared/Download/DownloadError.hpp"
#include "Sonavox/Shared/Download/ModelCache.hpp"
#include "Sonavox/TTS/DozidiZuz/DozidiZuzError.hpp"
#include "tests/Sonavox/TTS/DozidiZuz/Assets/KokoroHubTest.hpp"

namespace sonavox {
namespace {

namespace fs = std::filesystem;
namespace downloader = DozidiZuzResourceDownloader;

// Builds a JSON voice with rows "1" to "510", each filled with row + 0.5, so row 1 is 256 times
// 1.5. Only row 7 obeys rowLength, which lets a caller spoil a single row in the middle: 255
// leaves 509 full rows and one that is a value short. As 4-byte floats a full voice takes 510 *
// 256 * 4 = 522240 bytes.
std::string jsonVoice(int rowLength = 256) {
    nlohmann::json pack = nlohmann::json::object();
    for (int row = 1; row <= 510; ++row) {
        pack[std::to_string(row)] = std::vector<double>(row == 7 ? rowLength : 256, row + 0.5);
    }
    return pack.dump();
}

class DozidiZuzResourceDownloaderTest : public KokoroHubTest {
protected:
    fs::path english() const { return models() / "kokoro-82m-coreml" / "ANE"; }
    fs::path mandarin() const { return models() / "kokoro-82m-coreml" / "ANE-zh"; }
    std::vector<std::string> downloaderLog() const { return logged("DozidiZuzResourceDownloader"); }
    std::vector<std::string> requestedPaths() const {
        std::vector<std::string> paths;
        for (const auto& request : testsupport::fileRequests(hub_)) paths.push_back(request.path);
        return paths;
    }
    // Gives the path in the form the hub both serves and records, so that it can be compared
    // directly with requestedPaths().
    std::string resolve(const std::string& path) const { return std::string("/") + remote + "/resolve/main/" + path; }

    // Returns the caught error by value so that a test can look at its kind and its text. If
    // nothing is thrown the test is marked as failed, and the returned downloadFailed only
    // satisfies the return type. Exceptions of other types are not caught here.
    DozidiZuzError voiceError(const std::string& voice, const fs::path& folder, DozidiZuzVariant variant) {
        try {
            downloader::ensureVoicePack(voice, folder, variant);
        } catch (const DozidiZuzError& error) {
            return error;
        }
        ADD_FAILURE() << "no error for " << voice;
        return DozidiZuzError::downloadFailed("");
    }
};

TEST_F(DozidiZuzResourceDownloaderTest, RepositoryFolders) {
    const auto root = home_.cacheHome() / "sonavox" / "Models";
    EXPECT_EQ(downloader::repositoryDirectory(DozidiZuzVariant::mandarin, std::nullopt),
              root / "kokoro-82m-coreml" / "ANE-zh");
    EXPECT_EQ(downloader::repositoryDirectory(DozidiZuzVariant::mandarin, fs::path("/d")),
              fs::path("/d/kokoro-82m-coreml/ANE-zh"));
    // Three variants share one folder, so models fetched for one of them serve the other two as
    // well.
    for (const auto variant : {DozidiZuzVariant::english, DozidiZuzVariant::spanish, DozidiZuzVariant::french}) {
        EXPECT_EQ(downloader::repositoryDirectory(variant, fs::path("/d")), fs::path("/d/kokoro-82m-coreml/ANE"));
    }
    EXPECT_EQ(downloader::repositoryDirectory(DozidiZuzVariant::japanese, fs::path("/d")),
              fs::path("/d/kokoro-82m-coreml/ANE-ja"));
}

TEST_F(DozidiZuzResourceDownloaderTest, EnsureModelsFetchesOnlyWhatIsMissingOrIncomplete) {
    testsupport::serveRepository(hub_, remote, "main", repository());
    EXPECT_EQ(downloader::ensureModels(DozidiZuzVariant::mandarin, models(), recorder()), mandarin());
    EXPECT_EQ(downloaderLog(), (std::vector<std::string>{"Downloading brennick Kokoro models (mandarin) from HuggingFace..."}));
    EXPECT_TRUE(fs::exists(mandarin() / "g2pw" / "g2pw.mlmodelc" / "coremldata.bin"));
    EXPECT_FALSE(progress().empty());

    // Warm: no request at all.
    const auto before = requestedPaths().size();
    log_->clear();
    EXPECT_EQ(downloader::ensureModels(DozidiZuzVariant::mandarin, models()), mandarin());
    EXPECT_EQ(downloaderLog(), (std::vector<std::string>{"brennick Kokoro models (mandarin) found in cache at " +
                                                         mandarin().string()}));
    EXPECT_EQ(requestedPaths().size(), before);

    // Without the polyphone model, and with a bundle an interrupted download left without its
    // description: one download fetching exactly those files.
    fs::remove_all(mandarin() / "g2pw");
    // The bundle folder and its model.mil stay, so the bundle has to be judged by its description
    // file and not by whether the folder exists.
    fs::remove(mandarin() / "KokoroAlbert.mlmodelc" / "coremldata.bin");
    log_->clear();
    downloader::ensureModels(DozidiZuzVariant::mandarin, models());
    EXPECT_EQ(downloaderLog(), (std::vector<std::string>{"Downloading brennick Kokoro models (mandarin) from HuggingFace..."}));
    const auto paths = requestedPaths();
    // Skips the requests made before this step and ignores the order of the rest. The model.mil of
    // KokoroAlbert is not expected because it is still on disk, while both files of the removed
    // g2pw bundle are.
    const std::set<std::string> fetched(paths.begin() + static_cast<std::ptrdiff_t>(before), paths.end());
    EXPECT_EQ(fetched, (std::set<std::string>{resolve("ANE-zh/KokoroAlbert.mlmodelc/coremldata.bin"),
                                              resolve("ANE-zh/g2pw/g2pw.mlmodelc/coremldata.bin"),
                                              resolve("ANE-zh/g2pw/g2pw.mlmodelc/model.mil")}));
}

TEST_F(DozidiZuzResourceDownloaderTest, EnsureModelsPassesHubErrorsOn) {
    HFClient::setOfflineMode(true);
    // The hub's own DownloadError must come out, not one wrapped in a DozidiZuzError. The log line
    // shows that the download is announced before the error is raised.
    EXPECT_THROW(downloader::ensureModels(DozidiZuzVariant::spanish, models()), DownloadError);
    EXPECT_EQ(downloaderLog(), (std::vector<std::string>{"Downloading brennick Kokoro models (spanish) from HuggingFace..."}));
}

TEST_F(DozidiZuzResourceDownloaderTest, TwoThreadsOnOneFolderRepairAndDownloadOnce) {
    testsupport::serveRepository(hub_, remote, "main", repository());
    // These bundles lack the flexible-shape marker, so the folder needs a migration as well as a
    // download, and both threads arrive while that work is still to be done.
    writeBundles(english(), ModelNames::DozidiZuz::requiredCoreMLModels(), false);
    std::vector<fs::path> results(2);
    {
        // English and French use the same folder, which makes the two calls compete for it. Each
        // thread writes its own element of results, and the jthreads join at the end of the block,
        // before the elements are read.
        std::jthread first([&] { results[0] = downloader::ensureModels(DozidiZuzVariant::english, models()); });
        std::jthread second([&] { results[1] = downloader::ensureModels(DozidiZuzVariant::french, models()); });
    }
    EXPECT_EQ(results[0], english());
    EXPECT_EQ(results[1], english());
    // Two messages in total, not two for each thread, mean that one caller did the migration and
    // the other found it done.
    EXPECT_EQ(logged("DozidiZuzModelCacheMigration").size(), 2U);  // the warning and the completion
    const auto paths = requestedPaths();
    EXPECT_EQ(std::set<std::string>(paths.begin(), paths.end()).size(), paths.size()) << "a file fetched twice";
    EXPECT_TRUE(ModelCache::incompleteFiles(english(), ModelNames::DozidiZuz::requiredModels()).empty());
}

TEST_F(DozidiZuzResourceDownloaderTest, VoicePacksFromBinaryOrConvertedFromJSON) {
    // This is the size of a full pack, 510 rows of 256 floats. The 522239 bytes used below are one
    // short of it.
    const std::string binary(522240, '\x01');
    hub_.serveFile(resolve("ANE/afbella.bin"), {.content = binary});
    hub_.serveFile(resolve("ANE-zh/voices/zf_002.bin"), {.content = binary});
    hub_.serveFile(resolve("ANE/short.bin"), {.content = std::string(522239, '\x01')});
    hub_.serveFile(resolve("ANE-zh/voices/short.bin"), {.content = std::string(522239, '\x01')});
    hub_.serveFile(resolve("voices/short.json"), {.content = jsonVoice()});
    hub_.serveFile(resolve("voices/ef_json.json"), {.content = jsonVoice()});
    hub_.serveFile(resolve("voices/ff_bad.json"), {.content = jsonVoice(255)});

    // Dots, slash, space and exclamation mark are dropped before the name is used in a path or
    // request, leaving "afbella". The underscore of "zf_002" is kept.
    EXPECT_EQ(downloader::ensureVoicePack("../af bella!", english(), DozidiZuzVariant::english), english() / "afbella.bin");
    EXPECT_EQ(readFile(english() / "afbella.bin"), binary);
    EXPECT_EQ(downloader::ensureVoicePack("zf_002", mandarin(), DozidiZuzVariant::mandarin),
              mandarin() / "voices" / "zf_002.bin");
    EXPECT_EQ(readFile(mandarin() / "voices" / "zf_002.bin"), binary);

    const auto json = jsonVoice();
    EXPECT_EQ(downloader::ensureVoicePack("ef_json", english(), DozidiZuzVariant::spanish), english() / "ef_json.bin");
    const auto converted = readFile(english() / "ef_json.bin");
    ASSERT_EQ(converted.size(), 522240U);
    float first[256];
    // Copying the bytes avoids reading string storage through a float pointer. The 256 values are
    // row 1 of the JSON, and 1.5 is exact as a float, so plain equality works.
    std::memcpy(first, converted.data(), sizeof first);
    for (const float value : first) EXPECT_EQ(value, 1.5F);
    // The JSON size is rounded down by the integer division; the binary side is exactly 522240 /
    // 1024 = 510.
    EXPECT_EQ(logged("DozidiZuzResourceDownloader").back(),
              "Converted voice pack 'ef_json' from voices/ef_json.json (" + std::to_string(json.size() / 1024) +
                  " KB \u2192 510 KB)");
    // A wrong-sized binary is dropped for the JSON form.
    downloader::ensureVoicePack("short", english(), DozidiZuzVariant::french);
    EXPECT_EQ(readFile(english() / "short.bin").size(), 522240U);
    // Four bytes are one float. The served binary starts with 0x01 bytes, so a match with the
    // converted pack proves that the content came from the JSON.
    EXPECT_EQ(readFile(english() / "short.bin").substr(0, 4), converted.substr(0, 4));

    // Present files of any size are returned without a request.
    writeFile(english() / "tiny.bin", "x");
    const auto requests = hub_.requests().size();
    EXPECT_EQ(downloader::ensureVoicePack("tiny", english(), DozidiZuzVariant::english), english() / "tiny.bin");
    EXPECT_EQ(hub_.requests().size(), requests);
}

TEST_F(DozidiZuzResourceDownloaderTest, VoicePackFailures) {
    hub_.serveFile(resolve("ANE-zh/voices/short.bin"), {.content = std::string(522239, '\x01')});
    hub_.serveFile(resolve("voices/ff_bad.json"), {.content = jsonVoice(255)});
    using Kind = DozidiZuzError::Kind;

    // No character of this name survives the filtering, so there is nothing to ask the hub for.
    // The message quotes the name as the caller gave it.
    const auto invalid = voiceError("../ !", english(), DozidiZuzVariant::english);
    EXPECT_EQ(invalid.kind(), Kind::downloadFailed);
    EXPECT_EQ(std::string(invalid.what()), "DozidiZuz download failed: Invalid voice name: ../ !");

    EXPECT_EQ(voiceError("short", mandarin(), DozidiZuzVariant::mandarin).kind(), Kind::voiceNotFound);
    // A rejected file must not stay behind, because a pack that is present is returned whatever
    // its size and would be taken for good on the next call.
    EXPECT_FALSE(fs::exists(mandarin() / "voices" / "short.bin"));
    // Row 7 has 255 values, which fails the whole conversion; no partly written pack may remain.
    EXPECT_EQ(voiceError("ff_bad", english(), DozidiZuzVariant::french).kind(), Kind::voiceNotFound);
    EXPECT_FALSE(fs::exists(english() / "ff_bad.bin"));

    // Leads requests away from the test hub. A failed connection is reported like a voice the hub
    // doesn't have, with the names known for the variant.
    environment_.set("REGISTRY_URL", "http://127.0.0.1:1");
    const auto offline = voiceError("jf_nope", models() / "kokoro-82m-coreml" / "ANE-ja", DozidiZuzVariant::japanese);
    EXPECT_EQ(offline.kind(), Kind::voiceNotFound);
    EXPECT_EQ(std::string(offline.what()),
              "DozidiZuz voice 'jf_nope' is not available for the japanese variant. Available: jf_alpha, "
              "jf_gongitsune, jf_nezumi, jf_tebukuro, jm_kumo");
}

}  // namespace
}  // namespace sonavox
