/*
 * Makes sure the files that a PocketTTS language needs are on disk, fetches what is missing and
 * gives back paths or loaded voice data. Model bundles are downloaded through ModelHub, while
 * small constant files go through one helper that takes an existing file as done. ensureModels
 * comes first, since it yields the language folder that the voice and constant functions expect.
 * The disk is the shared state: what lies there decides whether a later call downloads again.
 * Failures of required assets are thrown, while those of optional ones are logged and the work
 * goes on without them.
 */
#include "Sonavox/TTS/PocketTTS/Assets/PocketTtsResourceDownloader.hpp"

#include <vector>

#include "Sonavox/ModelNames.hpp"
#include "Sonavox/ModelRegistry.hpp"
#include "Sonavox/Repo.hpp"
#include "Sonavox/Shared/Download/AssetDownloader.hpp"
#include "Sonavox/Shared/Download/HFClient.hpp"
#include "Sonavox/Shared/Download/ModelCache.hpp"
#include "Sonavox/Shared/Download/ModelHub.hpp"
#include "Sonavox/Shared/Download/RetryPolicy.hpp"
#include "Sonavox/TTS/PocketTTS/PocketTTSError.hpp"
#include "Sonavox/TTS/PocketTTS/PocketTtsConstants.hpp"
#include "Sonavox/TTS/PocketTTS/PocketTtsConstantsLoader.hpp"
#include "Sonavox/TTS/Shared/TtsCacheDirectory.hpp"

namespace sonavox::PocketTtsResourceDownloader {
namespace {

namespace fs = std::filesystem;

constexpr const char* compiledSuffix = ".mlmodelc";
// The ceiling of a single file: a voice prompt, a constant table or the voice-clone reprojection.
constexpr std::uint64_t singleFileMaximumBytes = 32 * 1024 * 1024;

// The length test comes first because the subtraction would wrap round for a text shorter than the
// suffix.
bool endsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Looks at the entry itself and does not follow links, so a symbolic link whose target is gone
// still counts as present. A failed lookup does not throw.
bool isOnDisk(const fs::path& path) {
    std::error_code ignored;
    return fs::exists(fs::symlink_status(path, ignored));
}

// The default cache folder is asked for only when the caller named none.
fs::path cacheRoot(const std::optional<fs::path>& directory) { return directory ? *directory : TtsCacheDirectory::ensure(); }

std::string languageName(PocketTtsLanguage language) { return std::string(rawValue(language)); }

// Compiled models must be complete (laid out, nothing partial); anything else must exist.
bool isComplete(const fs::path& folder, const std::set<std::string>& required) {
    // Compiled models are collected for one completeness check at the end, while a missing plain
    // file settles the answer at once.
    std::set<std::string> models;
    for (const auto& name : required) {
        if (endsWith(name, compiledSuffix)) {
            models.insert(name);
        } else if (!isOnDisk(folder / name)) {
            return false;
        }
    }
    return ModelCache::incompleteFiles(folder, models).empty();
}

// Callers fill this in by position, so a change in the order of the fields has to be carried
// through to each of them.
struct SingleFile {
    std::string path;  // in the repository
    fs::path destination;
    // When false, the parent folder is not created before the download.
    bool createFolder = true;
    std::string label;
    std::string announcement;  // empty: none
};

// The body's length when the file was fetched now; nothing when it was on disk. The transport
// refuses every scheme but http and https (URLError unsupportedURL), so each answer is an HTTP one.
std::optional<std::size_t> fetchSingleFile(const SingleFile& file, std::stop_token stop) {
    // Presence alone decides; size and content are not looked at. A file that turns out to be
    // unusable must therefore be removed before it can be fetched again, as ensureVoice does.
    if (isOnDisk(file.destination)) return std::nullopt;
    if (file.createFolder) fs::create_directories(file.destination.parent_path());
    const auto text = ModelRegistry::baseURL() + "/" + ModelRegistry::mapRepoPath(std::string(remotePath(Repo::pocketTts))) +
                      "/resolve/main/" + file.path;
    const auto url = platform::network::URL::parse(text);
    if (!url) throw ModelRegistry::Error::invalidURL(text);
    if (!file.announcement.empty()) logger().info(file.announcement);
    const auto body = AssetDownloader::fetchData(*url, file.label, singleFileMaximumBytes, *HFClient::session(), logger(), stop);
    // The whole body is in memory before the write starts, so a fetch that throws leaves no file
    // that the presence test would later take for done.
    AssetDownloader::defaultDataWriter(body, file.destination);
    return body.size();
}

// An exception_ptr cannot be read directly, so the exception is thrown again and caught here for
// its message. The pointer must not be null, which holds for callers that pass current_exception
// from inside a catch block.
std::string describe(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& caught) {
        return caught.what();
    } catch (...) {
        return "unknown error";
    }
}

// Keeping fp16 removes the int8 step model, and keeping anything else removes the fp16 one. A
// failed removal is just logged, because the leftover does not keep the wanted variant from being
// used.
void removeUnusedFlowlmVariant(const fs::path& languageRoot, PocketTtsPrecision keeping) {
    const std::string name(ModelNames::PocketTTS::flowlmStepFile(keeping == PocketTtsPrecision::fp16 ? PocketTtsPrecision::int8
                                                                                                      : PocketTtsPrecision::fp16));
    const auto path = languageRoot / name;
    if (!isOnDisk(path)) return;
    std::error_code error;
    fs::remove_all(path, error);
    if (error) {
        logger().warning("Failed to remove unused PocketTTS variant " + name + ": " + error.message());
    } else {
        logger().info("Removed unused PocketTTS variant on disk: " + name);
    }
}

// Turns each failure into a warning, so that ensureModels still returns its folder when this one
// file cannot be had.
void tryEnsureEncoderRecoverPinv(const fs::path& repoDir, std::stop_token stop) {
    try {
        ensureEncoderRecoverPinv(repoDir, stop);
    } catch (...) {
        logger().warning("Failed to fetch encoder_recover_pinv.bin: " + describe(std::current_exception()) +
                         ". Non-English live voice cloning will not re-project correctly until it is available; other paths are unaffected.");
    }
}

}  // namespace

// Built on first use; the language guarantees a single initialisation even when several threads
// arrive at once.
const AppLogger& logger() {
    static const AppLogger shared("PocketTtsResourceDownloader");
    return shared;
}

// Composes the path without creating this folder. The two encoder functions create it themselves
// before they download.
fs::path repositoryDirectory(const std::optional<fs::path>& directory) {
    return cacheRoot(directory) / PocketTtsConstants::defaultModelsSubdirectory / folderName(Repo::pocketTts);
}

// True means that the file is not downloaded. The path is judged by its components, so the same
// rules hold at any depth.
bool shouldSkipAsset(const std::string& path, const std::set<std::string>& required) {
    std::vector<std::string> components;
    // Splits at the slashes and drops empty parts, so "a/b" and "/a//b/" both give a and b. When
    // no slash is left, min turns npos into the path's length, and the next start lies past the
    // end, which stops the loop.
    for (std::size_t start = 0; start <= path.size();) {
        const auto end = std::min(path.find('/', start), path.size());
        if (end > start) components.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    const std::string last = components.empty() ? "" : components.back();
    if (last == ".DS_Store" || last == "verify.wav") return true;
    // The first test catches the package folder itself, the second whatever lies inside it.
    if (endsWith(last, ".mlpackage") || path.find(".mlpackage/") != std::string::npos) return true;
    // The outermost compiled model on the path decides for all its contents:
    // "x.mlmodelc/weights/w.bin" can pass only when "x.mlmodelc" is required. The break leaves
    // deeper names unexamined.
    for (const auto& component : components) {
        if (endsWith(component, compiledSuffix)) {
            if (!required.contains(component)) return true;
            break;
        }
    }
    // Whole names are compared, so "constants/a.bin" is skipped while "constants_bin/a.bin", where
    // the voices and constants are read from, passes.
    for (const auto& component : components) {
        if (component == "constants") return true;
    }
    return false;
}

// With a complete cache the pack is not downloaded again, and just the small extra files are
// topped up. Otherwise the language's folder is downloaded through the filter, and a state model
// that the placement needs but the pack did not bring is an error.
fs::path ensureModels(PocketTtsLanguage language, const std::optional<fs::path>& directory, PocketTtsPrecision precision,
                      PocketTtsModelPlacement placement, DownloadProgressHandler progressHandler, std::stop_token stop) {
    const auto repoDir = repositoryDirectory(directory);
    const auto languageRoot = repoDir / repoSubdirectory(language);
    const auto required = ModelNames::PocketTTS::requiredModels(precision, placement);
    const auto name = languageName(language);
    const std::string precisionName(caseName(precision));
    const bool twentyFourLayers = transformerLayers(language) == 24;

    if (isComplete(languageRoot, required)) {
        logger().info("PocketTTS " + name + " (" + precisionName + ") models found in cache");
        removeUnusedFlowlmVariant(languageRoot, precision);
        // ensureBosBeforeVoice lets its errors out, so they are caught here and the cached pack is
        // still returned.
        try {
            ensureBosBeforeVoice(language, languageRoot, stop);
        } catch (...) {
            logger().warning("Failed to backfill bos_before_voice.bin for " + name + ": " + describe(std::current_exception()) +
                             ". Cloned-voice v1 prefill will fail until this file is available; shipped snapshot voices are unaffected.");
        }
        // ensureSpeakerProjWeight handles its own failures and needs no guard, whereas
        // ensureEncoderRecoverPinv throws and is called through its wrapper.
        if (twentyFourLayers) {
            ensureSpeakerProjWeight(language, languageRoot, stop);
            tryEnsureEncoderRecoverPinv(repoDir, stop);
        }
        return languageRoot;
    }

    const auto subdirectory = repoSubdirectory(language);
    logger().info("Downloading PocketTTS " + name + " (" + precisionName + ") language pack from HuggingFace (" + subdirectory + ")...");
    // The filter refers to the local `required` set, so it must not be kept beyond this call.
    ModelHub::download(Repo::pocketTts, subdirectory, repoDir, DownloadConfig::default_, std::move(progressHandler),
                       [&required](const std::string& path) { return shouldSkipAsset(path, required); }, std::nullopt, stop);
    // Runs once the download has returned, so a download that throws leaves the other variant in
    // place.
    removeUnusedFlowlmVariant(languageRoot, precision);
    const auto stateModel = languageRoot / ModelNames::PocketTTS::pocketStateFile;
    // Tested after the download, because only then is it clear whether the pack contained this
    // model.
    if (placement == PocketTtsModelPlacement::aneState && !isOnDisk(stateModel)) {
        throw PocketTTSError::modelNotFound(
            "pocket_state.mlmodelc is required for the `.aneState` placement but is not published upstream. Install the Trial 23 "
            "multifunction artifact (quarnel bench_pipeline_mlstate, pocket_flowlm_mf_state.mlmodelc) at " +
            stateModel.string() + ".");
    }
    // This file lies at the repository's root, outside the language folder just downloaded, so it
    // needs a fetch of its own. Files under constants_bin pass the filter and come with the pack.
    if (twentyFourLayers) tryEnsureEncoderRecoverPinv(repoDir, stop);
    return languageRoot;
}

// This encoder lies at the repository's root and belongs to no single language. Failing to get it
// is thrown, whereas ensurePackMimiEncoder answers with nothing.
fs::path ensureMimiEncoder(const std::optional<fs::path>& directory, std::stop_token stop) {
    const auto repoDir = repositoryDirectory(directory);
    const std::string name = "mimi_encoderv2.mlmodelc";
    const auto encoder = repoDir / name;
    // A bundle that is only partly there does not count, so the call goes on to the download
    // instead of returning a broken encoder.
    if (isComplete(repoDir, {name})) {
        logger().info("Mimi encoder found in cache");
        return encoder;
    }
    fs::create_directories(repoDir);
    logger().info("Downloading Mimi encoder for voice cloning...");
    ModelHub::download(Repo::pocketTts, name, repoDir, DownloadConfig::default_, {}, {}, std::nullopt, stop);
    if (!isOnDisk(encoder)) throw PocketTTSError::downloadFailed("Failed to download Mimi encoder model");
    return encoder;
}

// An empty result tells the caller to use the shared encoder, so a language without an encoder of
// its own is not an error.
std::optional<fs::path> ensurePackMimiEncoder(PocketTtsLanguage language, const std::optional<fs::path>& directory,
                                              std::stop_token stop) {
    const auto name = languageName(language);
    try {
        const auto repoDir = repositoryDirectory(directory);
        const auto relative = repoSubdirectory(language) + "/mimi_encoderv3.mlmodelc";
        const auto encoder = repoDir / relative;
        // Asked afresh after each download, since the answer depends on what is on disk at that
        // moment.
        const auto complete = [&] { return ModelCache::incompleteFiles(repoDir, {relative}).empty(); };
        if (complete()) return encoder;
        fs::create_directories(repoDir);
        logger().info("Downloading per-language Mimi encoder for " + name + " voice cloning...");
        const auto download = [&] { ModelHub::download(Repo::pocketTts, relative, repoDir, DownloadConfig::default_, {}, {}, std::nullopt, stop); };
        download();
        if (complete()) return encoder;
        logger().warning("Per-language Mimi encoder bundle for " + name + " is corrupt after resume; clearing and re-downloading once...");
        std::error_code ignored;
        // The first download builds on what was already there, so damaged files may survive it.
        // Clearing the folder makes the second attempt start from nothing, and there is no third.
        fs::remove_all(encoder, ignored);
        download();
        if (complete()) return encoder;
        logger().warning("Per-language Mimi encoder unavailable or incomplete for " + name +
                         "; falling back to the shared encoder + reprojection (#793).");
        return std::nullopt;
    } catch (...) {
        const auto error = std::current_exception();
        // A stop request has to reach the caller; taken for a missing encoder, it would let the
        // work go on with the shared one.
        if (RetryPolicy::isCancellation(error)) throw;
        logger().warning("Failed to fetch per-language Mimi encoder for " + name + ": " + describe(error) +
                         ". Falling back to the shared encoder + reprojection (#793).");
        return std::nullopt;
    }
}

// Loads a voice and fetches its file first when it is not on disk. The language folder should come
// from ensureModels, since the file is kept inside that pack.
PocketTtsVoiceData ensureVoice(const std::string& voice, PocketTtsLanguage language, const fs::path& languageRoot,
                               std::stop_token stop) {
    const auto name = PocketTtsConstantsLoader::sanitizedVoiceName(voice);
    // The cleaned name forms both the file name and the remote path, so an input of which nothing
    // remains is refused before either is built.
    if (name.empty()) throw PocketTTSError::processingFailed("Invalid voice name: " + voice);
    const auto fileName = name + ".safetensors";
    const auto destination = languageRoot / "constants_bin" / fileName;
    const auto lang = languageName(language);
    const auto fetched = fetchSingleFile({repoSubdirectory(language) + "/constants_bin/" + fileName, destination, false,
                                          name + " voice prompt (" + lang + ")",
                                          "Downloading voice '" + name + "' for " + lang + " from HuggingFace (" + fileName + ")..."},
                                         stop);
    // A voice that was already on disk is loaded outside the try below, so a failure here does not
    // delete it. Just a file fetched by this very call is removed.
    if (!fetched) return PocketTtsConstantsLoader::loadVoice(voice, languageRoot);
    // Whole kilobytes, rounded down: 1536 bytes are shown as 1 KB.
    logger().info("Downloaded voice '" + name + "' (" + std::to_string(*fetched / 1024) + " KB)");
    try {
        return PocketTtsConstantsLoader::loadVoice(voice, languageRoot);
    } catch (...) {
        // What was fetched is no voice (an error page served as a success, a cut body): keep
        // nothing, so that the next request fetches it again.
        std::error_code ignored;
        fs::remove(destination, ignored);
        throw;
    }
}

// Does nothing when the file is there and lets a failed fetch out as an exception; ensureModels
// turns that into a warning.
void ensureBosBeforeVoice(PocketTtsLanguage language, const fs::path& languageRoot, std::stop_token stop) {
    const auto lang = languageName(language);
    const auto fetched = fetchSingleFile({repoSubdirectory(language) + "/constants_bin/bos_before_voice.bin",
                                          languageRoot / "constants_bin" / "bos_before_voice.bin", true,
                                          "bos_before_voice.bin (" + lang + ")",
                                          "Backfilling bos_before_voice.bin for cached " + lang + " pack..."},
                                         stop);
    if (fetched) logger().info("Wrote bos_before_voice.bin (" + std::to_string(*fetched) + " bytes)");
}

// A failure ends as a debug line and the caller is not told, so a language for which this file
// cannot be fetched still loads. The empty announcement keeps the fetch from being logged before
// it has succeeded.
void ensureSpeakerProjWeight(PocketTtsLanguage language, const fs::path& languageRoot, std::stop_token stop) {
    const auto lang = languageName(language);
    try {
        const auto fetched = fetchSingleFile({repoSubdirectory(language) + "/constants_bin/speaker_proj_weight.bin",
                                              languageRoot / "constants_bin" / "speaker_proj_weight.bin", true,
                                              "speaker_proj_weight.bin (" + lang + ")", ""},
                                             stop);
        if (fetched) logger().info("Backfilled speaker_proj_weight.bin for " + lang + " (" + std::to_string(*fetched) + " bytes)");
    } catch (...) {
        logger().debug("No speaker_proj_weight.bin for " + lang + " (" + describe(std::current_exception()) +
                       "); voice cloning there is unaffected or unsupported.");
    }
}

// One file at the repository's root serves all languages, which is why no language is passed.
// Errors are thrown here, and a caller that can do without the file has to catch them.
void ensureEncoderRecoverPinv(const fs::path& repoDir, std::stop_token stop) {
    const auto fetched = fetchSingleFile({"encoder_recover_pinv.bin", repoDir / "encoder_recover_pinv.bin", true,
                                          "encoder_recover_pinv.bin", "Fetching encoder_recover_pinv.bin (voice-clone reprojection)..."},
                                         stop);
    if (fetched) logger().info("Wrote encoder_recover_pinv.bin (" + std::to_string(*fetched) + " bytes)");
}

}  // namespace sonavox::PocketTtsResourceDownloader
