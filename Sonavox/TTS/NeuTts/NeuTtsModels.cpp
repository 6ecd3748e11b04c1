/*
 * Finds or fetches the files of the speech engine and opens them as one value. The cache check
 * decides between using the folder as it stands and downloading; after a download the speaker
 * references are checked again and repaired. Only then are the three Core ML models and the
 * tokenizer loaded, all from the same repository folder. An error at any step leaves load without
 * a result.
 */
#include "Sonavox/TTS/NeuTts/NeuTtsModels.hpp"

#include <string>
#include <vector>

#include "Sonavox/ModelNames.hpp"
#include "Sonavox/ModelRegistry.hpp"
#include "Sonavox/Repo.hpp"
#include "Sonavox/Shared/Download/AssetDownloader.hpp"
#include "Sonavox/Shared/Download/DownloadConfig.hpp"
#include "Sonavox/Shared/Download/HFClient.hpp"
#include "Sonavox/Shared/Download/ModelHub.hpp"
#include "Sonavox/TTS/NeuTts/NeuTtsConstants.hpp"
#include "Sonavox/TTS/NeuTts/NeuTtsPrompt.hpp"
#include "Sonavox/TTS/NeuTts/Tokenizer/NeuTtsBpeTokenizer.hpp"
#include "Sonavox/TTS/Shared/TtsCacheDirectory.hpp"
#include "platform/CoreML/MLModel.hpp"
#include "platform/CoreML/MLModelConfiguration.hpp"
#include "platform/Foundation/AtomicFile.hpp"
#include "platform/Foundation/FileData.hpp"

namespace sonavox {
namespace {

namespace fs = std::filesystem;
namespace names = ModelNames::NeuTts;
using platform::coreml::MLComputeUnits;

constexpr const char* repository = "Velarim/neutts-2e-coreml";
// The ceiling of a speaker reference (a short list of codec codes as JSON).
constexpr std::uint64_t speakerReferenceMaximumBytes = 4 * 1024 * 1024;

bool isPresent(const fs::path& path) {
    // The error code overload keeps file system errors from being thrown. symlink_status looks at
    // the link itself, so a link counts as present even when its target is gone.
    std::error_code ignored;
    return fs::exists(fs::symlink_status(path, ignored));
}

std::string sampleFile(std::string_view speaker) { return "samples/" + std::string(speaker) + ".json"; }

// A speaker reference counts only when it decodes.
bool holdsSpeakerReference(const fs::path& file) {
    if (!isPresent(file)) return false;
    try {
        // The decoded value is thrown away; only success counts. A standard exception from reading
        // or decoding gives false, which makes ensureSpeakerReferences fetch the file again.
        NeuTtsPrompt::SpeakerReference::decode(platform::foundation::readData(file));
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

fs::path defaultCacheRoot() {
    const auto root = TtsCacheDirectory::ensure() / "Models";
    if (!isPresent(root)) fs::create_directories(root);
    return root;
}

// True only when the set is complete: one missing model sends load down the download path.
// References are decoded here, while the tokenizer and models are only checked for presence.
bool isCached(const fs::path& repoDir) {
    for (const auto speaker : NeuTtsConstants::speakers) {
        if (!holdsSpeakerReference(repoDir / sampleFile(speaker))) return false;
    }
    if (!isPresent(repoDir / names::tokenizerFile)) return false;
    for (const auto& model : names::requiredModels()) {
        if (!isPresent(repoDir / model)) return false;
    }
    return true;
}

// Fetches, one at a time, every speaker reference that is missing or does not decode; a fetched
// one is written only once it decodes.
void ensureSpeakerReferences(const fs::path& repoDir, std::stop_token stop) {
    // Does nothing when the folder is already there; otherwise the writes below would have no
    // directory to go to.
    fs::create_directories(repoDir / "samples");
    for (const auto speaker : NeuTtsConstants::speakers) {
        const auto file = sampleFile(speaker);
        const auto destination = repoDir / file;
        // Good references stay untouched, so with only "paul" broken there is a single fetch.
        if (holdsSpeakerReference(destination)) continue;
        const auto address = ModelRegistry::baseURL() + "/" + ModelRegistry::mapRepoPath(repository) + "/resolve/main/" + file;
        const auto url = platform::network::URL::parse(address);
        if (!url) throw ModelRegistry::Error::invalidURL(address);
        const auto body = AssetDownloader::fetchData(*url, "neutts " + file, speakerReferenceMaximumBytes,
                                                     *HFClient::session(), NeuTtsModels::logger(), stop);
        // Called for its exception alone: a body that does not decode ends the load here, before
        // the write, and whatever was at the destination stays.
        NeuTtsPrompt::SpeakerReference::decode(body);
        platform::foundation::AtomicFile::write(destination, body, 0644);
    }
}

// Each model gets a configuration of its own, so the compute units chosen for one do not affect
// the others.
std::shared_ptr<platform::coreml::MLModel> loadModel(const fs::path& repoDir, std::string_view file, MLComputeUnits computeUnits) {
    platform::coreml::MLModelConfiguration configuration;
    configuration.computeUnits = computeUnits;
    return platform::coreml::MLModel::load(repoDir / file, configuration);
}

}  // namespace

const AppLogger& NeuTtsModels::logger() {
    static const AppLogger shared("NeuTtsModels");
    return shared;
}

NeuTtsModels NeuTtsModels::load(const std::optional<fs::path>& directory, const DownloadProgressHandler& progressHandler,
                                std::stop_token stop) {
    // Only the default root is created here; a directory passed in is used as given.
    const auto root = directory ? *directory : defaultCacheRoot();
    const auto repoDir = root / folderName(Repo::neuTts);
    if (isCached(repoDir)) {
        logger().info("NeuTTS-2E assets found in cache at " + repoDir.string());
    } else {
        logger().info("Downloading NeuTTS-2E CoreML assets from HuggingFace\u2026");
        // The hub receives the root, not repoDir, while the checks and loads here read from
        // repoDir beneath it.
        ModelHub::download(Repo::neuTts, root, std::nullopt, {}, DownloadConfig::default_, progressHandler,
                           std::nullopt, stop);
        // Must follow the download, since it repairs what that left missing or undecodable. The
        // cached branch needs no such step: isCached has already decoded every reference.
        ensureSpeakerReferences(repoDir, stop);
    }
    // Filled as a local value, so a throw from a later step releases the models already opened.
    NeuTtsModels models;
    models.prefill = loadModel(repoDir, names::prefillFile, MLComputeUnits::all);
    models.decode = loadModel(repoDir, names::decodeFile, MLComputeUnits::cpuAndGPU);
    models.codec = loadModel(repoDir, names::codecFile, MLComputeUnits::cpuAndNeuralEngine);
    models.tokenizer = std::make_shared<const NeuTtsBpeTokenizer>(repoDir / names::tokenizerFile);
    models.repoDir = repoDir;
    return models;
}

}  // namespace sonavox
