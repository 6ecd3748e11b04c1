/*
 * Tests how language packs, voices and encoders are fetched from a served repository and kept on
 * disk. A test fills the hub, the folder or both, calls the downloader, then checks the resulting
 * files, the requests the hub received and the log. The request list is the main evidence: it
 * shows what was answered from disk, what was repaired and in which order files were asked for.
 * Since requests pile up during a test, later steps note the count first and look only at what
 * follows.
 */
#include "Sonavox/TTS/PocketTTS/Assets/PocketTtsResourceDownloader.hpp"

#include <gtest/gtest.h>

#include "Sonavox/ModelNames.hpp"
#include "Sonavox/Shared/Download/AssetDownloader.hpp"
#include "Sonavox/TTS/PocketTTS/PocketTTSError.hpp"
#include "Sonavox/TTS/PocketTTS/PocketTtsConstantsLoader.hpp"
#include "platform/Network/URLError.hpp"
#include "tests/Sonavox/Shared/Download/ModelHubTest.hpp"
#include "tests/support/SafetensorsFile.hpp"

namespace sonavox {
namespace {

namespace fs = std::filesystem;
namespace downloader = PocketTtsResourceDownloader;
namespace st = testsupport::safetensors;

constexpr const char* remote = "Velarim/pocket-tts-coreml";

// Builds a voice with one entry of 2 per layer; loading it back gives a cached sequence length of
// 2.
std::string voiceFile(int layers) { return st::file(st::voiceTensors(2, std::vector<std::int64_t>(static_cast<std::size_t>(layers), 2))); }

// Adds to the hub fixture the folder layout of the packs, served and prebuilt packs, and filters
// for requests and log entries.
class PocketTtsResourceDownloaderTest : public ModelHubTest {
protected:
    fs::path repoDir() const { return folder_ / "Models" / "pocket-tts"; }
    // Each language has its own folder below the version, while files shared by all languages sit
    // directly in repoDir().
    fs::path root(const std::string& language) const { return repoDir() / "v2.1" / language; }
    // The path under which the hub receives a request for a repository file, used both to serve
    // files and to compare requests.
    static std::string resolve(const std::string& path) { return std::string("/") + remote + "/resolve/main/" + path; }

    // A pack as the repository holds it: every model of every placement and precision, the
    // constants with the voice "alba", and entries a download must leave out.
    static void addPack(std::vector<testsupport::RepositoryFile>& files, const std::string& language, int layers,
                        bool withStateModel = false) {
        const auto prefix = "v2.1/" + language + "/";
        for (const std::string model : {"cond_prefill", "cond_prefill_ane", "flowlm_step", "flowlm_stepv2", "flowlm_step_ane",
                                        "flow_decoder_fused", "mimi_decoder"}) {
            // Each model gets its description and a weight file. The description, coremldata.bin,
            // is what decides whether a model folder counts as complete.
            files.push_back({prefix + model + ".mlmodelc/coremldata.bin", "{}"});
            files.push_back({prefix + model + ".mlmodelc/weights/weight.bin", model});
        }
        if (withStateModel) files.push_back({prefix + "pocket_state.mlmodelc/coremldata.bin", "{}"});
        files.push_back({prefix + "constants_bin/alba.safetensors", voiceFile(layers)});
        files.push_back({prefix + "constants_bin/bos_emb.bin", std::string(128, '\0')});
        // Besides loose files these include a model package and a "constants" folder, whose names
        // come close to the wanted "flowlm_step.mlmodelc" and "constants_bin".
        for (const std::string stray : {".DS_Store", "verify.wav", "flowlm_step.mlpackage/Manifest.json", "constants/x.bin"}) {
            files.push_back({prefix + stray, "stray"});
        }
    }

    void serve(const std::vector<testsupport::RepositoryFile>& files) { testsupport::serveRepository(hub_, remote, "main", files); }

    // The files requested after the first `skipped` file requests.
    std::vector<std::string> requestedFiles(std::size_t skipped = 0) const {
        std::vector<std::string> paths;
        for (const auto& request : testsupport::fileRequests(hub_)) paths.push_back(request.path);
        // The clamp keeps the end iterator inside the list when fewer requests were made than are
        // to be skipped.
        paths.erase(paths.begin(), paths.begin() + static_cast<std::ptrdiff_t>(std::min(skipped, paths.size())));
        return paths;
    }

    std::vector<std::string> logged(platform::log::OSLogType type) const {
        std::vector<std::string> messages;
        for (const auto& entry : log_->entries()) {
            // Other components write to the same log, so entries are picked by category as well as
            // by type.
            if (entry.category == "PocketTtsResourceDownloader" && entry.type == type) messages.push_back(entry.message);
        }
        return messages;
    }

    // A complete pack of the fp16 gpu placement on disk.
    void writePresentPack(const std::string& language, bool withBos) {
        // Takes the list from the same function the downloader's filter is tested with, so the
        // pack on disk follows changes to the required models.
        for (const auto& name : ModelNames::PocketTTS::requiredModels(PocketTtsPrecision::fp16, PocketTtsModelPlacement::gpu)) {
            // This name stands for the constants folder, which gets its own files below and has no
            // model description.
            if (name == "constants_bin") continue;
            writeFile(root(language) / name / "coremldata.bin", "{}");
        }
        writeFile(root(language) / "constants_bin" / "alba.safetensors", voiceFile(6));
        // Without this constant a cached pack makes the downloader ask the hub for it, so
        // `withBos` decides whether that request appears.
        if (withBos) writeFile(root(language) / "constants_bin" / "bos_before_voice.bin", "bos");
    }
};

TEST_F(PocketTtsResourceDownloaderTest, PackDownloadsLeaveOutWhatThePlacementDoesNotNeed) {
    // For this placement and precision the set holds "flowlm_step.mlmodelc" but neither the v2 nor
    // the ane variants, which is why those are skipped below.
    const auto required = ModelNames::PocketTTS::requiredModels(PocketTtsPrecision::fp16, PocketTtsModelPlacement::gpu);
    const std::pair<std::string, bool> cases[] = {
        {"v2.1/english/.DS_Store", true},
        {"v2.1/english/verify.wav", true},
        {"v2.1/english/flowlm_step.mlpackage", true},
        {"v2.1/english/flowlm_step.mlpackage/Manifest.json", true},
        {"v2.1/english/flowlm_stepv2.mlmodelc/model.mil", true},
        {"v2.1/english/cond_prefill_ane.mlmodelc", true},
        {"v2.1/english/constants/x.bin", true},
        // Only the first compiled-model component counts.
        {"v2.1/english/flowlm_step.mlmodelc/inner/cond_prefill_ane.mlmodelc/x", false},
        {"v2.1/english/flowlm_step.mlmodelc/weights/weight.bin", false},
        {"v2.1/english/constants_bin/alba.safetensors", false},
        {"v2.1/english", false},
    };
    // Paths are judged one at a time, both folders and files inside them. The language root itself
    // must not be skipped, or nothing beneath it would be reached.
    for (const auto& [path, skipped] : cases) EXPECT_EQ(downloader::shouldSkipAsset(path, required), skipped) << path;
}

TEST_F(PocketTtsResourceDownloaderTest, DownloadsAMissingPackAndRepairsAnIncompleteOne) {
    std::vector<testsupport::RepositoryFile> files;
    addPack(files, "english", 6);
    serve(files);
    // Nothing is on disk yet, so the whole pack comes from the hub. The recorder collects the
    // progress reports checked below.
    const auto languageRoot = downloader::ensureModels(PocketTtsLanguage::english, folder_.path(), PocketTtsPrecision::fp16,
                                                       PocketTtsModelPlacement::gpu, recorder());
    EXPECT_EQ(languageRoot, root("english"));
    for (const std::string present : {"cond_prefill.mlmodelc/weights/weight.bin", "flowlm_step.mlmodelc/coremldata.bin",
                                      "flow_decoder_fused.mlmodelc", "mimi_decoder.mlmodelc", "constants_bin/alba.safetensors"}) {
        EXPECT_TRUE(fs::exists(languageRoot / present)) << present;
    }
    // These were all served, so their absence shows the filter at work and not a gap in the
    // repository.
    for (const std::string absent : {"flowlm_stepv2.mlmodelc", "cond_prefill_ane.mlmodelc", ".DS_Store", "verify.wav",
                                     "flowlm_step.mlpackage", "constants"}) {
        EXPECT_FALSE(fs::exists(languageRoot / absent)) << absent;
    }
    EXPECT_FALSE(progress().empty());
    EXPECT_EQ(logged(platform::log::OSLogType::info).front(),
              "Downloading PocketTTS english (fp16) language pack from HuggingFace (v2.1/english)...");

    // A model folder an interrupted download left without its description is fetched again.
    fs::remove(languageRoot / "mimi_decoder.mlmodelc" / "coremldata.bin");
    // Marks where the first download's requests end, so the repair can be examined alone.
    const auto before = requestedFiles().size();
    downloader::ensureModels(PocketTtsLanguage::english, folder_.path(), PocketTtsPrecision::fp16, PocketTtsModelPlacement::gpu);
    EXPECT_TRUE(fs::exists(languageRoot / "mimi_decoder.mlmodelc" / "coremldata.bin"));
    // The folder and its weights were still there, yet the missing description alone made the
    // model incomplete. Just that file is requested; the weights and the other models are kept.
    EXPECT_EQ(requestedFiles(before), (std::vector<std::string>{resolve("v2.1/english/mimi_decoder.mlmodelc/coremldata.bin")}));
}

TEST_F(PocketTtsResourceDownloaderTest, APresentPackIsAnsweredFromDiskAndBackfilled) {
    // Leaves out the before-voice constant to trigger the backfill.
    writePresentPack("english", false);
    // A leftover of another precision, which the call is expected to delete.
    writeFile(root("english") / "flowlm_stepv2.mlmodelc" / "coremldata.bin", "{}");
    const auto languageRoot = downloader::ensureModels(PocketTtsLanguage::english, folder_.path(), PocketTtsPrecision::fp16,
                                                       PocketTtsModelPlacement::gpu);
    EXPECT_EQ(languageRoot, folder_ / "Models/pocket-tts/v2.1/english");
    // Models of a variant not asked for are removed from a cached pack, so switching precision
    // back later means a new download.
    EXPECT_FALSE(fs::exists(languageRoot / "flowlm_stepv2.mlmodelc"));
    // One request: the missing before-voice constant, which the hub does not have.
    EXPECT_EQ(requestedFiles(), (std::vector<std::string>{resolve("v2.1/english/constants_bin/bos_before_voice.bin")}));
    EXPECT_EQ(logged(platform::log::OSLogType::info),
              (std::vector<std::string>{"PocketTTS english (fp16) models found in cache", "Removed unused PocketTTS variant on disk: flowlm_stepv2.mlmodelc",
                                        "Backfilling bos_before_voice.bin for cached english pack..."}));
    // The hub answers 404, and the call above still returned the pack's folder: a failed backfill
    // is logged and does not fail the call.
    EXPECT_EQ(log_->messagesContaining("Failed to backfill"),
              (std::vector<std::string>{"Failed to backfill bos_before_voice.bin for english: " +
                                        std::string(AssetDownloader::Error::invalidResponse("bos_before_voice.bin (english)", 404).what()) +
                                        ". Cloned-voice v1 prefill will fail until this file is available; shipped snapshot voices are unaffected."}));

    // A 24-layer pack also gets its speaker projection (absent here: only a debug line) and the
    // repository's reprojection matrix, in that order.
    writePresentPack("german_24l", true);
    hub_.serveFile(resolve("encoder_recover_pinv.bin"), {std::string(131'072, '\1')});
    const auto before = requestedFiles().size();
    downloader::ensureModels(PocketTtsLanguage::german24L, folder_.path(), PocketTtsPrecision::fp16, PocketTtsModelPlacement::gpu);
    // The projection is asked for in the pack's constants folder, the matrix at the root of the
    // repository. A 404 for the first does not keep the second from being fetched.
    EXPECT_EQ(requestedFiles(before), (std::vector<std::string>{resolve("v2.1/german_24l/constants_bin/speaker_proj_weight.bin"),
                                                          resolve("encoder_recover_pinv.bin")}));
    // The matrix is stored beside the version folder, outside any language's pack.
    EXPECT_EQ(fs::file_size(repoDir() / "encoder_recover_pinv.bin"), 131'072u);
    EXPECT_EQ(log_->messagesContaining("No speaker_proj_weight.bin for german_24l (").size(), 1u);
    EXPECT_EQ(log_->messagesContaining("Wrote encoder_recover_pinv.bin (131072 bytes)").size(), 1u);
}

TEST_F(PocketTtsResourceDownloaderTest, TheStatePlacementNeedsItsModelUpstream) {
    std::vector<testsupport::RepositoryFile> files;
    // The served pack has no pocket_state.mlmodelc, the one model this placement cannot do
    // without.
    addPack(files, "english", 6);
    serve(files);
    try {
        downloader::ensureModels(PocketTtsLanguage::english, folder_.path(), PocketTtsPrecision::fp16, PocketTtsModelPlacement::aneState);
        ADD_FAILURE() << "no error";
    } catch (const PocketTTSError& error) {
        EXPECT_EQ(error.kind(), PocketTTSError::Kind::modelNotFound);
        // The message ends with the full path where the model is expected, so it depends on the
        // test's folder.
        EXPECT_EQ(error.message(),
                  "pocket_state.mlmodelc is required for the `.aneState` placement but is not published upstream. Install the Trial 23 "
                  "multifunction artifact (quarnel bench_pipeline_mlstate, pocket_flowlm_mf_state.mlmodelc) at " +
                      (root("english") / "pocket_state.mlmodelc").string() + ".");
    }
    // The error comes after the download, and what was fetched stays on disk.
    EXPECT_TRUE(fs::exists(root("english") / "mimi_decoder.mlmodelc"));
}

TEST_F(PocketTtsResourceDownloaderTest, VoicesAreFetchedOnceByTheirSanitisedName) {
    writePresentPack("english", true);
    // Removes the voice from the otherwise complete pack, so the first request has to go to the
    // hub.
    fs::remove(root("english") / "constants_bin" / "alba.safetensors");
    hub_.serveFile(resolve("v2.1/english/constants_bin/alba.safetensors"), {voiceFile(6)});
    // The name is reduced to "alba" before it becomes a file name, so the "!" reaches neither the
    // request nor the disk.
    const auto voice = downloader::ensureVoice("alba!", PocketTtsLanguage::english, root("english"));
    EXPECT_EQ(voice.cacheSnapshot->cacheSeqLen, 2);
    EXPECT_EQ(requestedFiles().size(), 1u);
    downloader::ensureVoice("alba", PocketTtsLanguage::english, root("english"));
    // The count stays at 1: "alba!" and "alba" lead to the same file, which is now on disk.
    EXPECT_EQ(requestedFiles().size(), 1u);

    try {
        // Nothing remains of this name after sanitising. It is refused before any folder is
        // created or request sent, which the two checks after the catch confirm.
        downloader::ensureVoice("!!!", PocketTtsLanguage::english, folder_ / "nowhere");
        ADD_FAILURE() << "no error";
    } catch (const PocketTTSError& error) {
        EXPECT_EQ(error.message(), "Invalid voice name: !!!");
    }
    EXPECT_FALSE(fs::exists(folder_ / "nowhere"));
    EXPECT_EQ(requestedFiles().size(), 1u);

    // A page served as a success is no voice: it is not kept.
    hub_.serveFile(resolve("v2.1/english/constants_bin/page.safetensors"), {"<html>not found</html>"});
    try {
        downloader::ensureVoice("page", PocketTtsLanguage::english, root("english"));
        ADD_FAILURE() << "no error";
    } catch (const PocketTtsConstantsLoader::LoadError& error) {
        // A safetensors file opens with an 8-byte header length. Read that way, "<html>no" is a
        // number far beyond the body, hence the overflow.
        EXPECT_EQ(error.errorCase(), PocketTtsConstantsLoader::LoadError::Case::invalidSize);
        EXPECT_EQ(error.message(), "page.safetensors: header overflow");
        // The body's size: 6 bytes of opening tag, 9 of text and 7 of closing tag make 22.
        EXPECT_EQ(error.expected(), 22);
    }
    // A kept file would be taken for the voice on the next call, which would then fail without
    // asking the hub again.
    EXPECT_FALSE(fs::exists(root("english") / "constants_bin" / "page.safetensors"));
    try {
        // In contrast to the backfill of a constant, a voice that cannot be fetched is an error
        // for the caller.
        downloader::ensureVoice("missing", PocketTtsLanguage::english, root("english"));
        ADD_FAILURE() << "no error";
    } catch (const AssetDownloader::Error& error) {
        EXPECT_EQ(error.statusCode(), 404);
    }

    // A body of 2 GiB is refused after its first tens of MiB, never held whole.
    hub_.serveFile(resolve("v2.1/english/constants_bin/huge.safetensors"), {.generatedSize = std::int64_t{2} << 30});
    try {
        downloader::ensureVoice("huge", PocketTtsLanguage::english, root("english"));
        ADD_FAILURE() << "no error";
    } catch (const platform::network::URLError& error) {
        EXPECT_EQ(error.urlErrorCode(), platform::network::URLError::Code::dataLengthExceedsMaximum);
    }
    EXPECT_FALSE(fs::exists(root("english") / "constants_bin" / "huge.safetensors"));
}

TEST_F(PocketTtsResourceDownloaderTest, AnAddressOfAnotherSchemeIsRefusedByTheTransport) {
    writePresentPack("english", true);
    // Keeps everything from the first colon on, so host and port still point to the test hub and
    // only the scheme is wrong.
    environment_.set("REGISTRY_URL", "gopher" + hub_.baseURL().substr(hub_.baseURL().find(':')));
    try {
        // The voice is not on disk, so the call has to build an address and use the transport.
        downloader::ensureVoice("missing", PocketTtsLanguage::english, root("english"));
        ADD_FAILURE() << "no error";
    } catch (const platform::network::URLError& error) {
        EXPECT_EQ(error.urlErrorCode(), platform::network::URLError::Code::unsupportedURL);
    }
    // The refused transfer leaves no file behind, not even an empty one.
    EXPECT_FALSE(fs::exists(root("english") / "constants_bin" / "missing.safetensors"));
}

TEST_F(PocketTtsResourceDownloaderTest, EncodersAreCompleteOrFetched) {
    // Italian's pack encoder lacks its description upstream: it never becomes complete.
    std::vector<testsupport::RepositoryFile> files = {{"mimi_encoderv2.mlmodelc/coremldata.bin", "{}"},
                                                      {"v2.1/german/mimi_encoderv3.mlmodelc/coremldata.bin", "{}"},
                                                      {"v2.1/italian/mimi_encoderv3.mlmodelc/weights/weight.bin", "w"}};
    serve(files);
    // The shared encoder lies at the root of the repository and belongs to no language.
    EXPECT_EQ(downloader::ensureMimiEncoder(folder_.path()), repoDir() / "mimi_encoderv2.mlmodelc");
    const auto fetched = requestedFiles().size();
    EXPECT_EQ(downloader::ensureMimiEncoder(folder_.path()), repoDir() / "mimi_encoderv2.mlmodelc");
    // The second call is answered from disk, and the cache message logged once shows that the
    // first call was not.
    EXPECT_TRUE(requestedFiles(fetched).empty());
    EXPECT_EQ(log_->messagesContaining("Mimi encoder found in cache").size(), 1u);

    EXPECT_EQ(downloader::ensurePackMimiEncoder(PocketTtsLanguage::german, folder_.path()),
              repoDir() / "v2.1/german/mimi_encoderv3.mlmodelc");
    // Incomplete after its download: cleared and fetched exactly once more, then none.
    const auto before = requestedFiles().size();
    // A pack encoder is optional: when it cannot be completed the result is empty, not an error,
    // and the caller can use the shared encoder.
    EXPECT_EQ(downloader::ensurePackMimiEncoder(PocketTtsLanguage::italian, folder_.path()), std::nullopt);
    // The same file appears twice, once for the first attempt and once after clearing. An
    // unbounded retry would lengthen this list.
    EXPECT_EQ(requestedFiles(before), std::vector<std::string>(2, resolve("v2.1/italian/mimi_encoderv3.mlmodelc/weights/weight.bin")));
    // Both entries belong to Italian, one for the retry and one for giving up; the German success
    // logged neither.
    EXPECT_EQ(log_->messagesContaining("Per-language Mimi encoder").size(), 2u);
    EXPECT_EQ(log_->messagesContaining("Per-language Mimi encoder bundle for italian is corrupt after resume; clearing and re-downloading once...").size(), 1u);
    EXPECT_EQ(log_->messagesContaining("Per-language Mimi encoder unavailable or incomplete for italian; falling back to the shared "
                                       "encoder + reprojection (#793).").size(),
              1u);

    // Offline mode makes the fetch itself fail, which also ends in an empty result and a log
    // entry.
    HFClient::setOfflineMode(true);
    EXPECT_EQ(downloader::ensurePackMimiEncoder(PocketTtsLanguage::spanish, folder_.path()), std::nullopt);
    EXPECT_EQ(log_->messagesContaining("Failed to fetch per-language Mimi encoder for spanish: ").size(), 1u);
    // The stop is requested before the call, so the download meets a token that is already
    // cancelled.
    std::stop_source cancelled;
    cancelled.request_stop();
    // The mode is set through a static call and not per download, so it has to be switched back
    // before the next case.
    HFClient::setOfflineMode(false);
    try {
        // Cancelling is the exception to the empty result: it must reach the caller as an error,
        // otherwise a cancelled call would look like a language without an encoder and carry on
        // with the shared one.
        downloader::ensurePackMimiEncoder(PocketTtsLanguage::portuguese, folder_.path(), cancelled.get_token());
        ADD_FAILURE() << "no error";
    } catch (const platform::network::URLError& error) {
        EXPECT_EQ(error.urlErrorCode(), platform::network::URLError::Code::cancelled);
    }
}

}  // namespace
}  // namespace sonavox
