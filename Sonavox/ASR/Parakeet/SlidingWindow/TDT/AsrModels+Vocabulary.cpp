/*
 * Reads the vocabulary file into a map from token id to piece, and fetches that file alone when
 * the model download did not bring it. Every failure to find, parse or recognise the file leaves
 * parseVocabulary as an AsrModelsError.
 */
#include <nlohmann/json.hpp>

#include "Sonavox/ASR/Parakeet/SlidingWindow/TDT/AsrModels.hpp"
#include "Sonavox/ModelRegistry.hpp"
#include "Sonavox/Shared/Download/AssetDownloader.hpp"
#include "Sonavox/Shared/Download/ModelHub.hpp"

namespace sonavox {

namespace fs = std::filesystem;

namespace {

// Far above the largest vocabulary file (tens of thousands of short pieces).
constexpr std::uint64_t vocabularyMaximumBytes = 16 * 1024 * 1024;

}  // namespace

AsrModels::Vocabulary AsrModels::parseVocabulary(const fs::path& file) {
    std::error_code ignored;
    // The overload with an error code returns false instead of throwing, so a path that cannot be
    // examined is reported as a missing model too.
    if (!fs::exists(file, ignored)) {
        logger().warning("Vocabulary file not found at " + file.string() +
                         ". Please ensure the vocab file is downloaded with the models.");
        throw AsrModelsError::modelNotFound(file.filename().string(), file);
    }
    std::optional<Vocabulary> vocabulary;
    try {
        const auto document = nlohmann::json::parse(ParakeetVocabulary::readFile(file));
        if (!document.is_array() && !document.is_object()) {
            // Thrown to the handler below, which logs it and turns it into loadingFailed. A bare
            // 42, for example, is valid JSON but ends here.
            throw std::runtime_error("The top level of the JSON text is neither an array nor an object.");
        }
        vocabulary = ParakeetVocabulary::pieces(document);
    } catch (const std::exception& error) {
        logger().error("Failed to load or parse vocabulary file at " + file.string() + ": " + error.what());
        throw AsrModelsError::loadingFailed("Vocabulary parsing failed");
    }
    // An empty result means readable JSON of an unknown layout, which keeps its own message
    // because this check is outside the try block.
    if (!vocabulary) throw AsrModelsError::loadingFailed("Vocabulary file has unexpected format");
    logger().info("Loaded vocabulary with " + std::to_string(vocabulary->size()) + " tokens from " + file.string());
    // The explicit move is needed: returning the dereferenced optional would copy the whole map.
    return std::move(*vocabulary);
}

void AsrModels::ensureVocabularyDownloaded(AsrModelVersion version, ParakeetEncoderPrecision encoderPrecision,
                                           const fs::path& targetDir, std::stop_token stop) {
    const auto file = getModelFileNames(version, encoderPrecision).vocabulary;
    const auto destination = repoPath(targetDir, version) / file;
    std::error_code ignored;
    // Only existence is checked; the content is left for parseVocabulary to judge.
    if (fs::exists(destination, ignored)) return;
    logger().info("Vocabulary " + file + " missing after model download; fetching directly");

    // The revision the model download used, so that the vocabulary matches the models.
    const std::string remote(remotePath(repo(version)));
    const auto url = ModelRegistry::resolveModel(
        remote, file, ModelRegistry::mapRevision(remote, std::string(revision(repo(version)))));
    const auto data = ModelHub::fetchFile(url, file, vocabularyMaximumBytes, 4, 1.0, stop);
    // The version's folder may not exist yet; if it does, this call changes nothing.
    fs::create_directories(destination.parent_path());
    AssetDownloader::defaultDataWriter(data, destination);
    // Integer division rounds down, so 1,500 bytes are logged as 1 KB.
    logger().info("Downloaded vocabulary " + file + " (" + std::to_string(data.size() / 1024) + " KB)");
}

}  // namespace sonavox
