#include "Sonavox/TTS/DozidiZuz/Assets/DozidiZuzResourceDownloader.hpp"

#include "Sonavox/ModelNames.hpp"
#include "Sonavox/ModelRegistry.hpp"
#include "Sonavox/Shared/Download/AssetDownloader.hpp"
#include "Sonavox/Shared/Download/HFClient.hpp"
#include "Sonavox/Shared/Download/ModelCache.hpp"
#include "Sonavox/Shared/Download/ModelHub.hpp"
#include "Sonavox/Shared/FolderOperationLock.hpp"
#include "Sonavox/TTS/DozidiZuz/Assets/DozidiZuzModelCacheMigration.hpp"
#include "Sonavox/TTS/DozidiZuz/DozidiZuzError.hpp"
#include "Sonavox/TTS/DozidiZuz/Pipeline/DozidiZuzVoicePack.hpp"
#include "Sonavox/TTS/Shared/TtsCacheDirectory.hpp"
#include "platform/Concurrency/CancellationError.hpp"
#include "platform/Foundation/Graphemes.hpp"

namespace sonavox::DozidiZuzResourceDownloader {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t binaryVoicePackBytes = 522240;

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
    return {};
}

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

std::optional<platform::network::URL> hubAddress(std::string_view remotePath, const std::string& path) {
    return platform::network::URL::parse(ModelRegistry::baseURL() + "/" +
                                         ModelRegistry::mapRepoPath(std::string(remotePath)) + "/resolve/main/" + path);
}

// The body of a 2xx answer, or nothing for any failure but a cancellation.
std::optional<std::string> fetchQuietly(const std::optional<platform::network::URL>& address,
                                        const std::string& description, std::stop_token stop) {
    if (!address) return std::nullopt;
    try {
        return AssetDownloader::fetchData(*address, description, *HFClient::session(), logger(), stop);
    } catch (const platform::concurrency::CancellationError&) {
        throw;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace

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
    const FolderOperationLock folderLock(repository, stop);
    DozidiZuzModelCacheMigrationCoordinator::shared().repairIfNeeded(repo(variant), models, repository,
                                                                     progressHandler, stop);
    const std::string name(rawValue(variant));
    if (ModelCache::incompleteFiles(repository, modelSet(variant)).empty()) {
        logger().info("brennick Kokoro models (" + name + ") found in cache at " + repository.string());
        return repository;
    }
    logger().info("Downloading brennick Kokoro models (" + name + ") from HuggingFace...");
    ModelHub::download(repo(variant), models, std::nullopt, {}, DownloadConfig::default_, progressHandler,
                       std::nullopt, stop);
    return repository;
}

fs::path ensureVoicePack(const std::string& voice, const fs::path& repoDirectory, DozidiZuzVariant variant,
                         std::stop_token stop) {
    const auto name = sanitized(voice);
    if (name.empty()) throw DozidiZuzError::downloadFailed("Invalid voice name: " + voice);
    const auto fileName = name + ".bin";
    const auto relativePath = useVoicesSubdir(variant) ? "voices/" + fileName : fileName;
    const auto local = repoDirectory / relativePath;
    std::error_code ignored;
    if (fs::exists(fs::symlink_status(local, ignored))) return local;
    fs::create_directories(local.parent_path());

    const auto variantName = std::string(rawValue(variant));
    logger().info("Downloading voice pack '" + name + "' (" + variantName + ") from HuggingFace...");
    const auto repository = repo(variant);
    const auto sub = subPath(repository);
    const auto hubPath = sub ? std::string(*sub) + "/" + relativePath : relativePath;
    const auto binary = fetchQuietly(hubAddress(remotePath(repository), hubPath), name + " voice pack", stop);
    if (binary && binary->size() == binaryVoicePackBytes) {
        AssetDownloader::defaultDataWriter(*binary, local);
        logger().info("Downloaded voice pack '" + name + "' (" + std::to_string(binary->size() / 1024) + " KB)");
        return local;
    }

    const auto notFound = [&] { return DozidiZuzError::voiceNotFound(voice, variant, knownVoices(variant)); };
    if (repository != Repo::dozidiZuz) throw notFound();
    const auto json = fetchQuietly(hubAddress(remotePath(repository), "voices/" + name + ".json"),
                                   name + " voice pack (json)", stop);
    if (!json) throw notFound();
    std::optional<DozidiZuzVoicePack> pack;
    try {
        pack.emplace(DozidiZuzVoicePack::loadFromJSON(*json));
    } catch (const std::exception&) {
        throw notFound();
    }
    AssetDownloader::defaultDataWriter(pack->binaryData(), local);
    logger().info("Converted voice pack '" + name + "' from voices/" + name + ".json (" +
                  std::to_string(json->size() / 1024) + " KB \u2192 510 KB)");
    return local;
}

}  // namespace sonavox::DozidiZuzResourceDownloader
