/*
 * Makes sure that the files speech synthesis needs are in the local cache, downloading what is
 * missing and returning the folder or file to load from. Models and voice packs live in a folder
 * per repository, while the lexicon and the shared G2P models go to one common folder. Required
 * assets let their errors pass to the caller; optional ones log the failure and return nothing, so
 * that the caller can do without them. A cancellation is passed on in both cases. The model
 * downloads hold a lock on their target folder from the check to the end of the download, while
 * the single-file downloads take no lock here.
 */
#include "Sonavox/TTS/DozidiZuz/Assets/DozidiZuzResourceDownloader.hpp"

#include <array>
#include <functional>

#include "Sonavox/ModelNames.hpp"
#include "Sonavox/ModelRegistry.hpp"
#include "Sonavox/Shared/Download/AssetDownloader.hpp"
#include "Sonavox/Shared/Download/HFClient.hpp"
#include "Sonavox/Shared/Download/ModelCache.hpp"
#include "Sonavox/Shared/Download/ModelHub.hpp"
#include "Sonavox/Shared/FolderOperationLock.hpp"
#include "Sonavox/TTS/DozidiZuz/Assets/DozidiZuzModelCacheMigration.hpp"
#include "Sonavox/TTS/DozidiZuz/DozidiZuzConstants.hpp"
#include "Sonavox/TTS/DozidiZuz/DozidiZuzError.hpp"
#include "Sonavox/TTS/DozidiZuz/G2P/Japanese/JapaneseMecabDictionary.hpp"
#include "Sonavox/TTS/DozidiZuz/Pipeline/DozidiZuzVoicePack.hpp"
#include "Sonavox/TTS/Shared/TtsCacheDirectory.hpp"
#include "platform/Concurrency/CancellationError.hpp"
#include "platform/Foundation/Graphemes.hpp"

namespace sonavox::DozidiZuzResourceDownloader {
namespace {

namespace fs = std::filesystem;

// Equals 510 * 1024. It serves both as the download ceiling and as the exact size a binary voice
// pack must have.
constexpr std::size_t binaryVoicePackBytes = 522240;
// Ceilings of the bodies whose size is not known before they arrive.
constexpr std::uint64_t jsonVoicePackMaximumBytes = 16 * 1024 * 1024;
// 33,554,432 bytes, applied to each file of `fetchMissing` and to the lexicon cache.
constexpr std::uint64_t tableMaximumBytes = 32 * 1024 * 1024;
// 536,870,912 bytes, applied to each Japanese dictionary file separately.
constexpr std::uint64_t japaneseDictionaryMaximumBytes = 512 * 1024 * 1024;

// A folder given by the caller is used as it is; the models subfolder is appended only to the
// default cache directory.
fs::path modelsFolder(const std::optional<fs::path>& directory) {
    return directory ? *directory : TtsCacheDirectory::ensure() / modelsSubdirectory;
}

std::set<std::string> modelSet(DozidiZuzVariant variant) {
    switch (variant) {
        case DozidiZuzVariant::mandarin: return ModelNames::DozidiZuz::requiredModelsZh();
        case DozidiZuzVariant::japanese: return ModelNames::DozidiZuz::requiredModelsJa();
        case DozidiZuzVariant::english:
        case DozidiZuzVariant::spanish:
        case DozidiZuzVariant::french: return ModelNames::DozidiZuz::requiredModels();
    }
    // Reached only by a value outside the enumeration; the cases above cover the variants without
    // a default label, so a compiler can warn when a new one is not handled.
    return {};
}

// Drops whatever is not a letter, number or underscore, which removes path separators and dots
// before the name goes into a local path and a hub address. "../af_x" becomes "af_x", and a name
// of punctuation alone becomes empty, which `ensureVoicePack` rejects.
std::string sanitized(const std::string& voice) {
    std::string kept;
    for (const auto& character : platform::foundation::graphemeClusters(voice)) {
        if (platform::foundation::isLetter(character) || platform::foundation::isNumber(character) ||
            character == "_") {
            kept += character;
        }
    }
    return kept;
}

// An address that cannot be parsed gives nothing, which `fetchQuietly` treats like a failed
// download; `requiredAddress` throws in the same case.
std::optional<platform::network::URL> hubAddress(std::string_view remotePath, const std::string& path) {
    return platform::network::URL::parse(ModelRegistry::baseURL() + "/" +
                                         ModelRegistry::mapRepoPath(std::string(remotePath)) + "/resolve/main/" + path);
}

// The body of a 2xx answer, or nothing for any failure but a cancellation.
std::optional<std::string> fetchQuietly(const std::optional<platform::network::URL>& address,
                                        const std::string& description, std::uint64_t maximumBytes,
                                        std::stop_token stop) {
    if (!address) return std::nullopt;
    try {
        return AssetDownloader::fetchData(*address, description, maximumBytes, *HFClient::session(), logger(), stop);
    } catch (const platform::concurrency::CancellationError&) {
        // Passed on so that a stopped download is not mistaken for a missing voice, which would
        // start the JSON attempt or end in `voiceNotFound`.
        throw;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Builds addresses in the G2P repository only, whichever variant's folder the file is stored in.
platform::network::URL requiredAddress(const std::string& path) {
    const auto text = ModelRegistry::baseURL() + "/" + ModelRegistry::mapRepoPath(std::string(DozidiZuzConstants::g2pRemoteRepo)) +
                      "/resolve/main/" + path;
    const auto url = platform::network::URL::parse(text);
    if (!url) throw ModelRegistry::Error::invalidURL(text);
    return *url;
}

// Fetches each missing file of `names` from the hub folder into `folder`.
void fetchMissing(const fs::path& folder, const std::vector<std::string_view>& names, const std::string& hubFolder,
                  const std::string& description, const std::function<void(const std::string&)>& announce,
                  std::stop_token stop) {
    // Files are stored one after another, so when a later one fails the earlier ones stay cached
    // and the next call asks only for the rest.
    for (const auto name : names) {
        const auto local = folder / name;
        std::error_code ignored;
        // Presence alone decides; the content of a cached file is not looked at.
        if (fs::exists(local, ignored)) continue;
        const std::string remote(name);
        // An empty `announce` is allowed and simply skips the message.
        if (announce) announce(remote);
        const auto body = AssetDownloader::fetchData(requiredAddress(hubFolder + "/" + remote), description + remote,
                                                     tableMaximumBytes, *HFClient::session(), logger(), stop);
        AssetDownloader::defaultDataWriter(body, local);
        logger().info("Cached " + remote + " (" + std::to_string(body.size() / 1024) + " KB)");
    }
}

// Lexicon and multilingual G2P files go here independent of the variant, so variants share one
// copy under the same models folder.
fs::path sharedFolder(const std::optional<fs::path>& directory) {
    return modelsFolder(directory) / folderName(Repo::kokoro);
}

// The files that `ensureMultilingualG2PAssets` looks for inside a bundle; if one is absent, the
// bundle counts as incomplete and is downloaded again.
constexpr std::array<std::string_view, 5> compiledBundleFiles{"coremldata.bin", "model.mil", "metadata.json",
                                                              "weights/weight.bin", "analytics/coremldata.bin"};

}  // namespace

// Created on first use and shared by the functions here, which avoids depending on the
// initialization order of globals in other translation units.
const AppLogger& logger() {
    static const AppLogger shared("DozidiZuzResourceDownloader");
    return shared;
}

fs::path repositoryDirectory(DozidiZuzVariant variant, const std::optional<fs::path>& directory) {
    return modelsFolder(directory) / folderName(repo(variant));
}

fs::path ensureModels(DozidiZuzVariant variant, const std::optional<fs::path>& directory,
                      DownloadProgressHandler progressHandler, std::stop_token stop) {
    const auto models = modelsFolder(directory);
    const auto repository = models / folderName(repo(variant));
    // Taken before the cache is examined, so a second caller for the same folder waits and then
    // finds the finished files instead of downloading them too.
    const FolderOperationLock folderLock(repository, stop);
    // Runs before the completeness check, so that the check judges the bundles the migration
    // leaves behind. An exception from it ends the call before the ordinary download starts.
    DozidiZuzModelCacheMigrationCoordinator::shared().repairIfNeeded(repo(variant), models, repository,
                                                                     progressHandler, stop);
    const std::string name(rawValue(variant));
    // The required set depends on the variant, so a folder that is complete for one set of models
    // is still checked against the set asked for here.
    if (ModelCache::incompleteFiles(repository, modelSet(variant)).empty()) {
        logger().info("brennick Kokoro models (" + name + ") found in cache at " + repository.string());
        return repository;
    }
    logger().info("Downloading brennick Kokoro models (" + name + ") from HuggingFace...");
    ModelHub::download(repo(variant), models, std::nullopt, {}, DownloadConfig::default_, progressHandler,
                       std::nullopt, stop);
    return repository;
}

// Tries the cache, then the binary pack on the hub and, for one repository only, a JSON pack that
// is converted to the binary form. The cached result is a ".bin" file either way, so later calls
// end at the first check.
fs::path ensureVoicePack(const std::string& voice, const fs::path& repoDirectory, DozidiZuzVariant variant,
                         std::stop_token stop) {
    const auto name = sanitized(voice);
    // The message carries the voice as the caller gave it, since nothing is left of the cleaned
    // name.
    if (name.empty()) throw DozidiZuzError::downloadFailed("Invalid voice name: " + voice);
    const auto fileName = name + ".bin";
    const auto relativePath = useVoicesSubdir(variant) ? "voices/" + fileName : fileName;
    const auto local = repoDirectory / relativePath;
    std::error_code ignored;
    // An existing entry is returned without checking its size or content. The link itself is
    // tested, not its target.
    if (fs::exists(fs::symlink_status(local, ignored))) return local;
    // Needed for variants that keep packs in "voices/", where the subfolder may not exist yet.
    fs::create_directories(local.parent_path());

    const auto variantName = std::string(rawValue(variant));
    logger().info("Downloading voice pack '" + name + "' (" + variantName + ") from HuggingFace...");
    const auto repository = repo(variant);
    const auto sub = subPath(repository);
    // The hub path is the local relative path, prefixed by the repository's subfolder if it has
    // one: with subfolder "s" and "voices/x.bin" this gives "s/voices/x.bin".
    const auto hubPath = sub ? std::string(*sub) + "/" + relativePath : relativePath;
    const auto binary = fetchQuietly(hubAddress(remotePath(repository), hubPath), name + " voice pack",
                                     binaryVoicePackBytes, stop);
    // Only a body of exactly 522240 bytes is stored. A shorter one, such as a truncated pack, is
    // dropped and handled like a failed download, so it never reaches the cache.
    if (binary && binary->size() == binaryVoicePackBytes) {
        AssetDownloader::defaultDataWriter(*binary, local);
        logger().info("Downloaded voice pack '" + name + "' (" + std::to_string(binary->size() / 1024) + " KB)");
        return local;
    }

    // Reports the voice as requested, not the cleaned name, together with the voices known for the
    // variant. The captures are by reference, so it must be called within this function.
    const auto notFound = [&] { return DozidiZuzError::voiceNotFound(voice, variant, knownVoices(variant)); };
    // The other repositories have no JSON attempt, so for them a failed binary download is final.
    if (repository != Repo::dozidiZuz) throw notFound();
    const auto json = fetchQuietly(hubAddress(remotePath(repository), "voices/" + name + ".json"),
                                   name + " voice pack (json)", jsonVoicePackMaximumBytes, stop);
    if (!json) throw notFound();
    std::optional<DozidiZuzVoicePack> pack;
    try {
        pack.emplace(DozidiZuzVoicePack::loadFromJSON(*json));
    } catch (const std::exception&) {
        // A JSON body that cannot be turned into a pack is reported like an absent voice, and
        // nothing is written.
        throw notFound();
    }
    // Stored under the ".bin" path, so the conversion happens once and the next call returns the
    // cached file.
    AssetDownloader::defaultDataWriter(pack->binaryData(), local);
    logger().info("Converted voice pack '" + name + "' from voices/" + name + ".json (" +
                  std::to_string(json->size() / 1024) + " KB \u2192 510 KB)");
    return local;
}

}  // namespace sonavox::DozidiZuzResourceDownloader

namespace sonavox::DozidiZuzResourceDownloader {

// Both dictionaries are required: an error in creating the folder or fetching a file reaches the
// caller, unlike in the two optional Mandarin functions below.
fs::path ensureMandarinG2P(const fs::path& repoDirectory, DownloadProgressHandler, std::stop_token stop) {
    const auto folder = repoDirectory / DozidiZuzConstants::g2pSubdir;
    fs::create_directories(folder);
    fetchMissing(folder, {DozidiZuzConstants::g2pPinyinPhrasesFile, DozidiZuzConstants::g2pPinyinSingleFile},
                 std::string(DozidiZuzConstants::g2pRemoteSubdir), "Mandarin G2P asset ",
                 [](const std::string& remote) {
                     logger().info("Downloading Mandarin G2P asset '" + remote +
                                   "' from Velarim/kokoro-82m-coreml/ANE-zh/assets/...");
                 },
                 stop);
    return folder;
}

// All or nothing: the folder is returned only when the three tables are present, since the first
// failure ends the loop with no result. Tables fetched before the failure remain cached for the
// next attempt.
std::optional<fs::path> ensureMandarinJiebaHmm(const fs::path& repoDirectory, std::stop_token stop) {
    const auto folder = repoDirectory / DozidiZuzConstants::g2pSubdir;
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) {
        logger().warning("Could not create jieba HMM cache dir: " + error.message());
        return std::nullopt;
    }
    for (const auto name : {DozidiZuzConstants::jiebaHmmStartFile, DozidiZuzConstants::jiebaHmmTransFile,
                            DozidiZuzConstants::jiebaHmmEmitFile}) {
        try {
            // One name per call, so that the warning below can say which file failed.
            fetchMissing(folder, {name}, std::string(DozidiZuzConstants::g2pRemoteSubdir), "jieba HMM asset ",
                         [](const std::string& remote) {
                             logger().info("Downloading jieba HMM asset '" + remote +
                                           "' from Velarim/kokoro-82m-coreml/ANE-zh/assets/...");
                         },
                         stop);
        } catch (const platform::concurrency::CancellationError&) {
            throw;
        } catch (const std::exception& failure) {
            logger().warning("Jieba HMM asset '" + std::string(name) + "' unavailable (" + failure.what() +
                             "); HMM segmentation disabled.");
            return std::nullopt;
        }
    }
    return folder;
}

// Fetches the two small tables but not the model bundle, which must already be in the folder.
// Without any one of the three the result is empty and the caller works from the dictionaries.
std::optional<fs::path> ensureMandarinG2pw(const fs::path& repoDirectory, std::stop_token stop) {
    const auto folder = repoDirectory / DozidiZuzConstants::g2pwSubdir;
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) {
        logger().info("g2pW assets unavailable (could not create cache dir: " + error.message() + ")");
        return std::nullopt;
    }
    for (const auto name : {DozidiZuzConstants::g2pwVocabFile, DozidiZuzConstants::g2pwPolyphonicCharsFile}) {
        try {
            fetchMissing(folder, {name}, std::string(DozidiZuzConstants::g2pwRemoteSubdir), "Mandarin g2pW asset ", {},
                         stop);
        } catch (const platform::concurrency::CancellationError&) {
            throw;
        } catch (const std::exception& failure) {
            logger().info("g2pW asset '" + std::string(name) + "' unavailable (" + failure.what() +
                          ") \u2014 Mandarin G2P will run dict-only");
            return std::nullopt;
        }
    }
    const auto bundle = folder / DozidiZuzConstants::g2pwModelBundle;
    // An error during the lookup also gives false here and is treated as a missing bundle.
    if (!fs::exists(bundle, error)) {
        logger().info("g2pW CoreML bundle missing at " + bundle.string() + " \u2014 Mandarin G2P will run dict-only");
        return std::nullopt;
    }
    return folder;
}

// Unlike the other G2P functions, this one validates the content of cached files on each call, so
// a damaged dictionary is fetched again instead of failing later when it is loaded. A download
// error reaches the caller.
fs::path ensureJapaneseG2P(const fs::path& repoDirectory, std::stop_token stop) {
    const auto folder = repoDirectory / DozidiZuzConstants::g2pSubdir;
    fs::create_directories(folder);
    for (const auto& name : DozidiZuzConstants::japaneseG2PFiles()) {
        const auto local = folder / name;
        std::error_code ignored;
        // A rejected copy is replaced by the move into place, even when it could not be deleted.
        bool replace = false;
        if (fs::exists(local, ignored)) {
            try {
                JapaneseMecabDictionary::validateAsset(name, local);
                // A valid copy goes straight to the next file; the code after this block runs only
                // for missing or rejected ones.
                continue;
            } catch (const std::exception& rejection) {
                logger().warning("Cached Japanese G2P asset '" + name + "' rejected (" + rejection.what() +
                                 "); re-downloading");
                fs::remove(local, ignored);
                replace = true;
            }
        }
        logger().info("Downloading Japanese G2P asset '" + name + "' from Velarim/kokoro-82m-coreml/ANE-ja/assets/...");
        // The flag `!replace` is true for a file that was missing and false after a rejection, so
        // a rejected copy that is still on disk is not accepted as already present.
        AssetDownloader::ensure({"Japanese G2P asset " + name,
                                 requiredAddress(std::string(DozidiZuzConstants::japaneseG2PRemoteSubdir) + "/" + name),
                                 local, !replace, AssetDownloader::TransferMode::file(),
                                 japaneseDictionaryMaximumBytes},
                                *HFClient::session(), logger(), stop);
    }
    return folder;
}

// Returns the path of the file itself, whereas `ensureEnglishLexicon` returns its folder. Errors
// pass unchanged, and each caller decides whether the file is optional.
fs::path ensureLexiconCache(const std::string& fileName, const std::optional<fs::path>& directory,
                            std::stop_token stop) {
    const auto shared = sharedFolder(directory);
    fs::create_directories(shared);
    const auto local = shared / fileName;
    std::error_code ignored;
    if (fs::exists(local, ignored)) return local;
    AssetDownloader::ensure({fileName, requiredAddress(fileName), local, true, AssetDownloader::TransferMode::data(),
                             tableMaximumBytes},
                            *HFClient::session(), logger(), stop);
    return local;
}

std::optional<fs::path> ensureEnglishLexicon(const std::optional<fs::path>& directory, std::stop_token stop) {
    try {
        // The lexicon is optional: a failure gives an empty result, so callers must test it before
        // building a path from it.
        return ensureLexiconCache("us_lexicon_cache.json", directory, stop).parent_path();
    } catch (const platform::concurrency::CancellationError&) {
        throw;
    } catch (const std::exception& failure) {
        logger().warning(std::string("English lexicon cache unavailable (") + failure.what() +
                         ") \u2014 falling back to BART G2P only");
        return std::nullopt;
    }
}

void ensureG2PAssets(const std::optional<fs::path>& directory, DownloadProgressHandler progressHandler,
                     std::stop_token stop) {
    const auto models = modelsFolder(directory);
    const auto shared = models / folderName(Repo::kokoro);
    // The same folder lock as in `ensureMultilingualG2PAssets`, so the two do not write to the
    // common folder at the same time.
    const FolderOperationLock folderLock(shared, stop);
    if (ModelCache::incompleteFiles(shared, ModelNames::G2P::requiredModels()).empty()) return;
    logger().info("Downloading shared kokoro G2P assets from HuggingFace...");
    ModelHub::download(Repo::kokoro, models, std::string("g2p-only"), {}, DownloadConfig::default_, progressHandler,
                       std::nullopt, stop);
}

void ensureMultilingualG2PAssets(const std::optional<fs::path>& directory, DownloadProgressHandler progressHandler,
                                 std::stop_token stop) {
    const auto shared = sharedFolder(directory);
    const FolderOperationLock folderLock(shared, stop);
    const auto& names = ModelNames::MultilingualG2P::requiredModels();
    // The copy into a set drops duplicate names, so a bundle is checked and downloaded at most
    // once per call.
    for (const auto& name : std::set<std::string>(names.begin(), names.end())) {
        bool complete = true;
        std::error_code ignored;
        // Checks files, not just the bundle folder, because an interrupted download can leave a
        // folder without its weights. A lookup error counts as missing, and after the first gap
        // the remaining files are not looked up.
        for (const auto file : compiledBundleFiles) complete = complete && fs::exists(shared / name / file, ignored);
        if (complete) continue;
        logger().info("Downloading " + name + " from HuggingFace...");
        // Fetches this one bundle by name into the common folder, leaving bundles that are already
        // complete alone.
        ModelHub::download(Repo::kokoro, name, shared, DownloadConfig::default_, progressHandler, {}, std::nullopt,
                           stop);
    }
}

}  // namespace sonavox::DozidiZuzResourceDownloader
